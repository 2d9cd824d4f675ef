/*
 * Hears key, button and pointer activity anywhere in an X session as XInput2 raw events and
 * reports it without details. Starting builds a listener on the heap and gives an event thread
 * three handlers that point into it: one selects the events, one notes that some arrived, and one
 * reports them when the queue has been drained. The listener is kept only if the thread came up,
 * so a failed start can be tried again.
 */
#include "platform/display/XInputActivityMonitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <memory>

#include "platform/x11/XEventThread.h"

namespace quillmar::platform {

struct XInputActivityMonitor::Listener {
    int opcode = 0;
    bool any = false;
    std::function<void()> onInput;
    // Declared last: it ends before what its handlers use goes. A lost server ends the
    // listening; the app goes on.
    std::unique_ptr<XEventThread> thread;

    bool opened(XConnection& x) {
        int event = 0, error = 0;
        // The opcode is what marks this extension's events later: generic events of other
        // extensions carry a different one.
        if (!XQueryExtension(x.display(), "XInputExtension", &opcode, &event, &error)) return false;
        int major = 2, minor = 0;
        if (XIQueryVersion(x.display(), &major, &minor) != Success) return false;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        // Raw events are selected on the root window and arrive whichever window has the focus.
        for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion})
            XISetMask(bits, type);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
        return x.call([&](::Display* d) { XISelectEvents(d, DefaultRootWindow(d), &mask, 1); });
    }

    // Only that an input event came matters; its data is never fetched, and a burst is told once.
    void event(XEvent& event) {
        if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode) any = true;
    }
    // Turns a burst into one call: forty pointer motions read in one go set the flag forty times
    // and call onInput once.
    void drained() {
        if (any) onInput();
        any = false;
    }
};

XInputActivityMonitor::XInputActivityMonitor(std::string displayName) : displayName_(std::move(displayName)) {}

XInputActivityMonitor::~XInputActivityMonitor() = default;

// While a listener exists, a further start returns true and drops the new handler; the first one
// stays in use. Nothing is locked here, so calls must not overlap.
bool XInputActivityMonitor::start(std::function<void()> onInput) {
    if (listener_) return true;
    auto listener = std::make_unique<Listener>();
    listener->onInput = std::move(onInput);
    // Stays valid when the unique_ptr is moved into listener_, because the listener itself does
    // not move.
    Listener* raw = listener.get();
    listener->thread =
        XEventThread::connected(displayName_, "com.quillmar.x-input-activity",
                                XEventHandlers{.opened = [raw](XConnection& x) { return raw->opened(x); },
                                               .event = [raw](XConnection&, XEvent& event) { raw->event(event); },
                                               .drained = [raw](XConnection&) { raw->drained(); }});
    if (!listener->thread) return false;
    listener_ = std::move(listener);
    return true;
}

}  // namespace quillmar::platform
