// The shell's rules that need neither a display nor a daemon: admission, the router, window
// placement, the appearance choice, the channel and the canonical copy.
#include <gtest/gtest.h>

#include "Quillmar/Shell/AppBundle.h"
#include "Quillmar/Shell/AppLaunchOptions.h"
#include "Quillmar/Shell/AppTheme.h"
#include "Quillmar/Shell/PageRouter.h"
#include "Quillmar/Shell/ProductionRuntimeAdmission.h"
#include "Quillmar/Shell/QuillmarLaunchAtLoginController.h"
#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"
#include "Quillmar/Shell/UpdateRelaunchAcknowledgement.h"
#include "Quillmar/Shell/WindowPlacement.h"
#include "platform/core/DefaultsStore.h"
#include "platform/security/CodeSigner.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using Json = nlohmann::json;
using shell::ProductionRuntimeAdmission;
using Conflict = ProductionRuntimeAdmission::Conflict;

// The rows pin the order of the questions. A missing reply comes first, then the fence, then the
// channel, and last whether the fence was reported as a plain false. "fenced, debug" shows the
// order at work: its log line is about the fence although the channel is wrong too, while its
// conflict still names the debug copy.
TEST(ProductionRuntimeAdmission, OnlyASettledProductionChannelAdmits) {
    struct Case {
        std::string name;
        std::optional<Json> reply;
        ProductionRuntimeAdmission::Decision expected;
    };
    // These refusals all rest on a reply that arrived, so serviceUnavailable stays false here. The
    // row without a reply spells out its own decision because it is the one that sets the flag.
    const auto refused = [](Conflict conflict, std::optional<std::string> line) {
        return ProductionRuntimeAdmission::Decision{
            .admitted = false, .serviceUnavailable = false, .conflict = conflict, .logLine = std::move(line)};
    };
    // The fence line is a whole sentence, but the channel line is a prefix that a row completes
    // with the reported name. A channel that is absent or not a string ends it with "unknown", so
    // the number 3 gives "runtime channel is unknown", not "3".
    const std::string fenced = "Quillmar startup admission failed: runtime ownership transition is fenced";
    const std::string channel = "Quillmar startup admission failed: runtime channel is ";
    const std::vector<Case> cases = {
        {"no reply",
         std::nullopt,
         {.admitted = false,
          .serviceUnavailable = true,
          .conflict = Conflict::none,
          .logLine = "Quillmar startup admission failed: runtime ownership readback unavailable"}},
        {"production, settled",
         Json{{"channel", "production"}, {"transition_fenced", false}},
         {.admitted = true, .serviceUnavailable = false, .conflict = Conflict::none, .logLine = std::nullopt}},
        {"fenced, production", Json{{"channel", "production"}, {"transition_fenced", true}},
         refused(Conflict::generic, fenced)},
        {"fenced, debug", Json{{"channel", "debug"}, {"transition_fenced", true}},
         refused(Conflict::debugRunning, fenced)},
        {"debug owns, not fenced", Json{{"channel", "debug"}, {"transition_fenced", false}},
         refused(Conflict::debugRunning, channel + "debug")},
        {"empty reply", Json::object(), refused(Conflict::generic, channel + "unknown")},
        {"channel not a string", Json{{"channel", 3}, {"transition_fenced", false}},
         refused(Conflict::generic, channel + "unknown")},
        {"another channel", Json{{"channel", "staging"}, {"transition_fenced", false}},
         refused(Conflict::generic, channel + "staging")},
        {"production without fence", Json{{"channel", "production"}}, refused(Conflict::generic, std::nullopt)},
        {"fence not a bool", Json{{"channel", "production"}, {"transition_fenced", "false"}},
         refused(Conflict::generic, std::nullopt)},
    };
    // The whole decision is compared, log line included, so a change of wording in the admission
    // fails here as well. Production with a missing or non-boolean fence is expected to be refused
    // without a log line.
    for (const auto& c : cases) {
        EXPECT_EQ(ProductionRuntimeAdmission::decide(c.reply), c.expected) << c.name;
    }
}

