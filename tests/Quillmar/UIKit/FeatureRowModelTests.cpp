/*
 * Tests the model behind a feature row: status text, switch, badge, accessory button, texts, card
 * style and the presence of the adjustment panel. FeatureRowInputs carries the spec, state flags,
 * bindings and callbacks; a FeatureRowModel made from it and a kit environment answers what to
 * draw and whether a press goes through. The request and press methods both act and return a flag,
 * so the tests check that flag together with the calls that reached the page. Language changes in
 * the kit show up in rows that already exist.
 */
#include <gtest/gtest.h>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FeatureRowModel.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"

namespace quillmar::testing {
namespace {

using uikit::Binding;
using uikit::DS;
using uikit::FeatureGuideAvailability;
using uikit::FeatureRowInputs;
using uikit::FeatureRowModel;
using uikit::FeatureSpec;

// "common.on" and "common.off" in a language whose words are neither English nor Korean.
constexpr const char* kPack = R"({
    "common.on": {"de": "Ein"},
    "common.off": {"de": "Aus"},
    "feature.demo": {"en": "Demo feature", "ko": "데모 기능"},
    "feature.demo.summary": {"en": "What it does", "ko": "하는 일"}
})";

// Title and summary are both keys that kPack translates. The spec is returned by value, so a test
// can change single fields of its own one.
FeatureSpec demoSpec() {
    return FeatureSpec{.id = 7, .title = "feature.demo", .uiLabel = "feature.demo.summary"};
}

TEST(FeatureRowStatus, HidesWhatTheSwitchAlreadySays) {
    KitTestEnvironment kit(kPack);
    struct Case {
        const char* lang;
        std::optional<std::string> status;
        std::optional<std::string> visible;
    };
    // White space around the text is ignored. A lone on or off word is dropped, and so is one
    // followed by the spaced dot, which leaves the rest: "Aus · nicht verfügbar" becomes "nicht
    // verfügbar". Korean words count even while the language is English, but the German "Ein"
    // counts only while it is German.
    const Case cases[] = {
        {"en", std::nullopt, std::nullopt},
        {"en", "", std::nullopt},
        {"en", " \n\t", std::nullopt},
        {"en", "On", std::nullopt},
        {"en", "  Off\n", std::nullopt},
        {"en", "켜짐", std::nullopt},
        {"en", "꺼짐", std::nullopt},
        {"de", "Ein", std::nullopt},
        {"en", "Ein", "Ein"},  // a word of another language is just text
        {"en", "on", "on"},    // words match exactly, with their case
        {"en", "On · Applied 2 minutes ago", "Applied 2 minutes ago"},
        {"en", "켜짐 · 적용됨", "적용됨"},
        {"de", "Aus · nicht verfügbar", "nicht verfügbar"},
        {"en", "On ·Applied", "On ·Applied"},  // the separator needs its spaces
        {"en", "Online", "Online"},
        {"en", "Waiting · On", "Waiting · On"},     // only a leading word is dropped
        {"en", "\u00A0On · later\u00A0", "later"},  // no-break spaces are white space too
    };
    for (const Case& c : cases) {
        kit.language.set(c.lang);
        FeatureRowModel row(FeatureRowInputs{.spec = demoSpec(), .statusText = c.status}, kit.environment);
        EXPECT_EQ(row.visibleStatusText(), c.visible) << c.lang << " \"" << c.status.value_or("<none>") << '"';
    }
}

TEST(FeatureRowStatus, MarksUnsupportedFeaturesInSemiboldRed) {
    KitTestEnvironment kit(kPack);
    struct Case {
        const char* status;
        bool unsupported;
    };
    // The words are found anywhere in the text and whatever their case, as NOT SUPPORTED shows.
    // "Supported" alone must not match, so the negation has to be part of what is looked for.
    const Case cases[] = {
        {"Off · not supported", true},
        {"NOT SUPPORTED on this Mac", true},
        {"Unsupported", true},
        {"이 Mac에서는 미지원", true},
        {"지원하지 않습니다", true},
        {"지원 불가", true},
        {"Supported", false},
        {"Applied", false},
        {"Off", false},  // hidden: nothing to mark
    };
    for (const Case& c : cases) {
        FeatureRowModel row(FeatureRowInputs{.spec = demoSpec(), .statusText = c.status}, kit.environment);
        EXPECT_EQ(row.isUnsupportedStatus(), c.unsupported) << c.status;
        EXPECT_EQ(row.statusColor(), c.unsupported ? DS::red() : DS::textSec()) << c.status;
        EXPECT_EQ(row.statusFont().weight,
                  c.unsupported ? uikit::FontToken::Weight::semibold : uikit::FontToken::Weight::medium)
            << c.status;
    }
}

