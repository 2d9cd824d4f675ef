#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

struct _XDisplay;

namespace quillmar::testing {

class XvfbWindowManager;

// A desktop session of the test's own for input tests: Xvfb with openbox as its window manager,
// a private runtime folder, and a second client, the recorder, whose focused window records the
// key, button and wheel events that reach it. Keys, buttons and the wheel are injected through
// XTest, as a real keyboard's and mouse's would arrive. Everything stops when the object goes.
//
// Where Xvfb or openbox is not installed, `skipReason()` says so; where they are but the desk
// could not be set up, `failure()` says why. Either way nothing else may be called.
class XSessionDesk {
public:
    // One event as the recorder received it; keysyms are those of the unshifted level.
    struct Received {
        enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease };
        Kind kind = Kind::keyPress;
        std::uint64_t keysym = 0;  // keys only
        unsigned button = 0;       // buttons only (4 to 7 are the wheel)
        unsigned state = 0;        // the modifier and button mask at the event
        bool synthetic = false;    // sent with SendEvent rather than by the server's devices

        bool isKey(Kind k, std::uint64_t sym) const { return kind == k && keysym == sym; }
    };

    // Modifier masks of the core protocol, as `Received::state` carries them.
    static constexpr unsigned shiftMask = 1U << 0;
    static constexpr unsigned controlMask = 1U << 2;
    static constexpr unsigned mod1Mask = 1U << 3;  // Alt
    static constexpr unsigned mod4Mask = 1U << 6;  // Super

    explicit XSessionDesk(const std::string& recorderClass = "quillmar-recorder");
    ~XSessionDesk();
    XSessionDesk(const XSessionDesk&) = delete;
    XSessionDesk& operator=(const XSessionDesk&) = delete;

    const std::string& skipReason() const { return skipReason_; }
    const std::string& failure() const { return failure_; }
    bool ready() const { return skipReason_.empty() && failure_.empty(); }
    const std::string& display() const;
    const std::filesystem::path& runtimeFolder() const { return runtime_; }
    std::uint64_t recorderWindow() const { return window_; }

    // Gives the recorder the keyboard focus again and puts the pointer over it.
    bool focusRecorder();

    // XTest: keys by keysym (a keysym no key types gets a spare key first), with the modifier
    // keys given pressed around it; buttons by number. False when the server refused.
    bool keyDown(std::uint64_t keysym);
    bool keyUp(std::uint64_t keysym);
    // A key by its code, whatever it types on the keyboard it comes from (the XTEST keyboard).
    bool keyCodeDown(unsigned code);
    bool keyCodeUp(unsigned code);
    bool typeKey(std::uint64_t keysym, const std::vector<std::uint64_t>& modifiers = {});
    bool buttonDown(unsigned button);
    bool buttonUp(unsigned button);
    bool click(unsigned button);
    // One wheel notch: up, down, left or right as buttons 4, 5, 6, 7.
    bool wheel(unsigned button) { return click(button); }
    // The key code that types `keysym`, mapping it onto a spare key when none does; 0 when none.
    unsigned keycodeFor(std::uint64_t keysym);

    // Everything the recorder received since the last call.
    std::vector<Received> take();
    // Injects a sentinel key and button (F20, button 10) and returns what the recorder received
    // before both arrived: every event injected earlier has then been decided, delivered or
    // dropped. Absent when they did not arrive (something still holds the keyboard or pointer).
    // `meanwhile` runs between the looks, for a test that must drive a queue of its own while
    // the events it injected wait for an answer.
    std::optional<std::vector<Received>> settle(const std::function<void()>& meanwhile = {});

    // The server's key repeat for every keyboard: a held key repeats after `delayMs`, every
    // `intervalMs`, or not at all. False when refused.
    bool setKeyRepeat(bool on, unsigned delayMs = 40, unsigned intervalMs = 20);

    // Gives every keyboard of the session a keymap compiled by the server from these components,
    // as a desktop's keyboard settings would: the key codes ("evdev", or the older "xfree86"
    // set, with "+aliases(qwerty)") and the symbols with their layouts ("pc+us+de:2").
    // Keysyms given spare keys before are given them again when next asked. False when refused.
    bool loadKeymap(const std::string& keycodes, const std::string& symbols);

    // Another client of the session passively grabs this key (with these modifiers) on the root
    // window, as a desktop's shortcut daemon does; false when the server refused it.
    bool grabKeyElsewhere(std::uint64_t keysym, unsigned modifiers);
    // Whether no other client holds a grab of this key with any modifiers (a window manager
    // takes its shortcuts again on the new codes a while after the keymap changes).
    bool keyFree(unsigned code);
    // Whether some client holds the keyboard actively grabbed: the desk tries to take it and
    // lets it go at once.
    bool keyboardGrabbedElsewhere();

private:
    bool fake(const std::function<void(::_XDisplay*)>& requests);

    TempDir folder_;
    std::filesystem::path runtime_;
    std::unique_ptr<XvfbWindowManager> session_;
    ::_XDisplay* hands_ = nullptr;     // XTest injection and the desk's checks
    ::_XDisplay* recorder_ = nullptr;  // the recording client
    ::_XDisplay* other_ = nullptr;     // the client that grabs keys elsewhere
    std::uint64_t window_ = 0;
    std::string skipReason_;
    std::string failure_;
    std::vector<Received> pending_;
    std::map<std::uint64_t, unsigned> spareKeys_;
};

}  // namespace quillmar::testing
