#include "platform/input/X11InputEventSystem.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/input/XkbKeyMapping.h"
#include "platform/x11/XConnection.h"
#include "platform/x11/XEventThread.h"

// Xlib last: its macros (None, Bool, Status …) reach nothing above.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quillmar::platform {

namespace {

namespace Flags = InputEventFlags;

constexpr auto answerLimit = std::chrono::seconds(1);
constexpr std::uint64_t alphaShift = 0x10000;

struct MacKey {
    std::uint16_t keyCode;
    KeySym keysym;
    std::uint64_t modifierFlag;  // a modifier key changes flags instead of typing
};

// The keys the runtime names, by the virtual key codes it uses and the keysyms an X keyboard
// types them with. Command is the Super key, Option the Alt key.
constexpr MacKey macKeys[] = {
    {0, XK_a, 0},
    {1, XK_s, 0},
    {2, XK_d, 0},
    {3, XK_f, 0},
    {4, XK_h, 0},
    {5, XK_g, 0},
    {6, XK_z, 0},
    {7, XK_x, 0},
    {8, XK_c, 0},
    {9, XK_v, 0},
    {11, XK_b, 0},
    {12, XK_q, 0},
    {13, XK_w, 0},
    {14, XK_e, 0},
    {15, XK_r, 0},
    {16, XK_y, 0},
    {17, XK_t, 0},
    {31, XK_o, 0},
    {32, XK_u, 0},
    {34, XK_i, 0},
    {35, XK_p, 0},
    {37, XK_l, 0},
    {38, XK_j, 0},
    {40, XK_k, 0},
    {45, XK_n, 0},
    {46, XK_m, 0},
    {30, XK_bracketright, 0},
    {33, XK_bracketleft, 0},
    {36, XK_Return, 0},
    {48, XK_Tab, 0},
    {49, XK_space, 0},
    {51, XK_BackSpace, 0},
    {53, XK_Escape, 0},
    {115, XK_Home, 0},
    {119, XK_End, 0},
    {116, XK_Prior, 0},
    {121, XK_Next, 0},
    {117, XK_Delete, 0},
    {123, XK_Left, 0},
    {124, XK_Right, 0},
    {125, XK_Down, 0},
    {126, XK_Up, 0},
    {122, XK_F1, 0},
    {120, XK_F2, 0},
    {99, XK_F3, 0},
    {118, XK_F4, 0},
    {96, XK_F5, 0},
    {97, XK_F6, 0},
    {98, XK_F7, 0},
    {100, XK_F8, 0},
    {101, XK_F9, 0},
    {109, XK_F10, 0},
    {103, XK_F11, 0},
    {111, XK_F12, 0},
    {105, XK_F13, 0},
    {107, XK_F14, 0},
    {113, XK_F15, 0},
    {106, XK_F16, 0},
    {64, XK_F17, 0},
    {79, XK_F18, 0},
    {80, XK_F19, 0},
    {90, XK_F20, 0},
    {56, XK_Shift_L, Flags::shift | 0x2},
    {60, XK_Shift_R, Flags::shift | 0x4},
    {59, XK_Control_L, Flags::control | 0x1},
    {62, XK_Control_R, Flags::control | 0x2000},
    {58, XK_Alt_L, Flags::option | 0x20},
    {61, XK_Alt_R, Flags::option | 0x40},
    {55, XK_Super_L, Flags::command | Flags::leftCommandDevice},
    {54, XK_Super_R, Flags::command | Flags::rightCommandDevice},
    {57, XK_Caps_Lock, alphaShift},
};

const MacKey* byKeysym(KeySym keysym) {
    for (const auto& key : macKeys)
        if (key.keysym == keysym) return &key;
    return nullptr;
}

const MacKey* byKeyCode(std::uint16_t keyCode) {
    for (const auto& key : macKeys)
        if (key.keyCode == keyCode) return &key;
    return nullptr;
}

// The Mac flags a core modifier mask stands for.
std::uint64_t macFlags(unsigned state) {
    std::uint64_t flags = 0;
    if (state & ShiftMask) flags |= Flags::shift;
    if (state & ControlMask) flags |= Flags::control;
    if (state & Mod1Mask) flags |= Flags::option;
    if (state & Mod4Mask) flags |= Flags::command;
    if (state & LockMask) flags |= alphaShift;
    return flags;
}

unsigned xModifiers(std::uint64_t flags) {
    unsigned mask = 0;
    if (flags & Flags::shift) mask |= ShiftMask;
    if (flags & Flags::control) mask |= ControlMask;
    if (flags & Flags::option) mask |= Mod1Mask;
    if (flags & Flags::command) mask |= Mod4Mask;
    return mask;
}

// Mac button numbers (0 left, 1 right, 2 middle, 3 back, 4 forward) and the X buttons (1 left,
// 2 middle, 3 right, 4 to 7 the wheel, 8 back, 9 forward).
unsigned xButton(std::int64_t macButton) {
    switch (macButton) {
        case 0:
            return 1;
        case 1:
            return 3;
        case 2:
            return 2;
        case 3:
            return 8;
        case 4:
            return 9;
        default:
            return macButton > 4 && macButton < 250 ? static_cast<unsigned>(macButton + 5) : 0;
    }
}

std::int64_t macButton(unsigned button) {
    switch (button) {
        case 1:
            return 0;
        case 3:
            return 1;
        case 2:
            return 2;
        case 8:
            return 3;
        case 9:
            return 4;
        default:
            return static_cast<std::int64_t>(button) - 5;
    }
}

// The states of the lock keys a grab must also cover, or Caps Lock or Num Lock on would let
// the key slip past it.
constexpr std::array<unsigned, 4> lockVariants{0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class Observation final : public InputObservation {
public:
    explicit Observation(std::function<void()> end) : end_(std::move(end)) {}
    ~Observation() override { end_(); }

private:
    std::function<void()> end_;
};

}  // namespace

struct X11InputEventSystem::Worker : std::enable_shared_from_this<Worker> {
    struct Answer {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        std::optional<InputEvent> result;
    };
    struct Tap {
        std::uint64_t mask = 0;
        TapCallback callback;
        InputGrabs grabs;
        std::shared_ptr<bool> alive;                            // main thread: false once the tap is dropped
        std::map<std::size_t, std::set<unsigned>> grabbedKeys;  // each key grab's X key codes taken
        std::set<unsigned> keycodes;                            // every grabbed key, X key codes
        std::set<unsigned> buttons;                             // grabbed buttons, X buttons
        std::set<std::string> refused;                          // features that have none of theirs
        bool locked = false;
    };
    struct Raw {
        Time time;
        unsigned detail;
        bool press;
        bool ours;
    };

