// The waits the primitives announce, as the Test build checks them: told only on the thread
// marked as the GUI thread, once for a wait inside another, never under an allowance; and the
// real primitives announce themselves.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/core/AtomicFile.h"
#include "platform/core/BlockingCall.h"
#include "platform/core/ProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

// Shared by the tests here and emptied in SetUp. It has no lock, so a test that starts a thread
// joins it before going on.
std::vector<std::string> told;

void record(std::string_view primitive, std::string_view waitedOn) {
    // Both views are copied into one owned string, so an entry outlives the text the hook was
    // given.
    told.push_back(std::string(primitive) + " " + std::string(waitedOn));
}

class BlockingCallCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp before the hook is changed. TearDown still runs after a skip,
        // so it asks the same question before restoring.
        if (!BlockingCall::checked()) GTEST_SKIP() << "only the Test build checks the waits";
        told.clear();
        previous_ = BlockingCall::setHook(record);
    }
    void TearDown() override {
        if (BlockingCall::checked()) BlockingCall::setHook(previous_);
    }

private:
    BlockingCall::Hook previous_ = nullptr;
};

TEST_F(BlockingCallCheck, OnlyTheOutermostWaitOnTheGuiThreadOutsideAnAllowanceIsTold) {
    { BlockingCall unmarked{"fsync", "before any thread is the GUI thread"}; }
    // The mark lasts to the end of the test, so every wait below except the one on the other
    // thread is made on a marked thread.
    const BlockingCall::GuiThread gui;
    {
        BlockingCall outer{"daemon socket round trip", "/run/quillmar.sock"};
        // Opened while outer is still alive, so only outer reaches the list.
        BlockingCall inner{"fsync", "inside the round trip"};
    }
    {
        BlockingCall::Allowance setUp{"the fixture's own file"};
        BlockingCall allowed{"fsync", "under an allowance"};
    }
    // The mark belongs to a thread, not the process: this wait goes untold although gui is still
    // in scope.
    std::thread([] { BlockingCall elsewhere{"process wait", "on a work queue's thread"}; }).join();
    BlockingCall again{"fsync", "after the allowance went"};
    EXPECT_EQ(told, (std::vector<std::string>{"daemon socket round trip /run/quillmar.sock",
                                              "fsync after the allowance went"}));
}

TEST_F(BlockingCallCheck, TheMarkGoesWithItsScope) {
    {
        const BlockingCall::GuiThread gui;
        EXPECT_TRUE(BlockingCall::onGuiThread());
    }
    EXPECT_FALSE(BlockingCall::onGuiThread());
    BlockingCall after{"fsync", "no GUI thread"};
    EXPECT_TRUE(told.empty());
}

TEST_F(BlockingCallCheck, TheFileWriterAndTheProcessRunnerAnnounceTheirWaits) {
    // Made before the mark, so setting up the folder cannot add entries to the exact list compared
    // below.
    testing::TempDir folder;
    const BlockingCall::GuiThread gui;
    ASSERT_TRUE(writeFileAtomically(folder.path() / "note", "text").ok());
    SystemProcessRunner runner;
    ProcessRequest request;
    request.executable = "/bin/true";
    request.executableResolved = true;
    runner.run(request);
    EXPECT_EQ(told, (std::vector<std::string>{"fsync " + (folder.path() / "note").string(), "process wait /bin/true"}));
}

}  // namespace
}  // namespace quillmar::platform
