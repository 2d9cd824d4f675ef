/*
 * Starts and stops a simulator server inside the test process. Stopping discards only the server,
 * while machine, clock and driver stay, so a restart continues with the same state on the same
 * socket. A failed start throws.
 */
#include "tests/platform/hwsim/HwsimTestServer.h"

#include <stdexcept>
#include <string>

namespace quillmar::testing {

HwsimTestServer::HwsimTestServer(platform::MachineProfile profile)
    : socket_(folder_.path() / "hwsim.sock"), machine_(std::move(profile)), driver_(machine_, clock_) {
    start();
}

HwsimTestServer::~HwsimTestServer() {
    stop();
}

// May be called again after an earlier stop, as the destructor does.
void HwsimTestServer::stop() {
    if (server_) server_->stop();
    server_.reset();
}

void HwsimTestServer::start() {
    server_ = std::make_unique<platform::HwsimServer>(
        driver_, platform::HwsimServer::Options{.socket = socket_, .maxClients = 128, .log = &log_.log()});
    std::string error;
    if (!server_->start(&error)) throw std::runtime_error("hwsim test server: " + error);
}

}  // namespace quillmar::testing
