/*
 * Takes a single look at an X display and collects the class names of its windows. It reads the
 * window manager's client list from the root window, then asks each listed window for WM_CLASS.
 * Both parts are added as they stand, so the same name can appear several times.
 */
#include "platform/filemanager/X11RunningWindowClasses.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/XConnection.h"

namespace quillmar::platform {

std::vector<std::string> x11RunningWindowClasses(const std::string& display) {
    std::vector<std::string> classes;
    const auto x = XConnection::open(display);
    if (!x) return classes;
    std::vector<Window> clients;
    x->call([&](Display* d) {
        const Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The window manager lists its clients in the order they were mapped.
        if (XGetWindowProperty(d, DefaultRootWindow(d), clientList, 0, 4096, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success &&
            data && format == 32)
            clients.assign(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
        if (data) XFree(data);
    });
    for (const Window window : clients) {
        XClassHint hint{};
        // A window gone meanwhile fails its own call only.
        x->call([&](Display* d) {
            // Without WM_CLASS nothing is added, and the null pointers in hint make the frees
            // below do nothing.
            if (!XGetClassHint(d, window, &hint)) return;
            if (hint.res_name) classes.emplace_back(hint.res_name);
            if (hint.res_class) classes.emplace_back(hint.res_class);
        });
        // Xlib allocates both strings, and emplace_back has copied them by now.
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return classes;
}

}  // namespace quillmar::platform