    DispatchQueue& main;
    std::unique_ptr<XEventThread> thread;  // made by open(), ended first
    XConnection* connection = nullptr;     // the thread's, once opened; none once lost
    Display* display = nullptr;
    Window root = 0;
    int xiOpcode = 0;
    int xkbEventBase = 0;
    Atom activeWindowAtom = 0;
    Atom pidAtom = 0;
    int xtestKeyboard = -1;

    std::mutex mutex;  // guards what the main thread reads or hands over
    bool stopping = false;
    std::optional<RunningApplication> frontmost;
    std::map<std::uint16_t, unsigned> keycodes;  // virtual key code -> X key code
    std::uint64_t nextObserver = 0;
    // Each handler is held here alone, so that a report already on its way to the main queue
    // finds it gone once its observation was dropped there.
    template <class Handler>
    using Observers = std::map<std::uint64_t, std::shared_ptr<Handler>>;
    Observers<std::function<void(const RunningApplication&)>> activationObservers;
    Observers<std::function<void()>> sourceObservers;
    Observers<std::function<void(const TypedOn&)>> typingObservers;
    std::map<int, std::string> deviceNodes;  // the worker's: X input device -> kernel device
    Observers<std::function<void()>> deviceObservers;
    std::atomic<bool> tapEnabled{true};

    // The worker thread's own.
    std::optional<Tap> tap;
    std::deque<Raw> raws;
    std::deque<std::pair<unsigned, bool>> posted;  // what we sent through XTest, not yet seen back
    std::set<unsigned> postedModifiers;            // modifier keys we hold down for a posted key
    std::set<unsigned> pressed;                    // grabbed keys down, to tell repeats
    std::set<unsigned> postedDown;                 // keys down because we pressed them
    // Grabbed modifiers whose press the tap dropped: the keyboard is given back at once, so
    // their release is heard through the raw events.
    std::set<unsigned> releasedOutside;
    std::set<unsigned> toldReleases;
    // A modifier the tap took whose press keeps the keyboard with us until the next key.
    std::optional<unsigned> heldModifier;
    bool superLeft = false;
    bool superRight = false;
    bool rightCommandRemoved = false;  // the keyboards' right Command key has no modifier now

    explicit Worker(DispatchQueue& queue) : main(queue) {}
    ~Worker() { thread.reset(); }

    // Hands the command to the thread; nothing runs once the system stopped or its server went.
    void run(std::function<void()> command) {
        if (isStopping()) return;
        thread->post([this, command = std::move(command)](XConnection* x) {
            if (x && !isStopping()) command();
        });
    }

    // Whatever we still hold goes with us; the server drops the rest with the connection. A tap
    // waiting for its answer on the main thread stops waiting.
    void stop() {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            stopping = true;
        }
        thread->run([this](XConnection* x) {
            if (x) releaseTap();
        });
    }

    void notify(const std::shared_ptr<std::function<void()>>& handler) {
        main.async([weak = std::weak_ptr(handler)] {
            if (const auto alive = weak.lock()) (*alive)();
        });
    }

    bool isStopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void loadKeycodes() {
        std::map<std::uint16_t, unsigned> found;
        for (const auto& key : macKeys)
            if (const KeyCode code = XKeysymToKeycode(display, key.keysym); code != 0) found[key.keyCode] = code;
        std::lock_guard lock(mutex);
        keycodes = std::move(found);
    }

    void findXTestKeyboard() {
        xtestKeyboard = -1;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        for (int index = 0; devices && index < count; ++index) {
            const std::string name = devices[index].name ? devices[index].name : "";
            if (devices[index].use == XISlaveKeyboard && name.ends_with("XTEST keyboard") &&
                devices[index].attachment == XIAllMasterDevices + 1)
                xtestKeyboard = devices[index].deviceid;
        }
        // The core keyboard's own XTEST device, whatever the master's id.
        for (int index = 0; devices && index < count && xtestKeyboard < 0; ++index) {
            const std::string name = devices[index].name ? devices[index].name : "";
            if (devices[index].use == XISlaveKeyboard && name == "Virtual core XTEST keyboard")
                xtestKeyboard = devices[index].deviceid;
        }
        if (devices) XIFreeDeviceInfo(devices);
    }