// One case of the switch guard: the row's state, then whether a flip reaches the page.
struct GuardCase {
    const char* name;
    bool isDisabled;
    bool isBusy;
    bool greysOut;
    bool desktopClass;
    bool accepted;
    // Kept apart from accepted because a busy row draws its switch enabled but refuses the flip.
    bool drawnEnabled;
};

TEST(FeatureRowSwitch, WritesThenTellsThePageOnlyWhenAllowed) {
    // Greying out takes both the spec's flag and a desktop Mac; either one alone leaves the switch
    // working.
    const GuardCase cases[] = {
        {"plain", false, false, false, false, true, true},
        {"disabled", true, false, false, false, false, false},
        {"busy: looks enabled, ignores taps", false, true, false, false, false, true},
        {"greys out on a desktop Mac", false, false, true, true, false, false},
        {"greys out, portable Mac", false, false, true, false, true, true},
        {"desktop Mac, feature for all", false, false, false, true, true, true},
    };
    for (const GuardCase& c : cases) {
        KitTestEnvironment kit(kPack);
        kit.setDesktopClass(c.desktopClass);
        bool isOn = false;
        std::vector<std::string> calls;
        FeatureSpec spec = demoSpec();
        spec.isDesktopGreyOut = c.greysOut;
        // The binding is written by hand so that the write lands in the same log as the callback.
        // onToggle logs toggle(true) only if isOn already holds the new value, so a callback made
        // before the write would leave a plain toggle and fail the test.
        FeatureRowModel row(
            FeatureRowInputs{
                .spec = spec,
                .isOn = {[&] { return isOn; },
                         [&](bool value) {
                             calls.push_back("write");
                             isOn = value;
                         }},
                .isDisabled = c.isDisabled,
                .isBusy = c.isBusy,
                .onToggle = [&](bool value) { calls.push_back(value && isOn ? "toggle(true)" : "toggle"); }},
            kit.environment);
        EXPECT_EQ(row.isToggleEnabled(), c.drawnEnabled) << c.name;
        // A refused flip returns false, writes nothing and calls nothing, which the empty expected
        // log and the unchanged isOn confirm.
        EXPECT_EQ(row.requestToggle(true), c.accepted) << c.name;
        // The page hears of the change after its value holds it.
        const std::vector<std::string> expected =
            c.accepted ? std::vector<std::string>{"write", "toggle(true)"} : std::vector<std::string>{};
        EXPECT_EQ(calls, expected) << c.name;
        EXPECT_EQ(isOn, c.accepted) << c.name;
    }
}

