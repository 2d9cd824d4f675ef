/*
 * Learns the size a user gives a file manager window and applies it to windows that open later.
 * start() fills a Watch and hands it to an X thread as three handlers: opened() subscribes to the
 * root window and follows the windows already there, event() sorts what arrives, and lost()
 * reports a broken connection. A changed client list leads through clientListChanged() to track()
 * and give(), which asks for the resize and notes it in pending. The resize events then reach
 * configured(), which uses pending to tell the answer to such a request from a resize by the user.
 */
#include "platform/filemanager/X11FileManagerWindowSizes.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/filemanager/DesktopFileManagers.h"
#include "platform/x11/XConnection.h"
#include "platform/x11/XEventThread.h"

namespace quillmar::platform {
// Both ends are included: 320 by 240 passes, 319 by 240 does not.
bool X11FileManagerWindowSizes::isValid(Size size) {
    return size.width >= 320 && size.width <= 16384 && size.height >= 240 && size.height <= 16384;
}

// What the watching thread keeps: the file manager's windows with their last sizes, the ones
// asked to take the remembered size, and the atoms it reads.
struct X11FileManagerWindowSizes::Watch {
    XConnection* x = nullptr;  // the thread's, once opened
    bool stopping = false;
    std::set<std::string> classes{};
    // Absent until start() passes a size or the user resizes a window; give() does nothing while
    // it is absent.
    std::optional<Size> remembered{};
    Callbacks callbacks{};
    // The keys are the followed windows, so a window missing here counts as new in
    // clientListChanged() and is ignored by configured().
    std::map<Window, Size> windows{};
    // Sizes asked for and not yet confirmed. While a window has an entry, its size changes are not
    // taken as the user's choice.
    std::map<Window, Size> pending{};
    Atom clientList = None, windowType = None, normalType = None, state = None;
    std::vector<Atom> notOrdinary{};

    Display* display() const { return x->display(); }
    Window root() const { return DefaultRootWindow(display()); }

    // Has to run before any property is read or compared. With False as the last argument
    // XInternAtom creates a name the server does not know yet, so a missing one does not come back
    // as None.
    void atoms() {
        x->call([&](Display* d) {
            clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
            windowType = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
            normalType = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False);
            state = XInternAtom(d, "_NET_WM_STATE", False);
            for (const char* name : {"_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_VERT",
                                     "_NET_WM_STATE_MAXIMIZED_HORZ"})
                notOrdinary.push_back(XInternAtom(d, name, False));
        });
    }

