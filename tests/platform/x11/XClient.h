#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace quillmar::testing {

// Another client of a test's X server, as any program on the desk would be: the connection
// closes with the object.
class XClient {
public:
    explicit XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~XClient() {
        if (display_) XCloseDisplay(display_);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return display_ != nullptr; }

    // A plain white window of this instance name and class, mapped; the server has it on return.
    Window openWindow(const char* instance, const char* windowClass, int width, int height) {
        const Window window =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0xffffff);
        XClassHint hint{const_cast<char*>(instance), const_cast<char*>(windowClass)};
        XSetClassHint(display_, window, &hint);
        XMapWindow(display_, window);
        XSync(display_, False);
        return window;
    }

protected:
    Display* display_;
};

}  // namespace quillmar::testing
