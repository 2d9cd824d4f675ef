#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quillmar::platform {

class DBusService;

// Shows an item selected in a window of the desktop's file manager, through its
// org.freedesktop.FileManager1 interface on the session bus. Blocks on the bus: keep it off
// the interface's thread.
class FileManagerReveal {
public:
    struct Options {
        std::optional<std::string> busAddress{};  // a private bus instead of the session bus
        std::chrono::milliseconds timeout{2000};
    };

    explicit FileManagerReveal(Options options);
    ~FileManagerReveal();

    // Why no file manager can be reached; nothing when one can.
    std::optional<std::string> unavailableReason() const;
    // Nothing when the file manager took the item, else why not.
    std::optional<std::string> reveal(const std::filesystem::path& item) const;

private:
    std::unique_ptr<DBusService> service_;
};

}  // namespace quillmar::platform
