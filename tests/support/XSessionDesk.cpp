/*
 * Drives a private X session and records what input reaches a window in it, over three Xlib
 * connections that the server treats as separate clients. `hands_` injects through XTEST,
 * `recorder_` owns the focused window, and `other_` competes for key grabs. Injected input comes
 * back through `take`, and `settle` uses marker events to tell when what was sent before them has
 * arrived. Refused requests are noted per connection in a table that `takeError` reads, which
 * means something only after an XSync. The constructor may stop early, so `skipReason_` and
 * `failure_` must both be empty before the desk is used.
 */
#include "tests/support/XSessionDesk.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "tests/support/Eventually.h"
#include "tests/support/XvfbWindowManager.h"

namespace quillmar::testing {

namespace {

// A key no test uses for anything else and no window manager binds: it marks "everything before
// me has been decided".
constexpr KeySym kSentinel = XK_F20;
// The highest button the server's XTest pointer has.
constexpr unsigned kSentinelButton = 10;

// Xlib has one error handler for the whole process, which the product's own connections use
// too: the desk's handler takes the errors of the desk's connections and hands every other
// connection's to whoever handled them before.
std::mutex errorsMutex;
// The last error code of each desk connection, 0 for none; having an entry here is what makes a
// connection the desk's.
std::map<Display*, int> deskErrors;
XErrorHandler previousHandler = nullptr;

// The lock is let go before the earlier handler runs, since that is foreign code which may take
// long or end the process.
int routeError(Display* display, XErrorEvent* error) {
    {
        std::lock_guard lock(errorsMutex);
        if (const auto found = deskErrors.find(display); found != deskErrors.end()) {
            found->second = error->error_code;
            return 0;
        }
    }
    return previousHandler ? previousHandler(display, error) : 0;
}

void watchErrors(Display* display) {
    static std::once_flag installed;
    // Installing twice would store `routeError` as its own predecessor, and a foreign error would
    // then recurse without end.
    std::call_once(installed, [] { previousHandler = XSetErrorHandler(routeError); });
    std::lock_guard lock(errorsMutex);
    deskErrors[display] = 0;
}

void forgetErrors(Display* display) {
    std::lock_guard lock(errorsMutex);
    deskErrors.erase(display);
}

int takeError(Display* display) {
    std::lock_guard lock(errorsMutex);
    // Reading also resets the code, so an error is reported once and the next check starts from 0.
    return std::exchange(deskErrors[display], 0);
}

}  // namespace

XSessionDesk::XSessionDesk(const std::string& recorderClass) : runtime_(folder_.path() / "runtime") {
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    if (skipReason_ = XvfbWindowManager::notInstalled(); !skipReason_.empty()) return;
    session_ = std::make_unique<XvfbWindowManager>(folder_.path());
    if (!session_->failure().empty()) {
        failure_ = session_->failure();
        return;
    }
    hands_ = XOpenDisplay(display().c_str());
    recorder_ = XOpenDisplay(display().c_str());
    other_ = XOpenDisplay(display().c_str());
    if (!hands_ || !recorder_ || !other_) {
        failure_ = "no connection to " + display();
        return;
    }
    // The desk's own connections must never end the test on a refused request: each failure
    // shows up as the call's result instead.
    for (Display* connection : {hands_, recorder_, other_}) watchErrors(connection);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(hands_, &event, &error, &major, &minor)) {
        failure_ = "the X server has no XTEST extension";
        return;
    }
    XTestGrabControl(hands_, True);  // injection goes on while another client grabs the server

    const Window root = DefaultRootWindow(recorder_);
    window_ = XCreateSimpleWindow(recorder_, root, 0, 0, 800, 600, 0, 0, 0xffffff);
    XSelectInput(
        recorder_, window_,
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | FocusChangeMask);
    // Xlib's struct wants mutable pointers but only reads them here; one string serves as both
    // instance and class name.
    XClassHint hint{const_cast<char*>(recorderClass.c_str()), const_cast<char*>(recorderClass.c_str())};
    XSetClassHint(recorder_, window_, &hint);
    XStoreName(recorder_, window_, "Recorder");
    XMapRaised(recorder_, window_);
    XSync(recorder_, False);
    // A window manager may delay the mapping, and the server refuses the input focus to a window
    // that is not yet viewable, so this wait comes before `focusRecorder`.
    const bool viewable = eventually(
        [&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(recorder_, window_, &attributes) && attributes.map_state == IsViewable;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20));
    if (!viewable || !focusRecorder()) failure_ = "the recorder's window did not get the keyboard focus";
    // Drops whatever arrived during the set-up, so a test's first `take` holds only its own input.
    take();
}

