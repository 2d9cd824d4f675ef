#include <gtest/gtest.h>

#include <vector>

#include "daemon/service/IPCConnectionBudget.h"

namespace quillmar::service {
namespace {

using Refusal = IPCConnectionBudget::Refusal;

TEST(IPCConnectionBudget, LimitsLeaveAReserveBelowTheDescriptorLimit) {
    struct Case {
        std::size_t descriptorLimit, open;
        std::size_t total, perUser;
    };
    const std::vector<Case> cases = {
        {1024, 40, 728, 128},      // a quarter kept back; a user gets at most 128
        {256, 30, 162, 81},        // the reserve is at least 64; a user at most half
        {100, 30, 6, 3},           // little room left, yet some
        {64, 30, 1, 1},            // nothing left: still one connection
        {1u << 20, 40, 4096, 128}  // capped by the maximum
    };
    for (const auto& c : cases) {
        const auto limits = IPCConnectionBudget::limitsFor(c.descriptorLimit, c.open, 64, 4096, 128);
        EXPECT_EQ(limits.total, c.total) << c.descriptorLimit;
        EXPECT_EQ(limits.perUser, c.perUser) << c.descriptorLimit;
    }
}

TEST(IPCConnectionBudget, PlacesPerUserAndInAllComeBackWithTheirSlots) {
    IPCConnectionBudget budget({3, 2});
    Refusal why = Refusal::none;
    auto first = budget.take(501, &why);
    auto second = budget.take(501, &why);
    EXPECT_TRUE(first && second);
    EXPECT_FALSE(budget.take(501, &why));
    EXPECT_EQ(why, Refusal::userAtLimit);
    auto other = budget.take(502, &why);
    EXPECT_TRUE(other);
    EXPECT_TRUE(budget.isFull());
    EXPECT_FALSE(budget.take(503, &why));
    EXPECT_EQ(why, Refusal::totalAtLimit);

    first.release();
    EXPECT_EQ(budget.inUse(), 2u);
    EXPECT_TRUE(budget.take(501, &why)) << "the user's place came back";
    { auto moved = std::move(other); }
    EXPECT_TRUE(budget.take(503, &why)) << "a slot gives its place back when it goes";
}

// The app's way through while its user's other processes hold the share: one per process, in
// the total like any other, and given back when it goes.
TEST(IPCConnectionBudget, AReservedPlaceIsOnePerProcessBeyondTheUsersShare) {
    IPCConnectionBudget budget({4, 2});
    auto first = budget.take(501);
    auto second = budget.take(501);
    ASSERT_FALSE(budget.take(501));
    auto reserved = budget.takeReserved(4242);
    EXPECT_TRUE(reserved);
    EXPECT_TRUE(reserved.isReserved());
    EXPECT_FALSE(first.isReserved());
    EXPECT_FALSE(budget.takeReserved(4242)) << "one at a time per process";
    EXPECT_FALSE(budget.take(501)) << "the user's share is still taken";
    auto another = budget.takeReserved(4343);
    EXPECT_TRUE(another);
    EXPECT_TRUE(budget.isFull());
    EXPECT_FALSE(budget.takeReserved(4444)) << "never beyond the total";

    reserved.release();
    EXPECT_EQ(budget.inUse(), 3u);
    EXPECT_TRUE(budget.takeReserved(4242)) << "the process's reserved place came back";
    EXPECT_FALSE(budget.take(501)) << "and the user's share did not grow by it";
}

TEST(IPCConnectionBudget, ASlotMayOutliveItsBudget) {
    IPCConnectionBudget::Slot slot;
    {
        IPCConnectionBudget budget({1, 1});
        slot = budget.take(0);
        EXPECT_TRUE(slot);
    }
    slot.release();  // nothing to give back to, and no harm done
    EXPECT_FALSE(slot);
}

}  // namespace
}  // namespace quillmar::service