    bool opened(XConnection& x) {
        Display* d = x.display();
        connection = &x;
        display = d;
        root = DefaultRootWindow(d);
        int event = 0, error = 0, major = 2, minor = 2;
        if (!XQueryExtension(d, "XInputExtension", &xiOpcode, &event, &error)) return false;
        if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) return false;
        int xtestMajor = 0, xtestMinor = 0;
        if (!XTestQueryExtension(d, &event, &error, &xtestMajor, &xtestMinor)) return false;
        int xkbOpcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
        if (!XkbQueryExtension(d, &xkbOpcode, &xkbEventBase, &xkbError, &xkbMajor, &xkbMinor)) return false;
        activeWindowAtom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        pidAtom = XInternAtom(d, "_NET_WM_PID", False);
        findXTestKeyboard();
        loadKeycodes();

        // Raw key events once each, from the master keyboard (they still name the physical device
        // as their source: selected for every device, each would come twice); device changes from
        // every device.
        unsigned char rawBits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(rawBits, XI_RawKeyPress);
        XISetMask(rawBits, XI_RawKeyRelease);
        unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(hierarchyBits, XI_HierarchyChanged);
        XIEventMask masks[2] = {{XIAllMasterDevices, static_cast<int>(sizeof rawBits), rawBits},
                                {XIAllDevices, static_cast<int>(sizeof hierarchyBits), hierarchyBits}};
        const bool selected = x.call([&](Display* display) {
            XISelectEvents(display, root, masks, 2);
            XSelectInput(display, root, PropertyChangeMask);
            XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
            XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                            XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
            // The server repeats a held key as a release and a press each time; this client is sent
            // the presses alone, so a key is held until its real release (the lockout's held
            // Escape) and its repeats are known as repeats.
            Bool detectable = False;
            XkbSetDetectableAutoRepeat(display, True, &detectable);
        });
        if (!selected) return false;
        refreshFrontmost(false);
        return true;
    }

    void event(XEvent& event) {
        if (!isStopping()) handle(event);
    }

    // The tap's grabs went with the server; nothing is asked of it any more.
    void lost() {
        releaseTap();
        connection = nullptr;
        display = nullptr;
    }

    // --- the tap ---------------------------------------------------------------------------

    void installTap(Tap newTap) {
        releaseTap(newTap.grabs.rightCommandWithoutCommand);
        tap = std::move(newTap);
        if (tap->grabs.rightCommandWithoutCommand) removeRightCommandModifier();
        const auto typing = typingCodes();
        std::set<std::string> failed;
        for (std::size_t index = 0; index < tap->grabs.grabs.size(); ++index) {
            const auto& grab = tap->grabs.grabs[index];
            if (failed.contains(grab.feature)) continue;
            bool ok = true;
            if (grab.kind == InputGrab::Kind::key) {
                // A key no keyboard has: nothing to take.
                for (const unsigned code : codesOf(typing, grab.keyCode)) {
                    ok = grabKey(grab, code);
                    if (!ok) break;
                    tap->grabbedKeys[index].insert(code);
                }
            } else {
                const unsigned button = xButton(grab.mouseButtonNumber);
                if (button == 0) continue;
                ok = connection->call([&](Display* d) {
                    XGrabButton(d, button, AnyModifier, root, False, ButtonPressMask | ButtonReleaseMask, GrabModeSync,
                                GrabModeAsync, None, None);
                });
                if (ok) tap->buttons.insert(button);
            }
            // Another client holds it (BadAccess), or the server is gone: the feature cannot
            // have it.
            if (!ok) failed.insert(grab.feature);
        }
        // A feature has all its keys or none: what the server did take for a refused one is
        // let go again, and the refusal is told once.
        for (const auto& feature : failed) refuseFeature(feature);
        collectGrabbedKeys();
    }

    // Every X key code that types each keysym (unshifted, in the first group) on some keyboard of
    // the server: each keyboard has a keymap of its own, and a remapped one types a key on
    // another key than the rest.
    std::map<KeySym, std::set<unsigned>> typingCodes() {
        std::map<KeySym, std::set<unsigned>> typing;
        std::vector<int> keyboards;
        connection->call([&](Display* d) {
            int count = 0;
            XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
            for (int index = 0; devices && index < count; ++index)
                if ((devices[index].use == XISlaveKeyboard || devices[index].use == XIMasterKeyboard) &&
                    devices[index].enabled)
                    keyboards.push_back(devices[index].deviceid);
            if (devices) XIFreeDeviceInfo(devices);
        });
        for (const int keyboard : keyboards) {
            XkbDescPtr keymap = nullptr;
            connection->call(
                [&](Display* d) { keymap = XkbGetMap(d, XkbKeySymsMask, static_cast<unsigned>(keyboard)); });
            if (!keymap || !keymap->map) continue;
            for (unsigned key = keymap->min_key_code; key <= keymap->max_key_code; ++key)
                if (XkbKeyNumSyms(keymap, key) > 0) typing[XkbKeySym(keymap, key, 0)].insert(key);
            XkbFreeKeyboard(keymap, 0, True);
        }
        return typing;
    }

    static std::set<unsigned> codesOf(const std::map<KeySym, std::set<unsigned>>& typing, std::uint16_t keyCode) {
        const MacKey* key = byKeyCode(keyCode);
        if (!key) return {};
        const auto found = typing.find(key->keysym);
        return found == typing.end() ? std::set<unsigned>{} : found->second;
    }

    bool grabKey(const InputGrab& grab, unsigned code) {
        return connection->call([&](Display* d) {
            if (grab.anyModifiers) {
                XGrabKey(d, static_cast<int>(code), AnyModifier, root, False, GrabModeAsync, GrabModeSync);
                return;
            }
            for (const auto variant : lockVariants)
                XGrabKey(d, static_cast<int>(code), xModifiers(grab.flags) | variant, root, False, GrabModeAsync,
                         GrabModeSync);
        });
    }

    void ungrabKey(const InputGrab& grab, unsigned code) {
        connection->call([&](Display* d) {
            if (grab.anyModifiers) {
                XUngrabKey(d, static_cast<int>(code), AnyModifier, root);
                return;
            }
            for (const auto variant : lockVariants)
                XUngrabKey(d, static_cast<int>(code), xModifiers(grab.flags) | variant, root);
        });
    }

    void undoGrab(std::size_t index) {
        const auto& grab = tap->grabs.grabs[index];
        if (grab.kind == InputGrab::Kind::key) {
            if (const auto found = tap->grabbedKeys.find(index); found != tap->grabbedKeys.end()) {
                for (const unsigned code : found->second) ungrabKey(grab, code);
                tap->grabbedKeys.erase(found);
            }
        } else if (const unsigned button = xButton(grab.mouseButtonNumber); button != 0) {
            connection->call([&](Display* d) { XUngrabButton(d, button, AnyModifier, root); });
            tap->buttons.erase(button);
        }
    }

    // Lets go of every key and button of the feature and tells it once.
    void refuseFeature(const std::string& feature) {
        for (std::size_t index = 0; index < tap->grabs.grabs.size(); ++index)
            if (tap->grabs.grabs[index].feature == feature) undoGrab(index);
        if (tap->refused.insert(feature).second) refuse(feature);
    }

    void collectGrabbedKeys() {
        tap->keycodes.clear();
        for (const auto& [index, codes] : tap->grabbedKeys) tap->keycodes.insert(codes.begin(), codes.end());
    }

    // The keymaps changed (a keyboard came, a remapping, the layouts): each key grab follows its
    // key to whichever codes type it now.
    void followGrabbedKeys() {
        if (!tap) return;
        const bool keys = std::any_of(tap->grabs.grabs.begin(), tap->grabs.grabs.end(),
                                      [](const InputGrab& grab) { return grab.kind == InputGrab::Kind::key; });
        if (!keys) return;
        const auto typing = typingCodes();
        for (std::size_t index = 0; index < tap->grabs.grabs.size(); ++index) {
            const auto& grab = tap->grabs.grabs[index];
            if (grab.kind != InputGrab::Kind::key || tap->refused.contains(grab.feature)) continue;
            const auto wanted = codesOf(typing, grab.keyCode);
            auto& taken = tap->grabbedKeys[index];
            for (auto code = taken.begin(); code != taken.end();) {
                if (wanted.contains(*code)) {
                    ++code;
                    continue;
                }
                ungrabKey(grab, *code);
                code = taken.erase(code);
            }
            bool ok = true;
            for (const unsigned code : wanted) {
                if (taken.contains(code)) continue;
                ok = grabKey(grab, code);
                if (!ok) break;
                taken.insert(code);
            }
            if (!ok) refuseFeature(grab.feature);
        }
        collectGrabbedKeys();
    }

    void refuse(const std::string& feature) {
        if (!tap || !tap->grabs.refused) return;
        main.async([alive = tap->alive, refused = tap->grabs.refused, feature] {
            if (*alive) refused(feature);
        });
    }

    // The tap's right Command key types no Command on any keyboard, those that arrived since
    // included; a keyboard that refuses is the language key's refusal.
    void removeRightCommandModifier() {
        rightCommandRemoved = true;
        if (setRightCommandModifierRemoved(connection, true)) return;
        for (const auto& grab : tap->grabs.grabs)
            if (grab.kind == InputGrab::Kind::key && grab.keyCode == 54) return refuse(grab.feature);
    }

    void releaseTap(bool keepRightCommandRemoved = false) {
        if (rightCommandRemoved && !keepRightCommandRemoved) {
            setRightCommandModifierRemoved(connection, false);
            rightCommandRemoved = false;
        }
        if (!tap) return;
        for (std::size_t index = 0; index < tap->grabs.grabs.size(); ++index) undoGrab(index);
        if (tap->locked) connection->call([](Display* d) { XUngrabKeyboard(d, CurrentTime); });
        connection->call([](Display* d) {
            XAllowEvents(d, AsyncKeyboard, CurrentTime);
            XAllowEvents(d, AsyncPointer, CurrentTime);
        });
        tap.reset();
        heldModifier.reset();
        pressed.clear();
        releasedOutside.clear();
        toldReleases.clear();
    }

    void lockKeyboard(bool locked) {
        if (!tap || tap->locked == locked) return;
        // The lock takes the keyboard as it is: nothing waits for a held modifier's next key.
        if (heldModifier) {
            heldModifier.reset();
            connection->call([](Display* d) { XAllowEvents(d, AsyncKeyboard, CurrentTime); });
        }
        if (!locked) {
            connection->call([](Display* d) { XUngrabKeyboard(d, CurrentTime); });
            tap->locked = false;
            return;
        }
        // A window manager holds the keyboard for a moment now and then (a menu, a drag): a few
        // tries get past that, a lasting grab of another client does not.
        int status = AlreadyGrabbed;
        for (int attempt = 0; attempt < 20 && status != GrabSuccess && !isStopping(); ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            connection->call(
                [&](Display* d) { status = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime); });
        }
        tap->locked = status == GrabSuccess;
        if (!tap->locked) refuse(tap->grabs.keyboardLockFeature);
    }

    bool wants(InputEventType type) const {
        return tap && tapEnabled.load() && (tap->mask & (1ULL << static_cast<std::uint32_t>(type))) != 0;
    }

    // Hands the event to the tap on the main thread and waits for its answer, at most a second.
    std::optional<InputEvent> ask(InputEventType type, const InputEvent& event, InputEventOrigin origin) {
        auto answer = std::make_shared<Answer>();
        main.async([answer, alive = tap->alive, callback = tap->callback, type, event, origin] {
            std::optional<InputEvent> result = event;
            if (*alive) result = callback(type, event, origin);
            std::lock_guard lock(answer->mutex);
            answer->result = std::move(result);
            answer->answered = true;
            answer->done.notify_all();
        });
        std::unique_lock lock(answer->mutex);
        const auto deadline = std::chrono::steady_clock::now() + answerLimit;
        while (!answer->answered && !isStopping() && std::chrono::steady_clock::now() < deadline)
            answer->done.wait_for(lock, std::chrono::milliseconds(50));
        if (!answer->answered) return event;
        return answer->result;
    }

    // Tells the tap without waiting: the event has reached the applications already.
    void tell(InputEventType type, const InputEvent& event, InputEventOrigin origin) {
        main.async([alive = tap->alive, callback = tap->callback, type, event, origin] {
            if (*alive) callback(type, event, origin);
        });
    }

    InputEventOrigin originOf(Time time, unsigned detail, bool press) {
        for (auto raw = raws.begin(); raw != raws.end(); ++raw) {
            if (raw->detail != detail || raw->press != press || raw->time != time) continue;
            const bool ours = raw->ours;
            raws.erase(raws.begin(), raw + 1);
            return ours ? InputEventOrigin::thisProcess : InputEventOrigin::elsewhere;
        }
        return InputEventOrigin::elsewhere;
    }

    std::uint64_t deviceBits() const {
        std::uint64_t bits = 0;
        if (superLeft) bits |= Flags::leftCommandDevice;
        if (superRight) bits |= Flags::rightCommandDevice;
        return bits;
    }

    InputEvent keyEvent(unsigned keycode, unsigned state, bool press, InputEventType& type) {
        const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
        InputEvent event;
        event.flags = macFlags(state) | deviceBits();
        if (const MacKey* key = byKeysym(keysym)) {
            event.keyCode = key->keyCode;
            if (key->modifierFlag != 0) {
                type = InputEventType::flagsChanged;
                // A flags change carries the flags after it.
                const std::uint64_t generic = key->modifierFlag & ~(0x7FULL | 0x2000ULL);
                if (press)
                    event.flags |= key->modifierFlag;
                else
                    event.flags &= ~((key->modifierFlag & (0x7FULL | 0x2000ULL)) | generic);
                if (!press && key->keyCode == 54 && superLeft) event.flags |= Flags::command;
                if (!press && key->keyCode == 55 && superRight) event.flags |= Flags::command;
                event.type = type;
                return event;
            }
        } else if (keysym >= 0x1008FF00 && keysym <= 0x1008FFFF) {
            // Volume, brightness and media keys: the auxiliary control buttons.
            type = InputEventType::systemDefined;
            event.type = type;
            event.subtype = auxiliaryControlButtonsSubtype;
            return event;
        } else {
            event.keyCode = 0xFFFF;  // a key the runtime has no name for
        }
        type = press ? InputEventType::keyDown : InputEventType::keyUp;
        event.type = type;
        return event;
    }

    void handleKey(const XKeyEvent& key) {
        const bool press = key.type == KeyPress;
        if (heldModifier && tap && !tap->locked) return decideHeldModifier(key, press);
        // A new press makes any release still expected from an earlier one stale.
        if (press) toldReleases.erase(key.keycode);
        if (!press && toldReleases.erase(key.keycode) > 0) return;
        InputEventOrigin origin = originOf(key.time, key.keycode, press);
        // The server repeats a held key without a device event of its own: a repeat is whoever's
        // press began it. A key of ours held past the repeat delay (the tap slow to answer) would
        // otherwise come back as another program's.
        if (press && pressed.contains(key.keycode) && postedDown.contains(key.keycode))
            origin = InputEventOrigin::thisProcess;
        // Which Command key is down is known from the raw events, which the server does not send
        // for every key it hands us (the locked keyboard's): the key itself says it too.
        const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(key.keycode), 0, 0);
        if (keysym == XK_Super_L) superLeft = press;
        if (keysym == XK_Super_R) superRight = press;
        InputEventType type = InputEventType::keyDown;
        InputEvent event = keyEvent(key.keycode, key.state, press, type);
        if (press) {
            event.autorepeat = pressed.contains(key.keycode) ? 1 : 0;
            pressed.insert(key.keycode);
        } else {
            pressed.erase(key.keycode);
        }
        if (!tap) return;
        const bool frozen = press && !tap->locked;
        if (!wants(type)) {
            if (frozen) connection->call([](Display* d) { XAllowEvents(d, ReplayKeyboard, CurrentTime); });
            return;
        }
        const auto answer = ask(type, event, origin);
        if (!tap) return;
        if (tap->locked) return;  // everything came to us and stays with us
        if (!frozen) return;
        if (answer) {
            // Passed, changed or not: the application gets the key as it was typed.
            connection->call([](Display* d) { XAllowEvents(d, ReplayKeyboard, CurrentTime); });
            return;
        }
        if (type != InputEventType::flagsChanged) {
            connection->call([](Display* d) { XAllowEvents(d, AsyncKeyboard, CurrentTime); });
            return;
        }
        // A modifier the tap took: the keyboard stays with us, frozen, until its next key, which
        // decides (decideHeldModifier). Its release is told the tap once, from the raw events or
        // from that key.
        pressed.erase(key.keycode);
        releasedOutside.insert(key.keycode);
        heldModifier = key.keycode;
        connection->call([](Display* d) { XAllowEvents(d, SyncKeyboard, CurrentTime); });
    }

    // The next key after a modifier the tap took. Its own release, alone, stays with us as its
    // press did: the application never sees half of a key (a lone release of Right Super is a
    // key of its own to some). Any other key was typed with the modifier for the application:
    // it gets that key as it was typed, and the rest of the keyboard, the modifier's release
    // included. The modifier repeating changes nothing.
    void decideHeldModifier(const XKeyEvent& key, bool press) {
        const unsigned held = *heldModifier;
        if (key.keycode == held && press) {
            connection->call([](Display* d) { XAllowEvents(d, SyncKeyboard, CurrentTime); });
            return;
        }
        heldModifier.reset();
        if (key.keycode == held) {
            // The key's own grab ends with it. Let go of it outright: held frozen over its
            // release, the server keeps the keyboard with us. Nothing more is allowed after: a key
            // already waiting may have frozen the keyboard anew, for the tap to decide.
            connection->call([](Display* d) { XUngrabKeyboard(d, CurrentTime); });
            // A key the server held back while the keyboard was frozen has no raw event: its
            // release is told the tap here, once.
            toldReleases.erase(held);
            if (releasedOutside.erase(held) == 0 || !wants(InputEventType::flagsChanged)) return;
            InputEventType type = InputEventType::flagsChanged;
            const InputEvent event = keyEvent(held, key.state, false, type);
            tell(type, event, originOf(key.time, held, false));
            return;
        }
        connection->call([](Display* d) { XAllowEvents(d, ReplayKeyboard, CurrentTime); });
    }

    void handleButton(const XButtonEvent& button) {
        if (!tap) return;
        const bool press = button.type == ButtonPress;
        InputEvent event;
        event.type = press ? InputEventType::otherMouseDown : InputEventType::otherMouseUp;
        event.mouseButtonNumber = macButton(button.button);
        event.flags = macFlags(button.state) | deviceBits();
        if (!wants(event.type)) {
            if (press) connection->call([](Display* d) { XAllowEvents(d, ReplayPointer, CurrentTime); });
            return;
        }
        const auto answer = ask(event.type, event, InputEventOrigin::elsewhere);
        if (!tap || !press) return;
        connection->call([&](Display* d) { XAllowEvents(d, answer ? ReplayPointer : AsyncPointer, CurrentTime); });
    }

    void handleRaw(const XIRawEvent& raw) {
        if (raw.evtype == XI_RawKeyPress || raw.evtype == XI_RawKeyRelease) {
            const bool press = raw.evtype == XI_RawKeyPress;
            const auto detail = static_cast<unsigned>(raw.detail);
            bool ours = false;
            if (raw.sourceid == xtestKeyboard && !posted.empty() && posted.front() == std::make_pair(detail, press)) {
                ours = true;
                posted.pop_front();
            }
            raws.push_back(Raw{raw.time, detail, press, ours});
            if (press && ours)
                postedDown.insert(detail);
            else
                postedDown.erase(detail);
            // A grabbed key handed on to the application is released there, not to us: its next
            // press is no repeat.
            if (!press) pressed.erase(detail);
            while (raws.size() > 256) raws.pop_front();
            const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(detail), 0, 0);
            if (keysym == XK_Super_L) superLeft = press;
            if (keysym == XK_Super_R) superRight = press;
            bool watched = false;
            {
                std::lock_guard lock(mutex);
                watched = !typingObservers.empty();
            }
            if (press && !ours && watched) {
                // Read before the lock: the device's node is a round trip to the server.
                const std::string node = deviceNodeOf(raw.sourceid);
                std::lock_guard lock(mutex);
                const TypedOn typed{raw.sourceid, node};
                for (const auto& [id, handler] : typingObservers)
                    main.async([weak = std::weak_ptr(handler), typed] {
                        if (const auto alive = weak.lock()) (*alive)(typed);
                    });
            }
            // A modifier the tap did not take reaches the applications; the tap hears of it.
            const MacKey* key = byKeysym(keysym);
            const bool taken = tap && tap->keycodes.contains(detail);
            const bool releaseOfDropped = !press && releasedOutside.erase(detail) > 0;
            // A release that came while the keyboard waited for the tap's answer still reaches us
            // as well, once the keyboard goes on: it is told only once.
            if (releaseOfDropped) toldReleases.insert(detail);
            if (tap && !tap->locked && key && key->modifierFlag != 0 && (!taken || releaseOfDropped) &&
                wants(InputEventType::flagsChanged)) {
                InputEventType type = InputEventType::flagsChanged;
                unsigned state = 0;
                Window rootReturn = 0, child = 0;
                int x = 0, y = 0, wx = 0, wy = 0;
                XQueryPointer(display, root, &rootReturn, &child, &x, &y, &wx, &wy, &state);
                InputEvent event = keyEvent(detail, state, press, type);
                tell(type, event, ours ? InputEventOrigin::thisProcess : InputEventOrigin::elsewhere);
            }
        }
    }

    void handleGeneric(XGenericEventCookie& cookie) {
        if (cookie.extension != xiOpcode || !XGetEventData(display, &cookie)) return;
        if (cookie.evtype == XI_HierarchyChanged) {
            findXTestKeyboard();
            deviceNodes.clear();
            // A keyboard the server added after the tap began has its own keymap, with the
            // right Command key's modifier still on it.
            const int arrived = XISlaveAdded | XIMasterAdded | XIDeviceEnabled;
            if (rightCommandRemoved && tap && (static_cast<XIHierarchyEvent*>(cookie.data)->flags & arrived) != 0)
                removeRightCommandModifier();
            followGrabbedKeys();
            std::lock_guard lock(mutex);
            for (const auto& [id, handler] : deviceObservers) notify(handler);
        } else {
            handleRaw(*static_cast<XIRawEvent*>(cookie.data));
        }
        XFreeEventData(display, &cookie);
    }

    void handle(XEvent& event) {
        switch (event.type) {
            case KeyPress:
            case KeyRelease:
                handleKey(event.xkey);
                return;
            case ButtonPress:
            case ButtonRelease:
                handleButton(event.xbutton);
                return;
            case GenericEvent:
                handleGeneric(event.xcookie);
                return;
            case PropertyNotify:
                if (event.xproperty.atom == activeWindowAtom) refreshFrontmost(true);
                return;
            case MappingNotify:
                XRefreshKeyboardMapping(&event.xmapping);
                loadKeycodes();
                followGrabbedKeys();
                return;
            default:
                break;
        }
        if (event.type == xkbEventBase) {
            const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
            if (xkb->any.xkb_type == XkbStateNotify && (xkb->state.changed & XkbGroupStateMask) != 0) {
                std::lock_guard lock(mutex);
                for (const auto& [id, handler] : sourceObservers) notify(handler);
            } else if (xkb->any.xkb_type == XkbNewKeyboardNotify || xkb->any.xkb_type == XkbMapNotify) {
                XkbRefreshKeyboardMapping(const_cast<XkbMapNotifyEvent*>(&xkb->map));
                loadKeycodes();
                followGrabbedKeys();
            }
        }
    }

    // The kernel device behind an X input device, as its driver names it; cached until the
    // devices change.
    std::string deviceNodeOf(int device) {
        if (const auto known = deviceNodes.find(device); known != deviceNodes.end()) return known->second;
        std::string node;
        const Atom name = XInternAtom(display, "Device Node", True);
        if (name != None) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            connection->call([&](Display* d) {
                if (XIGetProperty(d, device, name, 0, 256, False, XA_STRING, &type, &format, &count, &after, &data) !=
                    Success)
                    data = nullptr;
            });
            if (data && type == XA_STRING && format == 8) node.assign(reinterpret_cast<const char*>(data), count);
            if (data) XFree(data);
        }
        deviceNodes[device] = node;
        return node;
    }

    // --- the frontmost application -----------------------------------------------------------

    std::optional<std::vector<unsigned char>> property(Window window, Atom name, Atom type) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<std::vector<unsigned char>> value;
        const bool ok = connection->call([&](Display* d) {
            XGetWindowProperty(d, window, name, 0, 1024, False, type, &actual, &format, &count, &after, &data);
        });
        if (ok && data && actual == type) {
            const std::size_t bytes =
                format == 32 ? count * sizeof(long) : count * static_cast<std::size_t>(format / 8);
            value.emplace(data, data + bytes);
        }
        if (data) XFree(data);
        return value;
    }

    void refreshFrontmost(bool announce) {
        std::optional<RunningApplication> application;
        const auto active = property(root, activeWindowAtom, XA_WINDOW);
        if (active && active->size() >= sizeof(long)) {
            const Window window = static_cast<Window>(*reinterpret_cast<const long*>(active->data()));
            if (window != 0) {
                RunningApplication found;
                if (const auto wmClass = property(window, XA_WM_CLASS, XA_STRING)) {
                    const std::string text(wmClass->begin(), wmClass->end());
                    const auto split = text.find('\0');
                    if (split != std::string::npos) {
                        std::string className = text.substr(split + 1);
                        className = className.substr(0, className.find('\0'));
                        if (!className.empty()) found.bundleIdentifier = className;
                    }
                }
                if (const auto pid = property(window, pidAtom, XA_CARDINAL); pid && pid->size() >= sizeof(long))
                    found.processIdentifier = static_cast<std::int32_t>(*reinterpret_cast<const long*>(pid->data()));
                application = found;
            }
        }
        std::lock_guard lock(mutex);
        const bool changed = application != frontmost;
        frontmost = application;
        if (announce && changed && application) {
            for (const auto& [id, handler] : activationObservers)
                main.async([weak = std::weak_ptr(handler), application = *application] {
                    if (const auto alive = weak.lock()) (*alive)(application);
                });
        }
    }

    // --- posting -------------------------------------------------------------------------------

    void fake(unsigned keycode, bool press) {
        posted.emplace_back(keycode, press);
        while (posted.size() > 64) posted.pop_front();
        connection->call([&](Display* d) { XTestFakeKeyEvent(d, keycode, press ? True : False, CurrentTime); });
    }

    unsigned keycodeOf(std::uint16_t keyCode) {
        std::lock_guard lock(mutex);
        const auto found = keycodes.find(keyCode);
        return found == keycodes.end() ? 0 : found->second;
    }

    void postKey(const InputEvent& event) {
        const unsigned code = keycodeOf(static_cast<std::uint16_t>(event.keyCode));
        if (code == 0) return;
        if (event.type == InputEventType::flagsChanged) {
            const MacKey* key = byKeyCode(static_cast<std::uint16_t>(event.keyCode));
            const std::uint64_t generic = key ? key->modifierFlag & ~(0x7FULL | 0x2000ULL) : 0;
            fake(code, (event.flags & generic) != 0);
            return;
        }
        if (event.type == InputEventType::keyDown) {
            // The modifiers the flags name, held down around the key, in the order a person would.
            for (const std::uint16_t modifier : {59, 58, 56, 55}) {
                const MacKey* key = byKeyCode(modifier);
                const unsigned modifierCode = keycodeOf(modifier);
                if (!key || modifierCode == 0) continue;
                if ((event.flags & key->modifierFlag & ~(0x7FULL | 0x2000ULL)) == 0) continue;
                if (postedModifiers.insert(modifierCode).second) fake(modifierCode, true);
            }
            fake(code, true);
            return;
        }
        fake(code, false);
        for (const unsigned modifierCode : postedModifiers) fake(modifierCode, false);
        postedModifiers.clear();
    }
};

