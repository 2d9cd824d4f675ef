#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace quillmar::testing {

// A D-Bus bus of the test's own: a dbus-daemon whose socket lies in the test's folder, for the
// fakes of the session's services (FakeLogind, FakeScreenSaver) or for a program of the test's
// own session. Stopped when the object goes.
class PrivateBus {
public:
    static constexpr const char* kProgram = "/usr/bin/dbus-daemon";
    // Where the machine's packages put the session services they offer for activation.
    static constexpr const char* kMachineServices = "/usr/share/dbus-1/services";

    static bool installed();

    // A bus listening at `socket`; the daemon runs with `environment` (what it starts on demand
    // inherits it) and writes to `log`. Of the machine's own services it starts on demand only
    // those named in `activatable`.
    PrivateBus(const std::filesystem::path& socket, const std::filesystem::path& log,
               std::map<std::string, std::string> environment = {{"PATH", "/usr/bin:/bin"}},
               const std::vector<std::string>& activatable = {});

    // "unix:path=…" once the daemon listens; empty when it did not start.
    const std::string& address() const { return address_; }
    // What the daemon said, for a failure's report.
    std::string log() const;

private:
    std::filesystem::path log_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

}  // namespace quillmar::testing
