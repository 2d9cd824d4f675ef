#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// A real X server whose displays can change modes: Xorg with the dummy video driver, on a free
// display it picks itself, configured only from a file of ours in a private folder (a few
// modes; nothing of the machine's own configuration), its log beside it. Stopped when the
// object goes. `display()` is empty when it did not start, and `skipReason()` says why (Xorg or
// the driver not installed, no permission to start it).
class XorgDummyServer {
public:
    static constexpr const char* kProgram = "/usr/lib/xorg/Xorg";
    static constexpr const char* kDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

    XorgDummyServer();

    const std::string& display() const { return display_; }
    const std::string& skipReason() const { return skipReason_; }
    std::filesystem::path log() const { return folder_.path() / "Xorg.log"; }

    // Ends the server at once, as a crash would: its clients find their connections gone.
    void kill() { server_.reset(); }

private:
    TempDir folder_;
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
    std::string skipReason_;
};

}  // namespace quillmar::testing
