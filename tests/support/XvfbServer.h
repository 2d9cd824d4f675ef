#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"

namespace quillmar::testing {

// An X server of the test's own (Xvfb) on a free display, which it picks itself and tells
// us; stopped when the object goes, and its display's socket goes with it.
// `display()` is empty when it did not start.
class XvfbServer {
public:
    static constexpr const char* kProgram = "/usr/bin/Xvfb";

    static bool installed();

    explicit XvfbServer(const std::filesystem::path& log);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }

    // Ends the server at once, as a crash would: its clients find their connections gone.
    void kill() { stop(false); }

private:
    // Asked to stop (it removes its display's socket itself) or killed (the socket is removed
    // here).
    void stop(bool gently);

    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

}  // namespace quillmar::testing
