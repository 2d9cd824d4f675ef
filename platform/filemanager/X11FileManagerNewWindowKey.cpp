#include "platform/filemanager/X11FileManagerNewWindowKey.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <future>
#include <memory>
#include <set>

#include "platform/filemanager/DesktopFileManagers.h"
#include "platform/x11/XConnection.h"

namespace quillmar::platform {
namespace {

// Control+T whatever Caps Lock and Num Lock say.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

struct X11FileManagerNewWindowKey::Hook {
    XConnection& x;
    std::set<std::string> classes{};
    std::function<void(const std::string&)> failed{};
    Atom activeWindow = None;
    KeyCode t = 0;
    KeyCode n = 0;
    KeyCode control = 0;
    bool grabbed = false;

    Display* display() const { return x.display(); }
    Window root() const { return DefaultRootWindow(display()); }

    // The active window as the window manager names it, else the one with the keyboard focus.
    Window active() {
        Window found = None;
        x.call([&](Display* d) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, root(), activeWindow, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                   &data) == Success &&
                data && format == 32 && count == 1)
                found = *reinterpret_cast<Window*>(data);
            if (data) XFree(data);
            if (found == None) {
                int revert = 0;
                XGetInputFocus(d, &found, &revert);
            }
        });
        return found;
    }

    // The window or the nearest of its ancestors that names a class belongs to the file manager.
    bool ofFileManager(Window window) {
        for (int depth = 0; window != None && window != PointerRoot && window != root() && depth < 16; ++depth) {
            XClassHint hint{};
            bool named = false, matches = false;
            Window parent = None;
            if (!x.call([&](Display* d) {
                    if (XGetClassHint(d, window, &hint)) {
                        named = true;
                        matches = (hint.res_name && classes.contains(windowClassKey(hint.res_name))) ||
                                  (hint.res_class && classes.contains(windowClassKey(hint.res_class)));
                        if (hint.res_name) XFree(hint.res_name);
                        if (hint.res_class) XFree(hint.res_class);
                        return;
                    }
                    Window rootReturn = None;
                    Window* children = nullptr;
                    unsigned count = 0;
                    if (XQueryTree(d, window, &rootReturn, &parent, &children, &count) && children) XFree(children);
                }))
                return false;
            if (named) return matches;
            window = parent;
        }
        return false;
    }

    void grab(bool wanted) {
        if (wanted == grabbed) return;
        int error = 0;
        const bool ok = x.call(
            [&](Display* d) {
                for (unsigned variant : kLockVariants) {
                    if (wanted)
                        XGrabKey(d, t, ControlMask | variant, root(), False, GrabModeAsync, GrabModeSync);
                    else
                        XUngrabKey(d, t, ControlMask | variant, root());
                }
            },
            &error);
        if (!ok && wanted) {
            // Another program holds the shortcut: the file manager keeps it as it is.
            x.call([&](Display* d) {
                for (unsigned variant : kLockVariants) XUngrabKey(d, t, ControlMask | variant, root());
            });
            if (failed) failed("Control+T is taken by another program, so the file manager keeps its own meaning.");
            grabbed = false;
            return;
        }
        grabbed = wanted;
    }

    void follow() { grab(ofFileManager(active())); }

    void pressed(const XKeyEvent& key) {
        if (!ofFileManager(active())) {
            x.call([&](Display* d) { XAllowEvents(d, ReplayKeyboard, key.time); });
            grab(false);
            return;
        }
        // Taken: the grab ends before the new key goes out, so the file manager receives it, with
        // a Control of its own (the user's may be let go before it arrives; XTest's device keeps
        // its own keys, so the user's held Control stays held).
        x.call([&](Display* d) {
            XAllowEvents(d, AsyncKeyboard, key.time);
            XUngrabKeyboard(d, key.time);
            XTestFakeKeyEvent(d, control, True, CurrentTime);
            XTestFakeKeyEvent(d, n, True, CurrentTime);
            XTestFakeKeyEvent(d, n, False, CurrentTime);
            XTestFakeKeyEvent(d, control, False, CurrentTime);
        });
    }
};

X11FileManagerNewWindowKey::X11FileManagerNewWindowKey(std::string display, std::vector<std::string> classes)
    : display_(std::move(display)), classes_(std::move(classes)) {}

X11FileManagerNewWindowKey::~X11FileManagerNewWindowKey() {
    stop();
}

bool X11FileManagerNewWindowKey::start(std::function<void(const std::string&)> failed) {
    if (worker_.running()) return true;
    auto connection = XConnection::open(display_);
    if (!connection) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor)) return false;
    // Returns once the shortcut follows the active window, so no press after this is missed.
    std::promise<void> following;
    auto ready = following.get_future();
    if (!worker_.start([this, connection = std::move(connection), failed = std::move(failed),
                        following = std::move(following)]() mutable {
            Hook hook{.x = *connection, .failed = std::move(failed)};
            for (const auto& name : classes_) hook.classes.insert(windowClassKey(name));
            Display* display = connection->display();
            connection->call([&](Display* d) {
                hook.activeWindow = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
                hook.t = XKeysymToKeycode(d, XK_t);
                hook.n = XKeysymToKeycode(d, XK_n);
                hook.control = XKeysymToKeycode(d, XK_Control_L);
                XSelectInput(d, hook.root(), PropertyChangeMask | FocusChangeMask);
            });
            if (hook.t != 0 && hook.n != 0 && hook.control != 0) hook.follow();
            following.set_value();
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {worker_.wakeDescriptor(), POLLIN, 0}};
            while (!worker_.stopping() && !connection->lost() && hook.t != 0 && hook.n != 0 && hook.control != 0) {
                while (!connection->lost() && XPending(display) > 0) {
                    XEvent event;
                    XNextEvent(display, &event);
                    if ((event.type == PropertyNotify && event.xproperty.atom == hook.activeWindow) ||
                        event.type == FocusIn || event.type == FocusOut)
                        hook.follow();
                    else if (event.type == KeyPress && event.xkey.keycode == hook.t)
                        hook.pressed(event.xkey);
                }
                if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
                if (fds[1].revents) break;
            }
            hook.grab(false);
        }))
        return false;
    ready.wait();
    return true;
}

void X11FileManagerNewWindowKey::stop() {
    worker_.stop();
}

}  // namespace quillmar::platform
