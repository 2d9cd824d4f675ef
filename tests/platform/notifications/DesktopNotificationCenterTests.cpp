#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/notifications/DesktopNotificationCenter.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

// Without a session bus the request is refused at once, with a reason, and the caller
// never waits for it.
TEST(DesktopNotificationCenter, RefusesWhenThereIsNoSessionBus) {
    TempDir dir;
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    platform::DesktopNotificationCenter center("Quillmar", std::chrono::seconds(2));

    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::optional<std::string>> outcome;
    center.add({"id-1", "Title", "Body", true}, [&](const std::optional<std::string>& error) {
        std::lock_guard lock(mutex);
        outcome = error;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->has_value());
    EXPECT_FALSE((*outcome)->empty());
}

}  // namespace
}  // namespace quillmar::testing
