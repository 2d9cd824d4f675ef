/*
 * Pins down how an observable value and its subscriptions behave when handlers come, go or change
 * the value, above all in the middle of a notification. A subscription owns its handler's
 * registration: cancelling, replacing or destroying it ends the calls. Handlers record what they
 * hear in local variables, and the tests compare those records after one or more assignments.
 * Several tests depend on handlers running in the order they subscribed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/Published.h"

namespace quillmar::testing {
namespace {

using base::Published;
using base::Subscription;

// Stands for a page: it observes a value while it is open and records what it heard.
struct Page {
    explicit Page(const Published<int>& value) {
        // The handler holds this page's address, so a page must stay where it was made; the tests
        // that close one keep it behind a unique_ptr.
        subscription = value.subscribe([this](const int& v) { heard.push_back(v); });
    }
    std::vector<int> heard;
    // Declared last so that it is destroyed first: the handler is gone before the list it writes
    // to.
    Subscription subscription;
};

TEST(Published, AnnouncesEveryAssignmentButNotTheValueAtSubscription) {
    Published<int> value(1);
    Page page(value);
    EXPECT_TRUE(page.heard.empty());
    value.set(2);
    value.set(2);  // a repeat is announced too
    EXPECT_EQ(page.heard, (std::vector<int>{2, 2}));
    EXPECT_EQ(value.value(), 2);
}

TEST(Published, AClosedPageIsNeverCalled) {
    Published<int> value(0);
    auto first = std::make_unique<Page>(value);
    auto second = std::make_unique<Page>(value);
    value.set(1);
    first.reset();  // the page closes: its handler goes with it
    value.set(2);   // would touch freed memory if the handler stayed
    EXPECT_EQ(second->heard, (std::vector<int>{1, 2}));

    Subscription cancelled = value.subscribe([](const int&) { FAIL() << "cancelled handler called"; });
    EXPECT_TRUE(cancelled.isActive());
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isActive());
    value.set(3);
}

TEST(Published, HandlersMayUnsubscribeAnyoneDuringANotification) {
    Published<int> value(0);
    std::vector<std::string> calls;
    // Both exist before the first handler is made because that handler refers to them. They are
    // declared after the value and so are destroyed before it.
    Subscription self, later;
    self = value.subscribe([&](const int&) {
        calls.push_back("self");
        self.cancel();  // removes itself while it runs
        later.cancel();
    });
    later = value.subscribe([&](const int&) { calls.push_back("later"); });
    value.set(1);
    // The second handler was registered when the notification began, yet cancelling it from the
    // first is enough to keep it from being called.
    EXPECT_EQ(calls, std::vector<std::string>{"self"});
    value.set(2);
    EXPECT_EQ(calls, std::vector<std::string>{"self"});
}

TEST(Published, ASubscriberClosedByAnEarlierHandlerIsSkipped) {
    Published<int> value(0);
    std::unique_ptr<Page> page;
    Subscription closer = value.subscribe([&](const int&) { page.reset(); });
    page = std::make_unique<Page>(value);  // notified after `closer`
    value.set(1);
    EXPECT_EQ(page, nullptr);
}

TEST(Published, AHandlerAddedDuringANotificationHearsTheNextOne) {
    Published<int> value(0);
    std::vector<int> heard;
    Subscription added;
    Subscription adder = value.subscribe([&](const int&) {
        // The activity test keeps the second notification from replacing the new handler with
        // another one.
        if (!added.isActive()) added = value.subscribe([&](const int& v) { heard.push_back(v); });
    });
    value.set(1);
    EXPECT_TRUE(heard.empty());
    value.set(2);
    EXPECT_EQ(heard, std::vector<int>{2});
}

TEST(Published, LaterHandlersHearAValueAnEarlierHandlerCorrected) {
    Published<int> value(5);
    Subscription pin = value.subscribe([&](const int& v) {
        if (v != 5) value.set(5);
    });
    std::vector<int> heard;
    Subscription page = value.subscribe([&](const int& v) { heard.push_back(v); });
    // Setting 7 calls the pin, which sets 5 and starts an inner notification: the pin accepts 5
    // and the page hears it. The outer notification then goes on and gives the page the current 5,
    // not the 7 it began with, hence two fives.
    value.set(7);
    EXPECT_EQ(value.value(), 5);
    EXPECT_EQ(heard, (std::vector<int>{5, 5}));
}

TEST(Published, ASubscriptionMayOutliveItsValue) {
    Subscription subscription;
    {
        Published<int> value(0);
        subscription = value.subscribe([](const int&) {});
        EXPECT_TRUE(subscription.isActive());
    }
    // The subscription notices that its value is gone, so its state can still be asked.
    EXPECT_FALSE(subscription.isActive());
    subscription.cancel();  // nothing left to remove from
}

TEST(Published, AValueDestroyedByItsOwnHandlerStopsTheNotification) {
    auto value = std::make_unique<Published<int>>(0);
    int laterCalls = 0;
    // The value is destroyed while its own set call is still running, so the notification must not
    // go on to the remaining handler.
    Subscription destroyer = value->subscribe([&](const int&) { value.reset(); });
    Subscription later = value->subscribe([&](const int&) { ++laterCalls; });
    value->set(1);
    EXPECT_EQ(laterCalls, 0);
    EXPECT_FALSE(later.isActive());
}

TEST(Published, SetIfChangedAnnouncesOnlyADifferentValue) {
    Published<std::string> value("a");
    std::vector<std::string> heard;
    const Subscription subscription = value.subscribe([&](const std::string& now) { heard.push_back(now); });
    value.setIfChanged("a");
    value.setIfChanged("b");
    value.setIfChanged("b");
    value.set("b");  // a plain assignment is announced whatever it holds
    // One "b" comes from the first change and one from the plain assignment; the repeated
    // setIfChanged adds none.
    EXPECT_EQ(heard, (std::vector<std::string>{"b", "b"}));
    EXPECT_EQ(value.value(), "b");
}

TEST(Published, MovingASubscriptionKeepsOneHandlerAndReplacingOneDropsTheOld) {
    Published<int> value(0);
    int first = 0, second = 0;
    Subscription a = value.subscribe([&](const int&) { ++first; });
    Subscription b = std::move(a);
    EXPECT_FALSE(a.isActive());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
    value.set(1);
    EXPECT_EQ(first, 1);
    b = value.subscribe([&](const int&) { ++second; });  // the first handler goes
    value.set(2);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    std::vector<Subscription> owned;
    owned.push_back(std::move(b));
    // Destroying the moved subscription ends the handler without an explicit cancel, so the last
    // assignment leaves the count at 1.
    owned.clear();
    value.set(3);
    EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace quillmar::testing
