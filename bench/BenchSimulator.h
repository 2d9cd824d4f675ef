#pragma once

#include <filesystem>

#include "platform/core/ConsoleLog.h"
#include "platform/hwsim/HwsimServer.h"
#include "platform/hwsim/SimulatedMachine.h"
#include "platform/hwsim/SimulationDriver.h"
#include "platform/smc/SMCKeyData.h"

namespace quillmar::bench {

// One simulated laptop for a whole benchmark run, served on a socket in a private folder
// that goes with it.
class BenchSimulator {
public:
    struct Options {
        // Tools started by the run find the simulator through the environment.
        bool announceInEnvironment = false;
    };

    explicit BenchSimulator(Options options);
    ~BenchSimulator();
    BenchSimulator(const BenchSimulator&) = delete;
    BenchSimulator& operator=(const BenchSimulator&) = delete;

    platform::SimulationDriver& driver() { return driver_; }
    // One key's two SMC calls (its information, then its bytes) straight on the machine, as a
    // client makes them over the socket: the in-process anchor for the transport and the tools.
    platform::SMCKeyData_t readKeyInProcess(const char* key);
    std::filesystem::path socketPath() const { return server_.socketPath(); }

private:
    std::filesystem::path folder_;
    platform::SimulatedMachine machine_;
    platform::SimulationDriver driver_;
    platform::ConsoleLog log_;
    platform::HwsimServer server_;
};

}  // namespace quillmar::bench
