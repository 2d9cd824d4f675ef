#include "platform/filemanager/X11FileManagerNewWindowKey.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

#include "platform/filemanager/DesktopFileManagers.h"
#include "platform/x11/XConnection.h"
#include "platform/x11/XEventThread.h"

namespace quillmar::platform {
namespace {

// Control+T whatever Caps Lock and Num Lock say.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

struct X11FileManagerNewWindowKey::Hook {
    XConnection* x = nullptr;  // the thread's, once opened
    std::set<std::string> classes{};
    std::function<void(const std::string&)> failed{};
    Atom activeWindow = None;
    KeyCode t = 0;
    KeyCode n = 0;
    KeyCode control = 0;
    bool grabbed = false;

    Display* display() const { return x->display(); }
    Window root() const { return DefaultRootWindow(display()); }

    // The active window as the window manager names it, else the one with the keyboard focus.
    Window active() {
        Window found = None;
        x->call([&](Display* d) {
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
            if (!x->call([&](Display* d) {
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
        const bool ok = x->call(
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
            x->call([&](Display* d) {
                for (unsigned variant : kLockVariants) XUngrabKey(d, t, ControlMask | variant, root());
            });
            if (failed) failed("Control+T is taken by another program, so the file manager keeps its own meaning.");
            grabbed = false;
            return;
        }
        grabbed = wanted;
    }

    void follow() { grab(ofFileManager(active())); }

    // Ready once the shortcut follows the active window, so that no press after the start is
    // missed.
    bool opened(XConnection& connection) {
        x = &connection;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display(), &event, &error, &major, &minor)) return false;
        x->call([&](Display* d) {
            activeWindow = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
            t = XKeysymToKeycode(d, XK_t);
            n = XKeysymToKeycode(d, XK_n);
            control = XKeysymToKeycode(d, XK_Control_L);
            XSelectInput(d, root(), PropertyChangeMask | FocusChangeMask);
        });
        if (t == 0 || n == 0 || control == 0) return false;
        follow();
        return true;
    }

    void event(XEvent& event) {
        if ((event.type == PropertyNotify && event.xproperty.atom == activeWindow) || event.type == FocusIn ||
            event.type == FocusOut)
            follow();
        else if (event.type == KeyPress && event.xkey.keycode == t)
            pressed(event.xkey);
    }

    void pressed(const XKeyEvent& key) {
        if (!ofFileManager(active())) {
            x->call([&](Display* d) { XAllowEvents(d, ReplayKeyboard, key.time); });
            grab(false);
            return;
        }
        // Taken: the grab ends before the new key goes out, so the file manager receives it, with
        // a Control of its own (the user's may be let go before it arrives; XTest's device keeps
        // its own keys, so the user's held Control stays held).
        x->call([&](Display* d) {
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
    if (thread_) return true;
    auto hook = std::make_unique<Hook>();
    for (const auto& name : classes_) hook->classes.insert(windowClassKey(name));
    hook->failed = std::move(failed);
    Hook* raw = hook.get();
    // A lost server ends the hook: the server dropped its grab with the connection.
    auto thread =
        XEventThread::connected(display_, "com.quillmar.x-file-manager-new-window",
                                XEventHandlers{.opened = [raw](XConnection& x) { return raw->opened(x); },
                                               .event = [raw](XConnection&, XEvent& event) { raw->event(event); }});
    if (!thread) return false;
    hook_ = std::move(hook);
    thread_ = std::move(thread);
    return true;
}

void X11FileManagerNewWindowKey::stop() {
    if (!thread_) return;
    thread_->run([this](XConnection* x) {
        if (x) hook_->grab(false);
    });
    thread_.reset();
    hook_.reset();
}

}  // namespace quillmar::platform