std::unique_ptr<X11InputEventSystem> X11InputEventSystem::open(const std::string& display, DispatchQueue& mainQueue) {
    auto worker = std::make_shared<Worker>(mainQueue);
    Worker* raw = worker.get();
    worker->thread = std::make_unique<XEventThread>(
        display, "com.quillmar.x-input-events",
        XEventHandlers{.opened = [raw](XConnection& x) { return raw->opened(x); },
                       .event = [raw](XConnection&, XEvent& event) { raw->event(event); },
                       .lost = [raw] { raw->lost(); }},
        XEventThread::Reconnect::never);
    if (!worker->thread->run([](XConnection* x) { return x != nullptr; })) return nullptr;
    return std::unique_ptr<X11InputEventSystem>(new X11InputEventSystem(std::move(worker)));
}

X11InputEventSystem::X11InputEventSystem(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {}

X11InputEventSystem::~X11InputEventSystem() {
    worker_->stop();
}

namespace {

class X11Tap final : public InputEventTap {
public:
    X11Tap(std::shared_ptr<X11InputEventSystem::Worker> worker, std::shared_ptr<bool> alive)
        : worker_(std::move(worker)), alive_(std::move(alive)) {}
    ~X11Tap() override {
        *alive_ = false;
        worker_->tapEnabled = true;
        worker_->run([worker = worker_.get()] { worker->releaseTap(); });
    }
    void setEnabled(bool enabled) override { worker_->tapEnabled = enabled; }
    bool isEnabled() const override { return worker_->tapEnabled.load(); }
    bool setKeyboardLocked(bool locked) override {
        worker_->run([worker = worker_.get(), locked] { worker->lockKeyboard(locked); });
        return true;
    }

private:
    std::shared_ptr<X11InputEventSystem::Worker> worker_;
    std::shared_ptr<bool> alive_;
};

}  // namespace

std::unique_ptr<InputEventTap> X11InputEventSystem::createTap(std::uint64_t mask, TapCallback callback,
                                                              InputGrabs grabs) {
    if (!callback) return nullptr;
    auto alive = std::make_shared<bool>(true);
    Worker::Tap tap;
    tap.mask = mask;
    tap.callback = std::move(callback);
    tap.grabs = std::move(grabs);
    tap.alive = alive;
    worker_->tapEnabled = true;
    worker_->run([worker = worker_.get(), tap = std::move(tap)]() mutable { worker->installTap(std::move(tap)); });
    return std::make_unique<X11Tap>(worker_, std::move(alive));
}

bool X11InputEventSystem::post(const InputEvent& event) {
    if (event.type != InputEventType::keyDown && event.type != InputEventType::keyUp &&
        event.type != InputEventType::flagsChanged)
        return false;
    if (worker_->keycodeOf(static_cast<std::uint16_t>(event.keyCode)) == 0) return false;
    worker_->run([worker = worker_.get(), event] { worker->postKey(event); });
    return true;
}

bool X11InputEventSystem::flush(std::chrono::milliseconds limit) {
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool finished = false;
        bool connected = false;
    };
    auto done = std::make_shared<Done>();
    // Not through the worker's commands, which are dropped once it stopped or lost its server:
    // then the answer is no at once.
    worker_->thread->post([done](XConnection* x) {
        std::lock_guard lock(done->mutex);
        done->finished = true;
        done->connected = x != nullptr;
        done->changed.notify_all();
    });
    std::unique_lock lock(done->mutex);
    return done->changed.wait_for(lock, limit, [&] { return done->finished; }) && done->connected &&
           !worker_->isStopping();
}

