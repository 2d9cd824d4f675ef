#pragma once

#include <memory>
#include <string>

#include "platform/input/KeyRepeat.h"
#include "platform/x11/XEventThread.h"

namespace quillmar::platform {

// Key repeat of an X session through the keyboard extension: the core keyboard's repeat
// delay and interval, which every keyboard of the session shares, so every keyboard service
// reads and writes the same pair. XKB keeps milliseconds. One connection, opened at the first
// call and kept, is used only on a thread of its own; each call waits for that thread, and a
// connection the server dropped is opened again by the next call.
class XkbKeyRepeat final : public KeyRepeatProperty {
public:
    explicit XkbKeyRepeat(std::string display);
    ~XkbKeyRepeat() override;
    XkbKeyRepeat(const XkbKeyRepeat&) = delete;
    XkbKeyRepeat& operator=(const XkbKeyRepeat&) = delete;

    std::optional<std::int64_t> read(std::uint64_t service, const std::string& key) override;
    bool write(std::uint64_t service, const std::string& key, std::int64_t nanoseconds) override;
    std::int64_t resolutionNanoseconds() const override { return 1'000'000; }
    bool sharedByEveryKeyboard() const override { return true; }

    // True when the display answers and has the keyboard extension.
    bool reachable();
    // How often a connection was opened (diagnostics: one while the server keeps it).
    int connectionsOpened();

    struct Keyboard;  // the keyboard description, kept out of this header

private:
    std::unique_ptr<Keyboard> keyboard_;  // only on the thread
    XEventThread thread_;                 // declared last: it ends, with its last work, before the rest goes
};

}  // namespace quillmar::platform
