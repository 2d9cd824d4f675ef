/*
 * Pins the design values of the kit and the rules that turn them into colours. Colour tokens hold
 * no fixed colour: a test resolves them against a desktop palette, light or dark, and compares the
 * result with exact channel values. The same tokens then serve to check contrast, charge warnings,
 * card surfaces and button looks, so changing one token can fail several tests here.
 */
#include <gtest/gtest.h>

#include "Quillmar/UIKit/CardSurfaceStyle.h"
#include "Quillmar/UIKit/ChargeLevelColor.h"
#include "Quillmar/UIKit/ColorContrast.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DSFeatureActionButtonModel.h"
#include "Quillmar/UIKit/DSMoreButtonModel.h"
#include "Quillmar/UIKit/DesktopPalette.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/HexColor.h"

namespace quillmar::testing {
namespace {

using uikit::DesktopPalette;
using uikit::DS;
using uikit::DynamicColor;
using uikit::HexColor;
using uikit::Rgba;

// Splits 0xRRGGBB into channels; the casts keep the low eight bits. For 0x0A84FF the green shift
// gives 0x0A84, which is cut to 0x84. Alpha keeps its default.
constexpr Rgba rgb(unsigned value) {
    return Rgba{.red = static_cast<std::uint8_t>(value >> 16),
                .green = static_cast<std::uint8_t>(value >> 8),
                .blue = static_cast<std::uint8_t>(value)};
}

// The two palettes the token tests resolve against. Their windows and texts are far apart in
// brightness, so which one is dark is never in doubt.
const DesktopPalette kLight{.window = rgb(0xEFEFEF), .windowText = rgb(0x1D1D1F), .disabledText = rgb(0xA0A0A0)};
const DesktopPalette kDark{.window = rgb(0x202020), .windowText = rgb(0xF0F0F0), .disabledText = rgb(0x707070)};

TEST(HexColor, ReadsTheDigitsTheWayTheScannerDoes) {
    struct Case {
        const char* text;
        Rgba expected;
    };
    // Bad input gives no error, just the number read so far, or black if there is none. "12G4"
    // stops at G with 0x12, and since the lowest byte is blue, the result is a very dark blue.
    const Case cases[] = {
        {"0A84FF", rgb(0x0A84FF)},
        {"#0A84FF", rgb(0x0A84FF)},
        {"0x0A84FF", rgb(0x0A84FF)},
        {"0X0A84FF", rgb(0x0A84FF)},
        {"  #0a84ff\n", rgb(0x0A84FF)},
        {"", rgb(0)},
        {"#", rgb(0)},
        {"zz", rgb(0)},
        {"xyz0A84FF", rgb(0)},        // scanning stops at the first non-digit
        {"FF0A84FF", rgb(0x0A84FF)},  // bits above blue, green and red are ignored
        {"FFF", rgb(0x000FFF)},       // three digits are a number, not shorthand for white
        {"0A84FFzz", rgb(0x0A84FF)},  // trailing letters end the scan
        {"12G4", rgb(0x000012)},
        {"FFFFFFFFFFFFFFFFFF", rgb(0xFFFFFF)},  // too large: the largest 64-bit value
        {"0x", rgb(0)},
        {"#-0A84FF-#", rgb(0x0A84FF)},  // punctuation at both ends is trimmed …
        {"#0A-84FF", rgb(0x00000A)},    // … but not inside
    };
    for (const Case& c : cases) EXPECT_EQ(HexColor::parse(c.text), c.expected) << '"' << c.text << '"';
}

TEST(DesktopPalette, IsDarkWhenTheWindowIsDarkerThanItsText) {
    struct Case {
        const char* name;
        Rgba window;
        Rgba text;
        bool dark;
    };
    // The window is judged against its text and not against a fixed limit: the same grey 0x777777
    // is dark under white text and light under black text. When both are equal the answer is
    // light.
    const Case cases[] = {
        {"light desktop", rgb(0xEFEFEF), rgb(0x000000), false},
        {"dark desktop", rgb(0x2B2B2B), rgb(0xFFFFFF), true},
        {"grey window, white text", rgb(0x777777), rgb(0xFFFFFF), true},
        {"grey window, black text", rgb(0x777777), rgb(0x000000), false},
        {"cannot tell", rgb(0x808080), rgb(0x808080), false},
        {"saturated blue window, yellow text", rgb(0x0000C0), rgb(0xFFFF00), true},
    };
    for (const Case& c : cases) {
        // The disabled colour is left out because it has no part in the decision.
        const DesktopPalette palette{.window = c.window, .windowText = c.text};
        EXPECT_EQ(palette.quillmarIsDark(), c.dark) << c.name;
    }
}

TEST(DesignTokens, HoldTheirLightAndDarkValues) {
    struct Case {
        // A reference is enough, since a token accessor hands out the same object on each call, as
        // the address check further down confirms for blue.
        const DynamicColor& token;
        unsigned light;
        unsigned dark;
    };
    const Case cases[] = {
        {DS::blue(), 0x006EDB, 0x0A84FF},
        {DS::cyan(), 0x0A84C1, 0x32ADE6},
        {DS::orange(), 0xB56A00, 0xFF9F0A},
        {DS::red(), 0xD70015, 0xFF453A},
        {DS::green(), 0x248A3D, 0x30D158},
        {DS::grey(), 0x6E6E73, 0x8E8E93},
        {DS::bg(), 0xF5F6F8, 0x121214},
        {DS::card(), 0xFFFFFF, 0x1C1C1E},
        {DS::debugCard(), 0xE8EAEE, 0x2A2C30},
        {DS::widgetBorder(), 0xD2D7DF, 0x3E4148},
        {DS::interactiveSurface(), 0xF8FAFD, 0x202226},
        {DS::interactiveSurfaceSelected(), 0xEAF4EE, 0x1F2822},
        {DS::textSec(), 0x50545B, 0xD0D0D4},
        {DS::textTer(), 0x686C73, 0xB8B8BE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.token.resolve(kLight), rgb(c.light)) << std::hex << c.light;
        EXPECT_EQ(c.token.resolve(kDark), rgb(c.dark)) << std::hex << c.dark;
    }
    // The interactive border takes its opacity once, in both appearances.
    Rgba border = rgb(0x93B8E8);
    // Applied twice, the opacity would come out as 0.62 * 0.62 = 0.3844 and the comparison would
    // fail.
    border.alpha = 0.62;
    EXPECT_EQ(DS::interactiveBorder().resolve(kLight), border);
    border = rgb(0x0A84FF);
    border.alpha = 0.62;
    EXPECT_EQ(DS::interactiveBorder().resolve(kDark), border);
    // Each token is one object, created once.
    EXPECT_EQ(&DS::blue(), &DS::blue());
    // A token added to or removed from the list has to change this count too.
    EXPECT_EQ(DS::colorTokens().size(), 19u);
}

// A switch that is off still reads as a switch: its track keeps 3:1 against every surface a
// row sits on, in both appearances (it was the grey at 35 %, about 1.6:1 on a white card).
TEST(DesignTokens, AnOffSwitchTrackStandsOutFromItsCard) {
    for (const auto& palette : {kLight, kDark}) {
        for (const auto* surface : {&DS::card(), &DS::interactiveSurface(), &DS::bg()}) {
            // Both appearances are tried with all three surfaces, six pairs in all, and the
            // weakest pair decides whether a new track or surface colour is acceptable.
            EXPECT_GE(uikit::contrastRatio(DS::toggleOffTrack().resolve(palette), surface->resolve(palette)), 3.0)
                << palette.quillmarIsDark();
        }
    }
    // Checks the measure itself at its two ends: black on white gives (1 + 0.05) / (0 + 0.05) =
    // 21, and a colour on itself gives 1.
    EXPECT_NEAR(uikit::contrastRatio(rgb(0x000000), rgb(0xFFFFFF)), 21.0, 1e-9);
    EXPECT_DOUBLE_EQ(uikit::contrastRatio(rgb(0x777777), rgb(0x777777)), 1.0);
}

// One scale for a charge, wherever it is shown: warnings near full and near empty, nothing
// in between.
TEST(ChargeLevelColor, WarnsNearlyFullAndNearlyEmptyOnly) {
    // A null colour means that no warning is expected. The rows sit on both sides of each step: 15
    // and 16, 25 and 26, 89 and 90, 97 and 98.
    const std::vector<std::pair<std::int64_t, const DynamicColor*>> cases = {
        {0, &DS::red()},     {15, &DS::red()}, {16, &DS::orange()}, {25, &DS::orange()},
        {26, nullptr},       {89, nullptr},    {90, &DS::orange()}, {93, &DS::orange()},
        {97, &DS::orange()}, {98, &DS::red()}, {100, &DS::red()}};
    for (const auto& [percent, colour] : cases) {
        const auto warning = uikit::ChargeLevelColor::warning(percent);
        EXPECT_EQ(warning.has_value(), colour != nullptr) << percent;
        // A failed EXPECT lets the test go on, so both sides are checked again before they are
        // dereferenced.
        if (warning && colour) {
            EXPECT_EQ(*warning, *colour) << percent;
        }
    }
}

TEST(DesignTokens, SystemTokensFollowTheDesktopPalette) {
    EXPECT_EQ(DS::textPri().resolve(kLight), kLight.windowText);
    EXPECT_EQ(DS::textPri().resolve(kDark), kDark.windowText);
    EXPECT_EQ(DS::textDisabled().resolve(kDark), kDark.disabledText);
    const Rgba divider = DS::divider().resolve(kDark);
    // Rebuilt from three channels to leave out the divider's own alpha, which is checked
    // separately as a range. The extra parentheses keep the macro from splitting the braces at
    // their commas.
    EXPECT_EQ((Rgba{divider.red, divider.green, divider.blue}), kDark.windowText);
    EXPECT_GT(divider.alpha, 0.0);
    EXPECT_LT(divider.alpha, 0.3);
}

TEST(DesignTokens, OpacityMultipliesAndStaysWithinRange) {
    // Opacities multiply, 0.5 * 0.5 = 0.25, while factors of 3 and -1 end at the limits 1 and 0. A
    // colour made without a value is fully transparent.
    EXPECT_DOUBLE_EQ(DS::blue().opacity(0.5).opacity(0.5).resolve(kLight).alpha, 0.25);
    EXPECT_DOUBLE_EQ(DS::blue().opacity(3).resolve(kLight).alpha, 1.0);
    EXPECT_DOUBLE_EQ(DS::blue().opacity(-1).resolve(kLight).alpha, 0.0);
    EXPECT_DOUBLE_EQ(DynamicColor().resolve(kLight).alpha, 0.0);
}

TEST(DesignTokens, FontsAreTheSystemSizesAndWeights) {
    using Weight = uikit::FontToken::Weight;
    EXPECT_EQ(DS::cardTitle(), (uikit::FontToken{15, Weight::semibold}));
    EXPECT_EQ(DS::body(), (uikit::FontToken{13, Weight::regular}));
    EXPECT_EQ(DS::caption(), (uikit::FontToken{11, Weight::regular}));
    EXPECT_EQ(DS::metric(), (uikit::FontToken{14, Weight::medium}));
}

TEST(CardSurface, DebugCardsChangeOnlyTheFill) {
    const auto normal = uikit::CardSurfaceStyle::card(false);
    const auto debug = uikit::CardSurfaceStyle::card(true);
    EXPECT_EQ(normal.fill, DS::card());
    EXPECT_EQ(debug.fill, DS::debugCard());
    // The debug flag may swap the fill but must leave the border alone, so both kinds of card keep
    // the same outline.
    EXPECT_EQ(normal.border, debug.border);
    EXPECT_EQ(normal.border, DS::widgetBorder());
    EXPECT_EQ(normal.cornerRadius, 12);
    EXPECT_EQ(normal.lineWidth, 1);
}

TEST(KitButtons, MoreButtonIsBlueLinkWithATrailingChevron) {
    const auto look = uikit::DSMoreButtonModel("More").look();
    EXPECT_EQ(look.title, "More");
    EXPECT_EQ(look.systemImage, "chevron.right");
    EXPECT_EQ(look.symbolPlacement, uikit::ButtonLook::SymbolPlacement::trailing);
    EXPECT_EQ(look.content, DS::blue());
    // Fill and outline are the same blue as the text at low opacity, so changing the blue token
    // recolours the whole button.
    EXPECT_EQ(look.fill, DS::blue().opacity(0.09));
    EXPECT_EQ(look.outline, DS::blue().opacity(0.18));
    EXPECT_EQ(look.titleFont.size, 12);
    EXPECT_EQ(look.symbolFont.size, 10);
    EXPECT_FALSE(look.shadow.has_value());
}

TEST(KitButtons, FeatureActionButtonKeepsItsTitleOnOneLine) {
    const auto look =
        uikit::DSFeatureActionButtonModel("Apply", "checkmark", DS::green(), DynamicColor::white()).look();
    EXPECT_EQ(look.titleFit.maxLines, 1);  // truncated, never wrapped
    EXPECT_EQ(look.fill, DS::green());
    EXPECT_EQ(look.content, DynamicColor::white());
    // Stops the test if there is no shadow, because the next lines dereference it.
    ASSERT_TRUE(look.shadow.has_value());
    EXPECT_EQ(look.shadow->color, DS::green().opacity(0.22));
    EXPECT_EQ(look.shadow->blurRadius, 7);
    EXPECT_EQ(look.shadow->offsetY, 3);
    EXPECT_EQ(look.outline, DynamicColor::white().opacity(0.16));
    EXPECT_EQ(look.titleFont.weight, uikit::FontToken::Weight::semibold);
}

}  // namespace
}  // namespace quillmar::testing
