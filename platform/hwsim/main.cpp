// quillmar-hwsim: plays one Apple-silicon Mac's hardware on its own Unix socket.
#include <csignal>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "platform/core/AtomicFile.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/SignalSource.h"
#include "platform/hwsim/HwsimCtl.h"
#include "platform/hwsim/HwsimOptions.h"
#include "platform/hwsim/HwsimServer.h"
#include "platform/hwsim/SimulatedMachine.h"
#include "platform/hwsim/SimulationDriver.h"
#include "platform/simlink/HwsimProtocol.h"

using namespace quillmar::platform;

namespace {

constexpr const char* kComponent = "quillmar-hwsim";

void loadState(SimulatedMachine& machine, const std::filesystem::path& file) {
    auto read = readFileLimited(file, 1024 * 1024);
    // No file yet is an ordinary first start, so the machine keeps its defaults and nothing is
    // logged.
    if (read.missing) return;
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
    // treats like a failed read or a non-object.
    auto state = read.ok() ? nlohmann::json::parse(*read.data, nullptr, false) : nlohmann::json();
    if (!read.ok() || state.is_discarded() || !state.is_object()) {
        // Keep the damaged file for a look later; the machine starts from its defaults.
        auto aside = moveAside(file);
        ConsoleLog::standard().log(kComponent, "state file " + file.string() + " is unreadable; moved to " +
                                                   aside.string() + ", starting fresh");
        return;
    }
    machine.restoreState(state);
}

void saveState(const SimulatedMachine& machine, const std::filesystem::path& file) {
    // A failed save is only logged; the exit status stays as it was.
    auto result = writeFileAtomically(file, machine.savedState().dump(2) + "\n", FileWriteOptions::ownerOnly());
    if (!result) ConsoleLog::standard().log(kComponent, "cannot save state: " + result.error);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Handled before the options are parsed, since the rest of the arguments belong to the control
    // client and no machine is built for it.
    if (!arguments.empty() && arguments[0] == "ctl") {
        arguments.erase(arguments.begin());
        return HwsimCtl::run(arguments, std::cout, std::cerr, HwsimProtocol::defaultSocketPath());
    }
    std::string error;
    auto options = HwsimOptions::parse(arguments, error);
    if (!options) {
        std::cerr << kComponent << ": " << error << "\n" << HwsimOptions::usage();
        return 2;
    }

    // Without this, writing to a socket whose client has gone could end the whole process.
    SignalSource::ignoreSigpipe();
    SimulatedMachine machine(options->profile);
    if (options->stateFile) loadState(machine, *options->stateFile);
    // Built after the state is restored: the driver takes its starting uptime here, so time spent
    // loading is not simulated.
    SimulationDriver driver(machine, SystemClock::shared(), options->timeScale);
    HwsimServer server(driver, HwsimServer::Options{.socket = options->socket});

    SerialQueue signalQueue("com.quillmar.hwsim.signals");
    std::promise<int> stopped;
    bool stopping = false;
    SignalSource signals({SIGTERM, SIGINT}, signalQueue, [&](int) {
        // A promise accepts one value and throws on a second, so a repeated signal must stop here.
        if (stopping) return;
        stopping = true;
        stopped.set_value(0);
    });
    // Signals are hooked up before the server starts. One that arrives during startup leaves its
    // value in the promise, and the wait below then returns at once.
    if (!server.start(&error)) {
        std::cerr << kComponent << ": " << error << "\n";
        return 1;
    }
    ConsoleLog::standard().log(kComponent, "simulating " + options->profile.machineName + " (" +
                                               options->profile.modelIdentifier + ", " + options->profile.chipName +
                                               ")");
    const int status = stopped.get_future().get();
    server.stop();
    // Saved after the server has stopped, and through the driver, so the time since the last
    // request is simulated before the state is written.
    if (options->stateFile) driver.withMachine([&](SimulatedMachine& m) { saveState(m, *options->stateFile); });
    return status;
}
