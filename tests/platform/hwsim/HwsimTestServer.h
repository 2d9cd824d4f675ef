#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/hwsim/HwsimServer.h"
#include "platform/hwsim/MachineProfile.h"
#include "platform/hwsim/SimulatedMachine.h"
#include "platform/hwsim/SimulationDriver.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// A simulated Mac on a private socket with a manual clock: nothing moves unless the test
// advances the clock or steps the simulation.
class HwsimTestServer {
public:
    explicit HwsimTestServer(platform::MachineProfile profile = platform::MachineProfile::laptop());
    ~HwsimTestServer();

    const std::filesystem::path& socket() const { return socket_; }
    const TempDir& folder() const { return folder_; }
    platform::ManualClock& clock() { return clock_; }
    platform::SimulationDriver& driver() { return driver_; }

    template <class F>
    auto withMachine(F&& fn) {
        return driver_.withMachine(std::forward<F>(fn));
    }

    void stop();   // as if the simulator went away mid-session
    void start();  // again, on the same socket and machine

private:
    TempDir folder_;
    std::filesystem::path socket_;
    platform::ManualClock clock_;
    platform::SimulatedMachine machine_;
    platform::SimulationDriver driver_;
    platform::CapturedLog log_;
    std::unique_ptr<platform::HwsimServer> server_;
};

}  // namespace quillmar::testing