XSessionDesk::~XSessionDesk() {
    // The connections close while the server still runs, because Xlib ends the process when a
    // connection breaks under it. Each leaves the error table before it is closed, since a later
    // connection could get the same address.
    for (Display* connection : {other_, recorder_, hands_}) {
        if (!connection) continue;
        forgetErrors(connection);
        XCloseDisplay(connection);
    }
    session_.reset();
}

const std::string& XSessionDesk::display() const {
    return session_->display();
}

bool XSessionDesk::focusRecorder() {
    XRaiseWindow(recorder_, window_);
    XSetInputFocus(recorder_, window_, RevertToPointerRoot, CurrentTime);
    XSync(recorder_, False);
    // Puts the pointer at (400, 300), the middle of an 800 by 600 window at the screen's corner,
    // so clicks land on the recorder. -1 means the screen the pointer is on, and the last argument
    // is a delay, for which CurrentTime is 0.
    XTestFakeMotionEvent(hands_, -1, 400, 300, CurrentTime);
    XSync(hands_, False);
    // Setting the focus is only a request that a window manager may override, so the server is
    // asked until it names the recorder's window.
    return eventually(
        [&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(recorder_, &focus, &revert);
            return focus == window_;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20));
}

// The XSync makes a round trip, so the server has processed the requests on return. The result is
// true whatever became of them; a false from the key methods comes from a missing keycode.
bool XSessionDesk::fake(const std::function<void(Display*)>& requests) {
    requests(hands_);
    XSync(hands_, False);
    return true;
}

// Looks first among the keys assigned here before, then in the current keymap, and last puts the
// keysym on an unused key. 0 means that no key was free.
unsigned XSessionDesk::keycodeFor(std::uint64_t keysym) {
    if (const auto spare = spareKeys_.find(keysym); spare != spareKeys_.end()) return spare->second;
    KeyCode code = XKeysymToKeycode(hands_, keysym);
    if (code != 0) return code;
    // No key types it: put it on the highest key that types nothing.
    int low = 0, high = 0;
    XDisplayKeycodes(hands_, &low, &high);
    for (int candidate = high; candidate >= low && code == 0; --candidate) {
        int perCode = 0;
        KeySym* symbols = XGetKeyboardMapping(hands_, static_cast<KeyCode>(candidate), 1, &perCode);
        // A key is unused only if all its symbols are NoSymbol; one with just a shifted symbol is
        // left alone.
        bool empty = true;
        for (int index = 0; index < perCode; ++index) empty = empty && symbols[index] == NoSymbol;
        XFree(symbols);
        if (!empty) continue;
        KeySym wanted = keysym;
        // The keysym becomes the key's only one, and the XSync has the server apply it before the
        // key is pressed.
        XChangeKeyboardMapping(hands_, candidate, 1, &wanted, 1);
        XSync(hands_, False);
        code = static_cast<KeyCode>(candidate);
    }
    // The recorder reads the server's notice of the new mapping before the key's first event.
    if (code != 0) spareKeys_[keysym] = code;
    return code;
}

bool XSessionDesk::keyDown(std::uint64_t keysym) {
    return keyCodeDown(keycodeFor(keysym));
}

bool XSessionDesk::keyUp(std::uint64_t keysym) {
    return keyCodeUp(keycodeFor(keysym));
}

bool XSessionDesk::keyCodeDown(unsigned code) {
    return code != 0 && fake([&](Display* d) { XTestFakeKeyEvent(d, code, True, CurrentTime); });
}

bool XSessionDesk::keyCodeUp(unsigned code) {
    return code != 0 && fake([&](Display* d) { XTestFakeKeyEvent(d, code, False, CurrentTime); });
}

