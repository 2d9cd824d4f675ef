#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/XEventThread.h"

namespace quillmar::platform {

// The file manager's new-tab shortcut (Control+T) opening a new window instead (Control+N), on
// an X desktop: while one of the file manager's windows (WM_CLASS, either part, any letter case)
// is the active one, Control+T is grabbed synchronously on the root window; a press is taken and
// Control+N is sent through XTest, or replayed unchanged when the file manager is no longer the
// active one. Outside the file manager the key is not grabbed at all. An X thread and connection
// of its own; `failed` is called from that thread.
class X11FileManagerNewWindowKey {
public:
    X11FileManagerNewWindowKey(std::string display, std::vector<std::string> classes);
    ~X11FileManagerNewWindowKey();
    X11FileManagerNewWindowKey(const X11FileManagerNewWindowKey&) = delete;
    X11FileManagerNewWindowKey& operator=(const X11FileManagerNewWindowKey&) = delete;

    // False when the display does not answer, has no XTest or no key for T, N or Control.
    bool start(std::function<void(const std::string&)> failed);
    void stop();
    bool running() const { return thread_ != nullptr; }

private:
    struct Hook;

    std::string display_;
    std::vector<std::string> classes_;
    std::unique_ptr<Hook> hook_;            // only on the thread
    std::unique_ptr<XEventThread> thread_;  // declared last: it ends before the hook goes
};

}  // namespace quillmar::platform
