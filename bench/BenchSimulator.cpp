/*
 * Sets up a simulated machine, a driver over it and a socket server over the driver, and takes the
 * socket's folder away at the end. Socket clients and readKeyInProcess go through the same
 * driver_, so both work on one machine.
 */
#include "bench/BenchSimulator.h"

#include <stdlib.h>

#include <cstdio>
#include <string>

#include "platform/core/Clock.h"
#include "platform/simlink/HwsimProtocol.h"

namespace quillmar::bench {
namespace {

std::filesystem::path makeFolder() {
    // mkdtemp rewrites the X's in place, so pattern then holds the created folder's name; an empty
    // path means failure.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmar-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

}  // namespace

// The members' declaration order matters: server_ is built last, from driver_, folder_ and log_.
BenchSimulator::BenchSimulator(Options options)
    : folder_(makeFolder()),
      machine_(platform::MachineProfile::laptop()),
      driver_(machine_, platform::SystemClock::shared()),
      log_([](const std::string&) {}),
      server_(driver_, {.socket = folder_ / "hwsim.sock", .maxClients = 256, .log = &log_}) {
    std::string error;
    if (!server_.start(&error)) std::fprintf(stderr, "cannot start the simulator: %s\n", error.c_str());
    if (options.announceInEnvironment) {
        ::setenv(platform::HwsimProtocol::kSocketEnvironmentVariable, server_.socketPath().c_str(), 1);
    }
}

platform::SMCKeyData_t BenchSimulator::readKeyInProcess(const char* key) {
    platform::SMCKeyData_t input;
    platform::SMCKeyData_t info;
    platform::SMCKeyData_t bytes;
    input.key = *platform::fourCharCode(key);
    input.data8 = platform::kSMCCommandReadKeyInfo;
    driver_.withMachine(
        [&](platform::SimulatedMachine& m) { return m.smcCall(platform::kSMCUserClientSelector, input, info, false); });
    // The key is still set in input; the byte read also needs the size the first call returned.
    input.data8 = platform::kSMCCommandReadBytes;
    input.keyInfo.dataSize = info.keyInfo.dataSize;
    driver_.withMachine([&](platform::SimulatedMachine& m) {
        return m.smcCall(platform::kSMCUserClientSelector, input, bytes, false);
    });
    return bytes;
}

BenchSimulator::~BenchSimulator() {
    // Stopped before its socket's folder is removed.
    server_.stop();
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing from the destructor.
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace quillmar::bench
