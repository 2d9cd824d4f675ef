/*
 * Listens for the two brightness keys of an X session and passes each press to a handler. When the
 * connection opens, the keymap is asked for the two key codes and raw key presses are selected on
 * the root window; after that each event is compared with those codes. Starting and stopping share
 * the listener under a mutex, but the listener is destroyed outside it.
 */
#include "platform/display/XInputBrightnessKeys.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <memory>

#include "platform/x11/XEventThread.h"

namespace quillmar::platform {

struct XInputBrightnessKeys::Listener {
    int opcode = 0;
    KeyCode up = 0;
    KeyCode down = 0;
    std::function<void(BrightnessKey)> onKey;
    // Declared last: it ends before what its handlers use goes. A lost server ends the
    // listening; the app goes on.
    std::unique_ptr<XEventThread> thread;

    bool opened(XConnection& x) {
        ::Display* display = x.display();
        int event = 0, error = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
        // From XInput 2.1 on, raw events also arrive while another client holds a grab.
        int major = 2, minor = 2;
        if (XIQueryVersion(display, &major, &minor) != Success) return false;
        // Zero means the keymap has no such key. The codes are looked up once, here, so a keymap
        // changed later is not followed.
        up = XKeysymToKeycode(display, XF86XK_MonBrightnessUp);
        down = XKeysymToKeycode(display, XF86XK_MonBrightnessDown);
        // One mapped key is enough to go on; without either there is nothing to hear.
        if (up == 0 && down == 0) return false;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
        return x.call([&](::Display* d) { XISelectEvents(d, DefaultRootWindow(d), &mask, 1); });
    }

    void event(XConnection& x, XEvent& event) {
        XGenericEventCookie* cookie = &event.xcookie;
        // The order matters: XGetEventData runs only for this extension's events, and once it
        // succeeds the data must be freed, so there is no return between here and XFreeEventData.
        if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(x.display(), cookie)) return;
        if (cookie->evtype == XI_RawKeyPress) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            // Only the two brightness keys are looked at; any other key is dropped here.
            if (up != 0 && raw->detail == up)
                onKey(BrightnessKey::up);
            else if (down != 0 && raw->detail == down)
                onKey(BrightnessKey::down);
        }
        XFreeEventData(x.display(), cookie);
    }
};

XInputBrightnessKeys::XInputBrightnessKeys(std::string displayName) : displayName_(std::move(displayName)) {}

XInputBrightnessKeys::~XInputBrightnessKeys() {
    stop();
}

// Returns true without taking the new handler while a listener exists; after stop() a new one can
// be started. The mutex is held throughout, so a stop() from another thread waits until the start
// has succeeded or failed.
bool XInputBrightnessKeys::start(std::function<void(BrightnessKey)> onKey) {
    std::lock_guard lock(mutex_);
    if (listener_) return true;
    auto listener = std::make_unique<Listener>();
    listener->onKey = std::move(onKey);
    Listener* raw = listener.get();
    listener->thread = XEventThread::connected(
        displayName_, "com.quillmar.x-brightness-keys",
        XEventHandlers{.opened = [raw](XConnection& x) { return raw->opened(x); },
                       .event = [raw](XConnection& x, XEvent& event) { raw->event(x, event); }});
    if (!listener->thread) return false;
    listener_ = std::move(listener);
    return true;
}

// Takes the listener out under the mutex and ends it after letting go. A key handler that calls
// start() or stop() at that moment can then still get the mutex, instead of blocking the thread
// that is being ended. Without a listener nothing happens.
void XInputBrightnessKeys::stop() {
    std::unique_ptr<Listener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = std::move(listener_);
    }
    listener.reset();  // ends its thread
}

}  // namespace quillmar::platform