std::optional<RunningApplication> X11InputEventSystem::frontmostApplication() {
    std::lock_guard lock(worker_->mutex);
    return worker_->frontmost;
}

namespace {

template <class Handler>
std::unique_ptr<InputObservation> observe(
    const std::shared_ptr<X11InputEventSystem::Worker>& worker,
    std::map<std::uint64_t, std::shared_ptr<Handler>> X11InputEventSystem::Worker::*map, Handler handler) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(worker->mutex);
        id = worker->nextObserver++;
        ((*worker).*map)[id] = std::make_shared<Handler>(std::move(handler));
    }
    return std::make_unique<Observation>([worker, map, id] {
        std::lock_guard lock(worker->mutex);
        ((*worker).*map).erase(id);
    });
}

}  // namespace

std::unique_ptr<InputObservation> X11InputEventSystem::observeApplicationActivation(
    std::function<void(const RunningApplication&)> handler) {
    return observe(worker_, &Worker::activationObservers, std::move(handler));
}

std::unique_ptr<InputObservation> X11InputEventSystem::observeSelectedInputSourceChange(std::function<void()> handler) {
    return observe(worker_, &Worker::sourceObservers, std::move(handler));
}

std::unique_ptr<InputObservation> X11InputEventSystem::observeTyping(std::function<void(const TypedOn&)> handler) {
    return observe(worker_, &Worker::typingObservers, std::move(handler));
}

std::unique_ptr<InputObservation> X11InputEventSystem::observeDevicesChanged(std::function<void()> handler) {
    return observe(worker_, &Worker::deviceObservers, std::move(handler));
}

}  // namespace quillmar::platform