// The first row is an alias: "convenience" leads to utility-input. Names are matched exactly, so
// "Fancurve" with a capital falls back to the dashboard just as an empty or unknown name does.
TEST(PageRouter, PagesAskForTheWindowsOwnPagesOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"convenience", "utility-input"},
        {"fancurve", "fancurve"},
        {"settings", "settings"},
        {"utility-workbench", "utility-workbench"},
        {"utility-apps", "utility-apps"},
        {"Fancurve", "dashboard"},
        {"", "dashboard"},
        {"../settings", "dashboard"},
        {"onboarding", "dashboard"},
    };
    for (const auto& [requested, expected] : cases) {
        shell::PageRouter router;
        // Starting from "power" tells a fallback from a request that did nothing. A refused name
        // has to move the router to the dashboard; if it were merely ignored, current() would
        // still say "power".
        router.select("power");
        router.navigateIfAllowed(requested);
        EXPECT_EQ(router.current(), expected) << requested;
    }
}

TEST(PageRouter, StartsOnTheDashboardAndAnnouncesOnlyChanges) {
    shell::PageRouter router;
    EXPECT_EQ(router.current(), "dashboard");
    std::vector<std::string> heard;
    // The list is expected to hold the single entry "fancurve", so subscribing must not replay the
    // current "dashboard", and neither choosing the same page again nor navigating to it may
    // announce anything.
    auto subscription = router.selection().subscribe([&](const std::string& page) { heard.push_back(page); });
    router.select("fancurve");
    router.select("fancurve");
    router.navigateIfAllowed("fancurve");
    EXPECT_EQ(heard, std::vector<std::string>{"fancurve"});
}

TEST(PageRouter, WorkbenchRoutesAndTheirCategories) {
    using shell::PageRouter;
    // The workbench route and the input route share the same two categories. They remain different
    // routes all the same, and a page id outside the workbench yields an empty list, not an error.
    EXPECT_EQ(PageRouter::workbenchCategories("utility-workbench"), (std::vector<std::string>{"pointer", "keyboard"}));
    EXPECT_EQ(PageRouter::workbenchCategories("utility-input"), (std::vector<std::string>{"pointer", "keyboard"}));
    EXPECT_EQ(PageRouter::workbenchCategories("utility-display-audio"), (std::vector<std::string>{"display", "audio"}));
    EXPECT_EQ(PageRouter::workbenchCategories("utility-disks"), std::vector<std::string>{"system"});
    EXPECT_EQ(PageRouter::workbenchCategories("utility-apps"), (std::vector<std::string>{"finder", "apps"}));
    EXPECT_TRUE(PageRouter::workbenchCategories("dashboard").empty());
}

