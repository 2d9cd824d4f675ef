/*
 * Walks a daemon outage notice through silence, an answer and renewed silence, checking when it is
 * shown and what it says. The fixture builds the notice on a connection state, a language value
 * and a localizer; the test changes those inputs and reads the title and detail back. The members
 * are declared in dependency order, since each is built from ones above it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/Shell/DaemonOutageNotice.h"
#include "platform/core/ManualQueue.h"

namespace quillmar::testing {
namespace {

using controlcore::DaemonStatus;
using WallTime = platform::Clock::WallTime;

class DaemonOutageNoticeTest : public ::testing::Test {
protected:
    static DaemonStatus answered() {
        DaemonStatus status;
        status.status = "ok";
        return status;
    }

    const l10n::Localizer localizer{l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR))};
    platform::ManualClock clock;
    platform::ManualQueue queue{"main", clock};
    controlcore::HardwareCapabilityStore capabilities{queue, queue, [] { return std::nullopt; }};
    controlcore::DaemonConnectionState connection{capabilities};
    base::Published<std::string> language{"en"};
    // The clockTime callback returns this text whatever moment it is given, so the expected
    // wording does not depend on the machine's time zone or clock format.
    std::string shownTime;
    shell::DaemonOutageNotice notice{
        {.connection = connection, .language = language, .localizer = localizer, .clockTime = [this](WallTime) {
             return shownTime;
         }}};
};

TEST_F(DaemonOutageNoticeTest, ShowsOnlyWhileAFoundDaemonDoesNotAnswerAndSaysSinceWhen) {
    EXPECT_FALSE(notice.isShown());  // not checked yet: nothing is known to be wrong

    // Never answered since the app started: nothing shown came from it.
    connection.recordUnreachable(WallTime{});
    ASSERT_TRUE(notice.isShown());
    EXPECT_EQ(notice.title(), "quillmar-node is not answering");
    EXPECT_EQ(notice.detail(),
              "Nothing shown here has come from it yet; controls that need it are off until it answers. If this "
              "lasts, open Quillmar Recovery to restart or reinstall it.");

    shownTime = "14:02:11";
    connection.recordStatus(answered(), WallTime{} + std::chrono::seconds(30));
    EXPECT_FALSE(notice.isShown());
    // Read after the recovery, so only the outage recorded next can raise the counter past it.
    const auto changes = notice.changes().value();
    connection.recordUnreachable(WallTime{} + std::chrono::seconds(60));
    EXPECT_GT(notice.changes().value(), changes);
    EXPECT_EQ(notice.detail(),
              "Figures from it date from 14:02:11 and may be out of date; controls that need it are off until it "
              "answers. If this lasts, open Quillmar Recovery to restart or reinstall it.");

    // No connection event follows this change: the outage already showing has to read in the new
    // language because the language value alone changed.
    language.set("ko");
    EXPECT_EQ(notice.title(), "quillmar-node가 응답하지 않습니다");
    EXPECT_EQ(notice.detail(),
              "표시된 값은 14:02:11 기준이라 지금과 다를 수 있고, 응답할 때까지 이를 필요로 하는 조작은 꺼져 "
              "있습니다. 계속되면 Quillmar Recovery를 열어 다시 시작하거나 다시 설치하세요.");
}

}  // namespace
}  // namespace quillmar::testing
