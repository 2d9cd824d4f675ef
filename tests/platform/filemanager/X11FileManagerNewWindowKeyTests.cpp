#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/filemanager/X11FileManagerNewWindowKey.h"
#include "platform/x11/XConnection.h"
#include "tests/support/Eventually.h"
#include "tests/support/XSessionDesk.h"

namespace quillmar::platform {
namespace {

using Kind = testing::XSessionDesk::Received::Kind;

// Whether some client holds Control+T on the root window: a probe's own grab of it is refused.
// The probe takes and lets go of the key with the server held, so that no other client ever
// finds it taken: a hook whose grab met the probe's would otherwise give the shortcut up.
class ShortcutProbe {
public:
    explicit ShortcutProbe(const std::string& display) : x_(XConnection::open(display)) {}
    bool heldElsewhere() {
        int error = 0;
        const KeyCode t = XKeysymToKeycode(x_->display(), XK_t);
        x_->call(
            [&](Display* d) {
                XGrabServer(d);
                XGrabKey(d, t, ControlMask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
                // Lets go of nothing when the grab was refused: only the probe's own is let go.
                XUngrabKey(d, t, ControlMask, DefaultRootWindow(d));
                XUngrabServer(d);
            },
            &error);
        return error == BadAccess;
    }
    // Until the answer is `held`; the limit only keeps a broken run from hanging.
    bool becomes(bool held) {
        return testing::eventually([&] { return heldElsewhere() == held; });
    }

private:
    std::unique_ptr<XConnection> x_;
};

TEST(X11FileManagerNewWindowKey, ControlTOpensAWindowOnlyWhileTheFileManagerIsActive) {
    testing::XSessionDesk desk("nemo");
    if (!desk.skipReason().empty()) GTEST_SKIP() << desk.skipReason();
    ASSERT_EQ(desk.failure(), "");
    ShortcutProbe probe(desk.display());
    std::mutex failuresMutex;
    std::vector<std::string> failures;  // told on the hook's thread
    const auto failuresSoFar = [&] {
        std::lock_guard lock(failuresMutex);
        return ::testing::PrintToString(failures);
    };
    X11FileManagerNewWindowKey hook(desk.display(), {"Nemo"});
    ASSERT_TRUE(hook.start([&](const std::string& text) {
        std::lock_guard lock(failuresMutex);
        failures.push_back(text);
    }));

    ASSERT_TRUE(desk.focusRecorder());
    ASSERT_TRUE(probe.becomes(true)) << "grabbed while the file manager is active; failures: " << failuresSoFar();
    ASSERT_TRUE(desk.typeKey(XK_t, {XK_Control_L}));
    const auto received = desk.settle();
    ASSERT_TRUE(received);
    bool sawN = false, sawT = false;
    for (const auto& event : *received) {
        if (event.isKey(Kind::keyPress, XK_n)) {
            sawN = true;
            EXPECT_NE(event.state & testing::XSessionDesk::controlMask, 0U) << "with Control still held";
        }
        if (event.isKey(Kind::keyPress, XK_t)) sawT = true;
    }
    EXPECT_TRUE(sawN) << "Control+N reached the file manager";
    EXPECT_FALSE(sawT) << "Control+T was taken";

    // Another program's window becomes active: the key is let go.
    auto other = XConnection::open(desk.display());
    ASSERT_TRUE(other);
    Window editor = 0;
    other->call([&](Display* d) {
        editor = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0xffffff);
        XClassHint hint{const_cast<char*>("gedit"), const_cast<char*>("Gedit")};
        XSetClassHint(d, editor, &hint);
        XMapRaised(d, editor);
    });
    // Until the window is mapped and takes the focus; a refused request only means not yet.
    testing::eventually(
        [&] {
            if (!probe.heldElsewhere()) return true;
            other->call([&](Display* d) { XSetInputFocus(d, editor, RevertToPointerRoot, CurrentTime); });
            return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(10));
    EXPECT_FALSE(probe.heldElsewhere()) << "not grabbed outside the file manager";

    hook.stop();
    EXPECT_FALSE(hook.running());
    EXPECT_TRUE(failures.empty());
}

TEST(X11FileManagerNewWindowKey, AnUnreachableDisplayDoesNotStart) {
    X11FileManagerNewWindowKey hook(":9999", {"nemo"});
    EXPECT_FALSE(hook.start({}));
    EXPECT_FALSE(hook.running());
}

}  // namespace
}  // namespace quillmar::platform