TEST(UpdateRelaunchAcknowledgement, OnlyAVerifiedInstallationWithItsTransaction) {
    // Two things must hold together: the state is exactly "postinstall_verified", compared with
    // case, and transaction_id is a string. A numeric id such as 7 counts as no id, and a missing
    // reply acknowledges nothing.
    const std::vector<std::pair<std::optional<Json>, std::optional<std::string>>> cases = {
        {Json{{"state", "postinstall_verified"}, {"transaction_id", "T-1"}}, "T-1"},
        {Json{{"state", "postinstall_verified"}}, std::nullopt},
        {Json{{"state", "postinstall_verified"}, {"transaction_id", 7}}, std::nullopt},
        {Json{{"state", "installing"}, {"transaction_id", "T-1"}}, std::nullopt},
        {Json{{"state", "Postinstall_verified"}, {"transaction_id", "T-1"}}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [state, expected] : cases) {
        EXPECT_EQ(shell::UpdateRelaunchAcknowledgement::transactionToAcknowledge(state), expected)
            << (state ? state->dump() : "no reply");
    }
}

TEST(WindowPlacement, AFrameOnNoScreenIsReplacedByACentredOne) {
    using Rect = shell::WindowPlacement::Rect;
    // A Rect is x, y, width, height. The first screen spans x 0 to 1440 and y 25 to 900, and the
    // second continues to the right from x 1440 to 3360 and y 0 to 1080.
    const std::vector<Rect> screens = {{0, 25, 1440, 875}, {1440, 0, 1920, 1080}};
    EXPECT_TRUE(shell::WindowPlacement::isFrameVisibleOnAnyScreen({100, 100, 1100, 720}, screens));
    // The second screen ends at 3360 by 1080, so this frame overlaps it by 5 points each way. The
    // next frame begins at x 3400, 40 points past that edge, and overlaps neither screen.
    EXPECT_TRUE(shell::WindowPlacement::isFrameVisibleOnAnyScreen({3355, 1075, 1100, 720}, screens))
        << "a few points on a screen are enough";
    EXPECT_FALSE(shell::WindowPlacement::isFrameVisibleOnAnyScreen({3400, 100, 1100, 720}, screens))
        << "a display that was removed";
    // With no screens at all a frame is not visible, so an empty list needs no special care from
    // the caller.
    EXPECT_FALSE(shell::WindowPlacement::isFrameVisibleOnAnyScreen({0, 0, 1100, 720}, {}));
    // Centring keeps the size and uses the screen's own origin. Across it is 0 + (1440 - 1100) / 2
    // = 170; down it is 25 + (875 - 720) / 2 = 102.5, of which the half is dropped.
    EXPECT_EQ(shell::WindowPlacement::centered({3400, 100, 1100, 720}, screens[0]), (Rect{170, 102, 1100, 720}));
}

TEST(WindowPlacement, SavedFrameRoundTripsAndJunkIsIgnored) {
    platform::InMemoryDefaultsStore defaults;
    EXPECT_FALSE(shell::WindowPlacement::savedFrame(defaults));
    ASSERT_TRUE(shell::WindowPlacement::saveFrame(defaults, {10, 20, 1100, 720}));
    EXPECT_EQ(shell::WindowPlacement::savedFrame(defaults), (shell::WindowPlacement::Rect{10, 20, 1100, 720}));
    // The junk covers a value that is not an object, a width of zero, a width far too large for a
    // window and a width given as text. One bad field is enough to discard the whole frame.
    for (const auto& junk : {Json("0 0 100 100"), Json{{"x", 1}, {"y", 2}, {"width", 0}, {"height", 5}},
                             Json{{"x", 1}, {"y", 2}, {"width", 1e12}, {"height", 5}},
                             Json{{"x", 1}, {"y", 2}, {"width", "wide"}, {"height", 5}}}) {
        // The value goes straight into the store under the frame's key, past saveFrame, so it is
        // the reading side alone that has to turn it down.
        defaults.setValue(shell::WindowPlacement::kFrameKey, junk);
        EXPECT_FALSE(shell::WindowPlacement::savedFrame(defaults)) << junk.dump();
    }
}

TEST(AppTheme, OnlyExactLightOrDarkChooseAnAppearance) {
    using uikit::Appearance;
    EXPECT_EQ(shell::AppTheme::colorScheme("light"), Appearance::light);
    EXPECT_EQ(shell::AppTheme::colorScheme("dark"), Appearance::dark);
    // The match is exact, so "Light" and "DARK" choose nothing, and neither does "system". An
    // empty result means that no appearance is forced.
    for (const char* other : {"system", "Light", "DARK", "", "auto"}) {
        EXPECT_FALSE(shell::AppTheme::colorScheme(other)) << other;
    }
    platform::InMemoryDefaultsStore defaults;
    // An untouched store reads as "system", which colorScheme answers with no appearance, so a new
    // profile forces neither light nor dark.
    EXPECT_EQ(shell::AppTheme::stored(defaults), "system");
}

TEST(AppLaunchOptions, BackgroundStatusOnlySwitch) {
    // The switch is found behind arguments meant for Qt, and it has to match in full: the shorter
    // "--background-status" does not turn it on.
    EXPECT_TRUE(shell::AppLaunchOptions::fromArguments({"-platform", "offscreen", "--background-status-only"})
                    .backgroundStatusOnly);
    EXPECT_FALSE(shell::AppLaunchOptions::fromArguments({"--background-status"}).backgroundStatusOnly);
    EXPECT_FALSE(shell::AppLaunchOptions::fromArguments({}).backgroundStatusOnly);
}

// The file manager's action starts the app with the item to rename; a second start hands it to
// the running copy as its knock's request, which gives the item back exactly as it came.
TEST(AppLaunchOptions, TheRenameRequestCarriesTheItemAsItCame) {
    using Options = shell::AppLaunchOptions;
    // The space, the newline, the quote and the $( would each be damaged by a request that splits
    // on white space or lines, or that passes the text through a shell.
    const std::string item = "/home/u/a b\nc'$(x).txt";
    // The argument after --rename is taken as the item whatever it contains, and reading goes on
    // behind it, so the switch that follows still counts.
    const auto options = Options::fromArguments({"--rename", item, "--background-status-only"});
    EXPECT_EQ(options.renameItem, item);
    EXPECT_TRUE(options.backgroundStatusOnly);
    EXPECT_EQ(Options::renameItemOf(options.reopenRequest()), item);
    // The action with no one item to give, and a plain start.
    EXPECT_EQ(Options::fromArguments({"--rename"}).renameItem, "");
    // An empty string and no value mean different things. "" says a rename was asked for without
    // an item to give, while nullopt says the request is not a rename at all. The request of a
    // plain start is itself empty and must read as the second.
    EXPECT_EQ(Options::renameItemOf(Options::fromArguments({"--rename", ""}).reopenRequest()), "");
    EXPECT_EQ(Options::fromArguments({}).reopenRequest(), "");
    EXPECT_EQ(Options::renameItemOf(""), std::nullopt);
    // A request with another first word is not taken for a rename, even though a path follows it
    // on the next line.
    EXPECT_EQ(Options::renameItemOf("open\n/x"), std::nullopt);
}

// A program signed with a fresh key as `identifier`, as the build signs its own.
std::filesystem::path signedProgram(const TempDir& folder, const std::string& relative, const std::string& identifier) {
    const auto file = folder.write(relative, "#!/bin/sh\n");
    const auto key = platform::SigningKey::generate();
    EXPECT_TRUE(key);
    EXPECT_TRUE(platform::CodeSigner(*key).sign(file, {identifier, "T7KXW3PJ58", true}).ok());
    return file;
}

TEST(QuillmarRuntimeEnvironment, ChannelFollowsTheSignedIdentifierExactly) {
    using shell::QuillmarAppChannel;
    using shell::QuillmarRuntimeEnvironment;
    // Just one identifier, compared with case, selects the debug channel. Everything else tried
    // here is production, including the same name in lower case and no identifier at all.
    EXPECT_EQ(QuillmarRuntimeEnvironment::channelFor("com.fernhollow.Quillmar.Debug"), QuillmarAppChannel::debug);
    EXPECT_EQ(QuillmarRuntimeEnvironment::channelFor("com.fernhollow.Quillmar"), QuillmarAppChannel::production);
    EXPECT_EQ(QuillmarRuntimeEnvironment::channelFor("com.fernhollow.quillmar.debug"), QuillmarAppChannel::production);
    EXPECT_EQ(QuillmarRuntimeEnvironment::channelFor(std::nullopt), QuillmarAppChannel::production);
    EXPECT_EQ(QuillmarRuntimeEnvironment::productName(QuillmarAppChannel::debug), "Quillmar Debug");
    EXPECT_EQ(QuillmarRuntimeEnvironment::productName(QuillmarAppChannel::production), "Quillmar");

    TempDir folder;
    const auto debug = signedProgram(folder, "debug/Quillmar", "com.fernhollow.Quillmar.Debug");
    // The identifier is read back from the program's signature, not from its path. An unsigned
    // program has none, which channelFor then treats as production.
    EXPECT_EQ(QuillmarRuntimeEnvironment::bundleIdentifierOf(debug), "com.fernhollow.Quillmar.Debug");
    const auto unsignedProgram = folder.write("plain/Quillmar", "#!/bin/sh\n");
    EXPECT_EQ(QuillmarRuntimeEnvironment::bundleIdentifierOf(unsignedProgram), std::nullopt);
    // A signature record is looked for under the program's name with .qmsig added. This one cannot
    // be parsed and must give no identifier instead of an error; the program file itself is not
    // written.
    folder.write("broken/Quillmar.qmsig", "{not a record");
    EXPECT_EQ(QuillmarRuntimeEnvironment::bundleIdentifierOf(folder.path() / "broken/Quillmar"), std::nullopt);
}

TEST(QuillmarLaunchAtLoginController, CanonicalOnlyForTheProductionCopyAtItsPlace) {
    TempDir folder;
    // The temporary folder stands in for the root of the disk, so the canonical place is
    // Applications/Quillmar.app below it and the real machine is never consulted.
    const platform::HostRoot root(folder.path());
    const auto installed =
        signedProgram(folder, "Applications/Quillmar.app/Contents/MacOS/Quillmar", "com.fernhollow.Quillmar");
    const auto bundle = shell::AppBundle::of(installed);
    // The bundle is found from the executable by climbing out of Contents/MacOS to the .app
    // folder, and that folder is what gets compared with the canonical place.
    EXPECT_EQ(bundle.url, folder.path() / "Applications/Quillmar.app");
    using shell::QuillmarLaunchAtLoginController;
    EXPECT_TRUE(QuillmarLaunchAtLoginController::isCanonicalProductionBundle(bundle, root));

    const auto downloaded =
        signedProgram(folder, "Users/user/Downloads/Quillmar.app/Contents/MacOS/Quillmar", "com.fernhollow.Quillmar");
    // Place and identifier must both be right. This copy has the production identifier in the
    // wrong folder, and the next one has the right folder with the debug identifier.
    EXPECT_FALSE(QuillmarLaunchAtLoginController::isCanonicalProductionBundle(shell::AppBundle::of(downloaded), root));
    EXPECT_FALSE(QuillmarLaunchAtLoginController::isCanonicalProductionBundle(
        {.bundleIdentifier = "com.fernhollow.Quillmar.Debug", .url = bundle.url}, root));
    // The folder x is never created, so resolving the path must not depend on its being there. The
    // closing slash must not matter either.
    EXPECT_TRUE(QuillmarLaunchAtLoginController::isCanonicalProductionBundle(
        {.bundleIdentifier = "com.fernhollow.Quillmar", .url = folder.path() / "Applications/./x/../Quillmar.app/"},
        root))
        << "dots are resolved";
    // Without an identifier the copy is refused here, although channelFor maps the same absence to
    // production. The channel alone therefore cannot replace this check.
    EXPECT_FALSE(QuillmarLaunchAtLoginController::isCanonicalProductionBundle(
        {.bundleIdentifier = std::nullopt, .url = bundle.url}, root));
}

TEST(QuillmarLaunchAtLoginController, LaunchctlStatusOrMinusOne) {
    RecordingProcessRunner runner;
    // No handler is set yet, so the runner has no exit status to give and the answer is -1. The
    // call is still recorded, which is why the count below is 2.
    EXPECT_EQ(shell::QuillmarLaunchAtLoginController::runLaunchctl({"print", "gui/501"}, runner), -1);
    // A real exit status is handed through unchanged, even when it is not zero. A run that times
    // out has no status, so it shares -1 with a run that failed to produce one.
    runner.setHandler([](const platform::ProcessRequest&) { return RecordingProcessRunner::exited("", 113); });
    EXPECT_EQ(shell::QuillmarLaunchAtLoginController::runLaunchctl({"bootout", "gui/501/x"}, runner), 113);
    ASSERT_EQ(runner.count(), 2u);
    EXPECT_EQ(runner.requests().back().executable, "/bin/launchctl");
    EXPECT_EQ(runner.requests().back().arguments, (std::vector<std::string>{"bootout", "gui/501/x"}));
    runner.setHandler([](const platform::ProcessRequest&) { return RecordingProcessRunner::timedOut(); });
    EXPECT_EQ(shell::QuillmarLaunchAtLoginController::runLaunchctl({"print"}, runner), -1);
}

}  // namespace
}  // namespace quillmar::testing
