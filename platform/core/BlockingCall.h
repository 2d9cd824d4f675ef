#pragma once

#include <string_view>

namespace quillmar::platform {

// A wait on something outside the process (a disk's flush, a child process, the daemon's or the
// simulator's socket, the bus, the display server, a display's I2C line), announced by the
// primitive that makes it for as long as it lasts:
//
//     BlockingCall blocking{"fsync", path.native()};
//
// The Test build checks each one against the thread marked as the GUI thread and tells the hook
// of a wait entered there, naming the primitive and what it waited on, so a window that would
// freeze fails a test whichever part of the app made the wait. A wait inside another (a flush
// inside a round trip) is the outer one's, and is not told twice. Every other build compiles
// the checks out: a marker costs a call that does nothing.
class BlockingCall {
public:
    // `primitive` names the kind of wait ("fsync", "process wait"); `waitedOn` what it waits for
    // (a path, a program, a method). Both need only live as long as the constructor runs.
    explicit BlockingCall(std::string_view primitive, std::string_view waitedOn = {}) noexcept;
    ~BlockingCall();
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    // Told, on the waiting thread, of a wait entered on the GUI thread outside any other and
    // outside an allowance. One for the process; none by default, which tells nobody.
    using Hook = void (*)(std::string_view primitive, std::string_view waitedOn);
    // Returns the hook it replaces.
    static Hook setHook(Hook hook) noexcept;

    // While it lives, the thread that made it is the GUI thread: the app's main thread from its
    // start, a test's Qt main thread or the thread that stands for it.
    class GuiThread {
    public:
        GuiThread() noexcept;
        ~GuiThread();
        GuiThread(const GuiThread&) = delete;
        GuiThread& operator=(const GuiThread&) = delete;
    };
    static bool onGuiThread() noexcept;

    // While it lives, the thread that made it may wait without telling: a set-up that blocks on
    // purpose before the window is up, or a teardown after it is gone. `why` is for the reader.
    class Allowance {
    public:
        explicit Allowance(std::string_view why) noexcept;
        ~Allowance();
        Allowance(const Allowance&) = delete;
        Allowance& operator=(const Allowance&) = delete;
    };

    // Whether this build checks at all (the Test build does).
    static bool checked() noexcept;
};

}  // namespace quillmar::platform