    // The first `most` items of a window's list property of 32-bit `itemType` items; none when
    // it is missing or of another form.
    template <class Item>
    std::vector<Item> listProperty(Window window, Atom property, long most, Atom itemType) {
        std::vector<Item> values;
        x->call([&](Display* d) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // Xlib hands over format 32 items as C longs, whatever their width on the machine, so
            // Item must be a long-sized type such as Atom or Window for the cast to hold. A
            // property of another type gives a count of zero and so an empty list.
            if (XGetWindowProperty(d, window, property, 0, most, False, itemType, &type, &format, &count, &after,
                                   &data) == Success &&
                data && format == 32)
                values.assign(reinterpret_cast<Item*>(data), reinterpret_cast<Item*>(data) + count);
            // Freed outside the check above, because Xlib may have allocated data of a format that
            // was turned down.
            if (data) XFree(data);
        });
        return values;
    }

    std::vector<Atom> atomList(Window window, Atom property) {
        return listProperty<Atom>(window, property, 64, XA_ATOM);
    }

    std::vector<Window> clients() { return listProperty<Window>(root(), clientList, 4096, XA_WINDOW); }

    // The configured names went through windowClassKey() in start(), so the window's own names
    // must go through it too before they can match. A window without WM_CLASS does not match.
    bool ofFileManager(Window window) {
        XClassHint hint{};
        bool matches = false;
        x->call([&](Display* d) {
            if (!XGetClassHint(d, window, &hint)) return;
            matches = (hint.res_name && classes.contains(windowClassKey(hint.res_name))) ||
                      (hint.res_class && classes.contains(windowClassKey(hint.res_class)));
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        });
        return matches;
    }

    // A window that states no type passes as normal; of several types the first decides, since
    // EWMH puts the preferred one first. Being maximised in one direction is enough to rule a
    // window out.
    bool ordinary(Window window) {
        const auto types = atomList(window, windowType);
        if (!types.empty() && types.front() != normalType) return false;
        for (Atom held : atomList(window, state))
            if (std::find(notOrdinary.begin(), notOrdinary.end(), held) != notOrdinary.end()) return false;
        return true;
    }

    std::optional<Size> size(Window window) {
        std::optional<Size> read;
        x->call([&](Display* d) {
            Window ignoredRoot = 0;
            int px = 0, py = 0;
            unsigned width = 0, height = 0, border = 0, depth = 0;
            if (XGetGeometry(d, window, &ignoredRoot, &px, &py, &width, &height, &border, &depth))
                read = Size{static_cast<int>(width), static_cast<int>(height)};
        });
        return read;
    }

    // Follows the window's resizing; nothing when it went in the meantime.
    std::optional<Size> track(Window window) {
        // Events are selected before the size is read. The other way round, a resize between the
        // two steps would go unnoticed and leave an outdated size in windows.
        if (!x->call([&](Display* d) { XSelectInput(d, window, StructureNotifyMask | PropertyChangeMask); }))
            return std::nullopt;
        const auto now = size(window);
        if (now) windows[window] = *now;
        return now;
    }

    void give(Window window, Size current) {
        if (!remembered || !isValid(*remembered) || !ordinary(window)) return;
        // With 900 by 600 remembered, a window of 901 by 599 is left alone. This also keeps
        // pending for requests that have something to change.
        if (std::abs(current.width - remembered->width) <= 1 && std::abs(current.height - remembered->height) <= 1)
            return;
        const Size wanted = *remembered;
        int error = 0;
        if (!x->call(
                [&](Display* d) {
                    XResizeWindow(d, window, static_cast<unsigned>(wanted.width), static_cast<unsigned>(wanted.height));
                },
                &error)) {
            // A window gone in the meantime is nothing to tell.
            if (error != BadWindow && callbacks.failed)
                callbacks.failed("The file manager's window could not be resized (" + std::to_string(error) + ").");
            return;
        }
        pending[window] = wanted;
    }

    void clientListChanged() {
        std::set<Window> present;
        for (Window window : clients()) {
            present.insert(window);
            // Windows already followed are skipped, so the remembered size is given once, on
            // appearance, and does not fight later resizing by the user.
            if (windows.contains(window) || !ofFileManager(window)) continue;
            if (const auto current = track(window)) give(window, *current);
        }
        // Forgets windows that left the list, together with their open requests. X may use a
        // window id again, and a stale entry would make the new window look known. erase() returns
        // the next position because the erased iterator is no longer valid.
        for (auto it = windows.begin(); it != windows.end();) {
            if (present.contains(it->first)) {
                ++it;
            } else {
                pending.erase(it->first);
                it = windows.erase(it);
            }
        }
    }

    void configured(Window window, Size now) {
        const auto known = windows.find(window);
        // A ConfigureNotify also comes for moves and restacking; an unchanged size ends here.
        if (known == windows.end() || known->second == now) return;
        // Stored before the checks below, so maximising updates the known size although it does
        // not change the remembered one.
        known->second = now;
        if (const auto asked = pending.find(window); asked != pending.end()) {
            // If 900 by 600 was asked for, 900 by 599 confirms it, while 700 by 500 leaves the
            // request open and is not remembered either.
            if (std::abs(now.width - asked->second.width) <= 1 && std::abs(now.height - asked->second.height) <= 1) {
                pending.erase(asked);
                if (callbacks.resized) callbacks.resized(window, now);
            }
            return;
        }
        if (!isValid(now) || !ordinary(window)) return;
        remembered = now;
        if (callbacks.remembered) callbacks.remembered(now);
    }

    // Ready once the windows open now are followed, so that no resize after the start is missed;
    // those keep their sizes.
    bool opened(XConnection& connection) {
        // Set first, since display(), root() and the reads below go through it.
        x = &connection;
        atoms();
        // Subscribed before the list is read, so a window that opens in between still brings a
        // change event.
        if (!x->call([&](Display* d) { XSelectInput(d, root(), PropertyChangeMask); })) return false;
        for (Window window : clients())
            if (ofFileManager(window)) track(window);
        return true;
    }

    void event(XEvent& event) {
        if (event.type == PropertyNotify && event.xproperty.window == root() && event.xproperty.atom == clientList)
            clientListChanged();
        else if (event.type == ConfigureNotify)
            configured(event.xconfigure.window, {event.xconfigure.width, event.xconfigure.height});
    }

    // stop() sets stopping beforehand, so an intended end is not reported as a failure.
    void lost() {
        if (!stopping && callbacks.failed)
            callbacks.failed("The X display went away, so the file manager's window size is no longer remembered.");
    }
};

X11FileManagerWindowSizes::X11FileManagerWindowSizes(std::string display, std::vector<std::string> classes)
    : display_(std::move(display)), classes_(std::move(classes)) {}

X11FileManagerWindowSizes::~X11FileManagerWindowSizes() {
    stop();
}

bool X11FileManagerWindowSizes::start(std::optional<Size> remembered, Callbacks callbacks) {
    // A call while running succeeds without effect: the new size and callbacks are dropped.
    if (thread_) return true;
    auto watch = std::make_unique<Watch>();
    for (const auto& name : classes_) watch->classes.insert(windowClassKey(name));
    watch->remembered = remembered;
    watch->callbacks = std::move(callbacks);
    // The handlers keep this plain pointer. It stays good when the unique_ptr moves into watch_,
    // as the Watch itself does not move.
    Watch* raw = watch.get();
    auto thread =
        XEventThread::connected(display_, "com.quillmar.x-file-manager-sizes",
                                XEventHandlers{.opened = [raw](XConnection& x) { return raw->opened(x); },
                                               .event = [raw](XConnection&, XEvent& event) { raw->event(event); },
                                               .lost = [raw] { raw->lost(); }});
    if (!thread) return false;
    watch_ = std::move(watch);
    thread_ = std::move(thread);
    return true;
}

void X11FileManagerWindowSizes::stop() {
    if (!thread_) return;
    // Set on the X thread, where lost() reads it. The thread must then end before the Watch is
    // freed, because its handlers point into it.
    thread_->run([this](XConnection*) { watch_->stopping = true; });
    thread_.reset();
    watch_.reset();
}

}  // namespace quillmar::platform
