/*
 * Checks on a private X display that the size a user gives a file manager's window is remembered
 * and applied to that file manager's next window, while other programs' windows stay as they are.
 * A second X client plays the user, and the object under test reports through callbacks. Those
 * callbacks store what they are told under a lock, and the test waits on that record before it
 * measures the windows itself. A separate test covers the size limits and a display that cannot be
 * reached.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/filemanager/X11FileManagerWindowSizes.h"
#include "tests/support/XSessionDesk.h"

namespace quillmar::platform {
namespace {

using Size = X11FileManagerWindowSizes::Size;

// What the memory told, as the test waits for it.
class Told {
public:
    void remembered(Size size) {
        std::lock_guard lock(mutex_);
        remembered_ = size;
        changed_.notify_all();
    }
    void resized(std::uint64_t window, Size size) {
        std::lock_guard lock(mutex_);
        resized_[window] = size;
        changed_.notify_all();
    }
    // Waits for the condition; the limit only keeps a broken run from hanging.
    template <class Condition>
    bool waitFor(Condition condition) {
        // The condition is run with the lock held and is checked before the first wait, so a
        // report that came earlier still counts. It must not call back into this object, since the
        // mutex is not recursive. False means the time ran out.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return condition(remembered_, resized_); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Size> remembered_;
    // Keyed by X window id and holding just the last size told, so a test can ask about one window
    // whatever happened to the others.
    std::map<std::uint64_t, Size> resized_;
};

// The user's side: a second client that resizes the file manager's window and opens another.
class FileManagerClient : public testing::XClient {
public:
    using XClient::XClient;
    // The same string serves as both parts of the window class, so a match on either part finds
    // the window.
    Window open(const char* windowClass, int width, int height) {
        return openWindow(windowClass, windowClass, width, height);
    }
    void resize(Window window, int width, int height) {
        XResizeWindow(display_, window, width, height);
        // Returns only once the server has handled the resize, so later requests from other
        // clients come after it.
        XSync(display_, False);
    }
    Size size(Window window) {
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        // Asks the server itself rather than the reports, so the test sees what any other client
        // would see.
        XGetGeometry(display_, window, &root, &x, &y, &width, &height, &border, &depth);
        return {static_cast<int>(width), static_cast<int>(height)};
    }
};

TEST(X11FileManagerWindowSizes, TheLastResizedSizeIsGivenToTheNextWindowOfTheFileManagerOnly) {
    testing::XSessionDesk desk("quillmar-test-files");
    if (!desk.skipReason().empty()) GTEST_SKIP() << desk.skipReason();
    ASSERT_EQ(desk.failure(), "");
    FileManagerClient user(desk.display());
    // Declared before the memory and so destroyed after it: the callbacks hold a reference to this
    // object.
    Told told;
    // Written with capitals while the windows carry small letters, so the match must ignore case.
    X11FileManagerWindowSizes memory(desk.display(), {"Quillmar-Test-Files"});
    ASSERT_TRUE(
        memory.start(std::nullopt, {
                                       .remembered = [&](Size size) { told.remembered(size); },
                                       .resized = [&](std::uint64_t window, Size size) { told.resized(window, size); },
                                       .failed = {},
                                   }));

    // The user resizes the file manager's window (the desk's recorder carries its class).
    user.resize(desk.recorderWindow(), 700, 500);
    ASSERT_TRUE(told.waitFor([](const auto& remembered, const auto&) { return remembered == Size{700, 500}; }));

    // Another program's window keeps its size; the file manager's next window takes the remembered one.
    const Window other = user.open("quillmar-other", 400, 300);
    const Window next = user.open("quillmar-test-files", 420, 320);
    ASSERT_TRUE(told.waitFor([&](const auto&, const auto& resized) { return resized.contains(next); }));
    EXPECT_EQ(user.size(next), (Size{700, 500})) << "another client sees the remembered size";
    EXPECT_EQ(user.size(other), (Size{400, 300}));
    memory.stop();
    EXPECT_FALSE(memory.running());
}

TEST(X11FileManagerWindowSizes, SizesOutsideTheBoundsAreNeitherRememberedNorGiven) {
    // Both limits are inclusive, and each refused size breaks just one of them: 319x600 fails by
    // its width alone, 800x239 by its height alone.
    for (const auto& [size, valid] : std::vector<std::pair<Size, bool>>{{{320, 240}, true},
                                                                        {{319, 600}, false},
                                                                        {{800, 239}, false},
                                                                        {{16384, 16384}, true},
                                                                        {{16385, 600}, false}})
        EXPECT_EQ(X11FileManagerWindowSizes::isValid(size), valid) << size.width << "x" << size.height;
    X11FileManagerWindowSizes unreachable(":9999", {"nemo"});
    EXPECT_FALSE(unreachable.start(std::nullopt, {}));
}

}  // namespace
}  // namespace quillmar::platform
