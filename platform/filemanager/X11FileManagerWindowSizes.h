#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/XEventThread.h"

namespace quillmar::platform {

// The file manager's window-size memory on an X desktop, through the window manager's client
// list (EWMH): the file manager's windows are those whose WM_CLASS (either part, any letter
// case) is one of `classes`. When the user resizes one of its ordinary windows (a normal window,
// not minimised, maximised or full screen) the new size is told as remembered; a window that
// appears later and differs from the remembered size by more than one pixel is resized to it,
// and told once the server confirms it. Everything runs on an X thread of its own with its own
// connection; the callbacks come from that thread.
class X11FileManagerWindowSizes {
public:
    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };
    struct Callbacks {
        std::function<void(Size)> remembered;
        std::function<void(std::uint64_t window, Size)> resized;
        std::function<void(const std::string&)> failed;
    };

    // Sizes outside 320…16384 by 240…16384 are never remembered nor given.
    static bool isValid(Size size);

    X11FileManagerWindowSizes(std::string display, std::vector<std::string> classes);
    ~X11FileManagerWindowSizes();
    X11FileManagerWindowSizes(const X11FileManagerWindowSizes&) = delete;
    X11FileManagerWindowSizes& operator=(const X11FileManagerWindowSizes&) = delete;

    // Starts watching with the size remembered so far; false when the display does not answer.
    // Windows already open keep their sizes.
    bool start(std::optional<Size> remembered, Callbacks callbacks);
    void stop();
    bool running() const { return thread_ != nullptr; }

private:
    struct Watch;

    std::string display_;
    std::vector<std::string> classes_;
    std::unique_ptr<Watch> watch_;          // only on the thread
    std::unique_ptr<XEventThread> thread_;  // declared last: it ends before the watch goes
};

}  // namespace quillmar::platform