// Modifiers go down in order and come up in reverse: Control, Shift and T give Control, Shift and
// T down, then T, Shift and Control up. `ok` stands to the right of each call so that a failure
// skips none of the later ones and no key stays held.
bool XSessionDesk::typeKey(std::uint64_t keysym, const std::vector<std::uint64_t>& modifiers) {
    bool ok = true;
    for (const auto modifier : modifiers) ok = keyDown(modifier) && ok;
    ok = keyDown(keysym) && ok;
    ok = keyUp(keysym) && ok;
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) ok = keyUp(*modifier) && ok;
    return ok;
}

bool XSessionDesk::buttonDown(unsigned button) {
    return fake([&](Display* d) { XTestFakeButtonEvent(d, button, True, CurrentTime); });
}

bool XSessionDesk::buttonUp(unsigned button) {
    return fake([&](Display* d) { XTestFakeButtonEvent(d, button, False, CurrentTime); });
}

bool XSessionDesk::click(unsigned button) {
    return buttonDown(button) && buttonUp(button);
}

std::vector<XSessionDesk::Received> XSessionDesk::take() {
    // The round trip brings in the events the server has already sent; False keeps them in the
    // queue.
    XSync(recorder_, False);
    while (XPending(recorder_) > 0) {
        XEvent event{};
        XNextEvent(recorder_, &event);
        if (event.type == MappingNotify) {
            // Handled in its place in the queue, so key events behind it are translated by the new
            // mapping and those before it by the old.
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        }
        Received received;
        switch (event.type) {
            case KeyPress:
            case KeyRelease:
                received.kind = event.type == KeyPress ? Received::Kind::keyPress : Received::Kind::keyRelease;
                // Group 0 and level 0 give the unshifted symbol: Shift with A is reported as the
                // keysym of "a", with Shift in `state`.
                received.keysym = XkbKeycodeToKeysym(recorder_, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
                received.state = event.xkey.state;
                // Set for events another client made with XSendEvent; XTEST input counts as the
                // server's own.
                received.synthetic = event.xkey.send_event;
                break;
            case ButtonPress:
            case ButtonRelease:
                received.kind = event.type == ButtonPress ? Received::Kind::buttonPress : Received::Kind::buttonRelease;
                received.button = event.xbutton.button;
                received.state = event.xbutton.state;
                received.synthetic = event.xbutton.send_event;
                break;
            default:
                // Continues the while loop, so focus and structure events are read but not
                // recorded.
                continue;
        }
        pending_.push_back(received);
    }
    std::vector<Received> taken;
    taken.swap(pending_);
    return taken;
}

// Returns the input that arrived, without the sentinels, or nothing if either sentinel fails to
// come through. With A pressed and released before the call, the recorder sees those two, then F20
// and button 10 down and up, and the result holds just the two for A.
std::optional<std::vector<XSessionDesk::Received>> XSessionDesk::settle(const std::function<void()>& meanwhile) {
    // Keys and buttons come from two devices whose events another client may hold back apart
    // (a window manager replays its clicks later), so each gets a sentinel of its own.
    if (!typeKey(kSentinel) || !click(kSentinelButton)) return std::nullopt;
    std::vector<Received> before;
    bool keyArrived = false;
    bool buttonArrived = false;
    eventually(
        [&] {
            // Runs on each poll, so a caller can serve a client that is holding the input back.
            if (meanwhile) meanwhile();
            for (const auto& received : take()) {
                // The release is the last event of each sentinel, so waiting for it leaves no half
                // behind for the next `take`.
                if (received.keysym == kSentinel && received.kind == Received::Kind::keyRelease) keyArrived = true;
                if (received.button == kSentinelButton && received.kind == Received::Kind::buttonRelease)
                    buttonArrived = true;
                // `take` hands each event out once, so they are gathered over the polls. If one
                // device's sentinel arrives early, events still held back on the other are
                // collected too.
                if (received.keysym != kSentinel && received.button != kSentinelButton) before.push_back(received);
            }
            return keyArrived && buttonArrived;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(10));
    if (!keyArrived || !buttonArrived) return std::nullopt;
    return before;
}

bool XSessionDesk::setKeyRepeat(bool on, unsigned delayMs, unsigned intervalMs) {
    XkbDescPtr keyboard = XkbAllocKeyboard();
    if (!keyboard) return false;
    keyboard->device_spec = XkbUseCoreKbd;
    bool ok = XkbGetControls(hands_, XkbRepeatKeysMask, keyboard) == Success && keyboard->ctrls;
    if (ok) {
        // The controls hold 16-bit milliseconds, so both values must stay at or below 65535.
        keyboard->ctrls->repeat_delay = static_cast<unsigned short>(delayMs);
        keyboard->ctrls->repeat_interval = static_cast<unsigned short>(intervalMs);
        // The first call sets the timing; the second switches repeating on or off through its own
        // bit and leaves the other controls alone.
        ok = XkbSetControls(hands_, XkbRepeatKeysMask, keyboard) &&
             XkbChangeEnabledControls(hands_, XkbUseCoreKbd, XkbRepeatKeysMask, on ? XkbRepeatKeysMask : 0);
    }
    XkbFreeKeyboard(keyboard, 0, True);
    XSync(hands_, False);
    // These requests have no reply, so a refusal shows only in the error table after the XSync.
    return ok && takeError(hands_) == 0;
}

bool XSessionDesk::loadKeymap(const std::string& keycodes, const std::string& symbols) {
    XkbComponentNamesRec names{};
    names.keycodes = const_cast<char*>(keycodes.c_str());
    names.types = const_cast<char*>("complete");
    names.compat = const_cast<char*>("complete");
    names.geometry = const_cast<char*>("pc(pc105)");
    names.symbols = const_cast<char*>(symbols.c_str());
    // All components are asked for, but geometry is not required, so a server without that
    // description still loads the keymap. The last argument makes the result the active keymap.
    XkbDescPtr loaded = XkbGetKeyboardByName(hands_, XkbUseCoreKbd, &names, XkbGBN_AllComponentsMask,
                                             XkbGBN_AllComponentsMask & ~XkbGBN_GeometryMask, True);
    if (!loaded) return false;
    XkbFreeKeyboard(loaded, 0, True);
    XSync(hands_, False);
    // The keys the desk found for keysyms were those of the old keymap; the desk's own
    // connection reads the new one from the server, never from what it kept of the old.
    spareKeys_.clear();
    // A notice made by hand has Xlib drop the keymap it cached for `hands_`. It covers every key:
    // keycodes 8 to 255 give a count of 248.
    XMappingEvent notice{};
    notice.type = MappingNotify;
    notice.display = hands_;
    notice.request = MappingKeyboard;
    int low = 0, high = 0;
    XDisplayKeycodes(hands_, &low, &high);
    notice.first_keycode = low;
    notice.count = high - low + 1;
    XRefreshKeyboardMapping(&notice);
    return true;
}

bool XSessionDesk::grabKeyElsewhere(std::uint64_t keysym, unsigned modifiers) {
    const unsigned code = keycodeFor(keysym);
    if (code == 0) return false;
    // The sync and the discarded result clear out older errors, so the check below speaks of this
    // grab alone.
    XSync(other_, False);
    takeError(other_);
    // The server refuses the grab if another client holds the same key and modifiers. On success
    // it stays in place, as nothing here releases it before `other_` closes.
    XGrabKey(other_, static_cast<int>(code), modifiers, DefaultRootWindow(other_), False, GrabModeAsync, GrabModeAsync);
    XSync(other_, False);
    return takeError(other_) == 0;
}

// Tests a key by grabbing it with AnyModifier, which fails if another client has grabbed it with
// any combination. Grabs held by `other_` itself do not conflict, and the ungrab afterwards
// releases them as well.
bool XSessionDesk::keyFree(unsigned code) {
    XSync(other_, False);
    takeError(other_);
    const Window root = DefaultRootWindow(other_);
    XGrabKey(other_, static_cast<int>(code), AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other_, False);
    const bool free = takeError(other_) == 0;
    XUngrabKey(other_, static_cast<int>(code), AnyModifier, root);
    XSync(other_, False);
    return free;
}

// Tries to take the keyboard and gives it back at once on success. AlreadyGrabbed means another
// client has it, GrabFrozen that another client's grab has frozen it; other refusals count as not
// grabbed.
bool XSessionDesk::keyboardGrabbedElsewhere() {
    const int status =
        XGrabKeyboard(hands_, DefaultRootWindow(hands_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(hands_, CurrentTime);
    XSync(hands_, False);
    return status == AlreadyGrabbed || status == GrabFrozen;
}

}  // namespace quillmar::testing