TEST(FeatureRowBadge, DisabledBadgeWinsOverTheDesktopOne) {
    struct Case {
        const char* name;
        bool isDisabled;
        std::string badgeKey;
        bool greysOut;
        bool desktopClass;
        std::optional<std::string> badge;
    };
    // The badge key is filled in for each case but counts only when the row is disabled, so the
    // first and last cases show no badge. The disabled state goes before the desktop rule: the
    // case with both shows Unavailable and not MacBook only.
    const Case cases[] = {
        {"nothing", false, "common.ready_soon", false, false, std::nullopt},
        {"disabled, default key", true, "common.ready_soon", false, false, "Coming soon"},
        {"disabled, page's key", true, "common.unavailable", false, false, "Unavailable"},
        {"disabled beats desktop", true, "common.unavailable", true, true, "Unavailable"},
        {"desktop grey-out", false, "common.ready_soon", true, true, "MacBook only"},
        {"portable Mac", false, "common.ready_soon", true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        KitTestEnvironment kit;
        kit.setDesktopClass(c.desktopClass);
        FeatureSpec spec = demoSpec();
        spec.isDesktopGreyOut = c.greysOut;
        FeatureRowModel row(FeatureRowInputs{.spec = spec, .isDisabled = c.isDisabled, .disabledBadgeKey = c.badgeKey},
                            kit.environment);
        EXPECT_EQ(row.badgeText(), c.badge) << c.name;
    }
}

TEST(FeatureRowAccessory, ExistsWithTitleAndActionAndDimsWhenBlocked) {
    struct Case {
        const char* name;
        bool title;
        bool action;
        bool isDisabled;
        bool isBusy;
        bool greyOut;
        bool shown;
        bool runs;
        double opacity;
    };
    // Title and action must both be there for the button to exist. A blocked row keeps the button,
    // dimmed to 0.45 and without effect; this includes a busy row, whose switch still looks
    // enabled. The opacity given for the two hidden cases is not checked.
    const Case cases[] = {
        {"title and action", true, true, false, false, false, true, true, 1.0},
        {"title only", true, false, false, false, false, false, false, 1.0},
        {"action only", false, true, false, false, false, false, false, 1.0},
        {"busy", true, true, false, true, false, true, false, 0.45},
        {"disabled", true, true, true, false, false, true, false, 0.45},
        {"desktop grey-out", true, true, false, false, true, true, false, 0.45},
    };
    for (const Case& c : cases) {
        KitTestEnvironment kit;
        // The desktop class is on throughout, so greyOut alone decides the last case.
        kit.setDesktopClass(true);
        int presses = 0;
        FeatureSpec spec = demoSpec();
        spec.isDesktopGreyOut = c.greyOut;
        FeatureRowModel row(
            FeatureRowInputs{
                .spec = spec,
                .isDisabled = c.isDisabled,
                .isBusy = c.isBusy,
                .accessoryTitle = c.title ? std::optional<std::string>("Set up") : std::nullopt,
                .onAccessory = c.action ? std::function<void()>([&] { ++presses; }) : std::function<void()>()},
            kit.environment);
        EXPECT_EQ(row.showsAccessory(), c.shown) << c.name;
        EXPECT_EQ(row.pressAccessory(), c.runs) << c.name;
        // Counting the calls catches a press that returns true without running the action, or runs
        // it and returns false.
        EXPECT_EQ(presses, c.runs ? 1 : 0) << c.name;
        if (c.shown) {
            EXPECT_DOUBLE_EQ(row.accessoryOpacity(), c.opacity) << c.name;
        }
    }
}

TEST(FeatureRowAccessory, DefaultsToTheGearOnBlue) {
    KitTestEnvironment kit;
    FeatureRowModel row(FeatureRowInputs{.spec = demoSpec(), .accessoryTitle = "Set up", .onAccessory = [] {}},
                        kit.environment);
    // The inputs name no symbol or colour, so the values below are the row's own defaults.
    const auto button = row.accessoryButton();
    EXPECT_EQ(button.title(), "Set up");
    EXPECT_EQ(button.systemImage(), "gearshape.fill");
    EXPECT_EQ(button.color(), DS::blue());
    EXPECT_EQ(button.foregroundColor(), uikit::DynamicColor::white());
}

TEST(FeatureRowTexts, FollowTheLanguageAndTheGuide) {
    KitTestEnvironment kit(kPack);
    FeatureRowModel ready(FeatureRowInputs{.spec = demoSpec()}, kit.environment);
    FeatureSpec held = demoSpec();
    held.guideAvailability = FeatureGuideAvailability::hold;
    FeatureRowModel onHold(FeatureRowInputs{.spec = held}, kit.environment);

    EXPECT_EQ(ready.title(), "Demo feature");
    EXPECT_EQ(ready.summary(), "What it does");
    EXPECT_EQ(ready.moreTitle(), "More");
    // On hold, the spec's own summary key gives way to the common hold text, although kPack has a
    // translation for it.
    EXPECT_EQ(onHold.summary(), kit.localizer.tr("feature.guide.hold.summary", "en"));
    // The rows are not rebuilt, so they must look their texts up at each call.
    kit.language.set("ko");
    EXPECT_EQ(ready.title(), "데모 기능");
    EXPECT_EQ(ready.summary(), "하는 일");
    EXPECT_EQ(ready.moreTitle(), "더 보기");
    EXPECT_EQ(onHold.summary(), kit.localizer.tr("feature.guide.hold.summary", "ko"));
    EXPECT_EQ(onHold.title(), "데모 기능");  // the name stays, whatever the guide

    // The name goes through the display-name lookup: a short term gets its display text.
    FeatureRowModel preset(FeatureRowInputs{.spec = FeatureSpec{.title = "curve_balance"}}, kit.environment);
    // Korean is still set from the switch above, hence the Korean name. The detail modal's title
    // has no such lookup and leaves an unknown short term as it is.
    EXPECT_EQ(preset.title(), "균형 모드");
}

TEST(FeatureRowCard, DebugFeaturesDrawOnTheDebugCard) {
    KitTestEnvironment kit;
    // These specs set nothing but the title, so the title key by itself picks the debug card.
    for (const char* title : {"feature.power.full_charge", "feature.power.heartbeat_monitor", "lid_open_lock",
                              "feature.sleep.remote_display_sleep", "feature.sleep.app_nap"}) {
        FeatureRowModel row(FeatureRowInputs{.spec = FeatureSpec{.title = title}}, kit.environment);
        EXPECT_TRUE(row.isDebugCard()) << title;
    }
    // The match is exact: a different letter case or a trailing space is enough to miss it.
    for (const char* title : {"feature.demo", "Lid_Open_Lock", "lid_open_lock "}) {
        FeatureRowModel row(FeatureRowInputs{.spec = FeatureSpec{.title = title}}, kit.environment);
        EXPECT_FALSE(row.isDebugCard()) << title;
    }
}

TEST(FeatureRowMore, RunsThePagesActionInsteadOfTheModal) {
    KitTestEnvironment kit;
    FeatureRowModel plain(FeatureRowInputs{.spec = demoSpec()}, kit.environment);
    // True leaves the modal to be opened; false means that the page's own action has run instead.
    EXPECT_TRUE(plain.pressMore());
    int pageMore = 0;
    FeatureRowModel custom(FeatureRowInputs{.spec = demoSpec(), .onMore = [&] { ++pageMore; }}, kit.environment);
    // Pressed twice to show that the action runs on each press and not just on the first.
    EXPECT_FALSE(custom.pressMore());
    EXPECT_FALSE(custom.pressMore());
    EXPECT_EQ(pageMore, 2);
}

TEST(FeatureRowPanel, ShowsWhenASectionHasItsInputs) {
    KitTestEnvironment kit;
    double value = 0;
    std::int64_t count = 1;
    bool key = false;
    // Several sections share this one binding, which works because the test only asks whether a
    // binding is present and writes nothing through it.
    const Binding<double> number = Binding<double>::to(value);
    struct Case {
        const char* name;
        FeatureRowInputs inputs;
        bool shown;
    };
    // The two speeds form one section and need both bindings. A count binding shows the panel even
    // without a title, although the panel then leaves out the count section itself. A connection
    // label is no adjustment, so it does not bring up the panel.
    const Case cases[] = {
        {"nothing", FeatureRowInputs{}, false},
        {"distance", FeatureRowInputs{.distanceAdjustment = number}, true},
        {"pointer without scroll", FeatureRowInputs{.pointerSpeed = number}, false},
        {"scroll without pointer", FeatureRowInputs{.scrollSpeed = number}, false},
        {"both speeds", FeatureRowInputs{.pointerSpeed = number, .scrollSpeed = number}, true},
        {"balance", FeatureRowInputs{.audioBalance = number}, true},
        {"keys", FeatureRowInputs{.keyAssignments = {{"A", Binding<bool>::to(key)}}}, true},
        {"count without title", FeatureRowInputs{.countAdjustment = Binding<std::int64_t>::to(count)}, true},
        {"connection label only", FeatureRowInputs{.connectionLabel = "USB"}, false},
    };
    for (const Case& c : cases) {
        FeatureRowModel row(c.inputs, kit.environment);
        EXPECT_EQ(row.showsAdjustmentPanel(), c.shown) << c.name;
    }
}

}  // namespace
}  // namespace quillmar::testing
