/*
 * Holds the test patterns' order and geometry, and the controller that shows them in a single
 * window. Both show() and showAdjustment() go through present(), which closes the old content,
 * checks the display, tells the other tools and only then opens the window. Every later ending,
 * whether asked for by the content, another tool or the system, goes through close().
 */
#include "Quillmar/Utilities/Displays/DisplayPatternController.h"

#include <algorithm>
#include <utility>

namespace quillmar::utilities::displays {

namespace {

// Must stay in the order of the enum and of `kAllDisplayTestPatterns`: rawValue() indexes it by
// enum value, and displayTestPattern() uses the index found here to pick from the other array.
constexpr std::array<std::string_view, 8> kRawValues = {"white", "black",     "red",      "green",
                                                        "blue",  "graySteps", "gradient", "grid"};

}  // namespace

std::string_view rawValue(DisplayTestPattern pattern) {
    return kRawValues.at(static_cast<std::size_t>(pattern));
}

std::optional<DisplayTestPattern> displayTestPattern(std::string_view raw) {
    for (std::size_t i = 0; i < kRawValues.size(); ++i)
        if (kRawValues[i] == raw) return kAllDisplayTestPatterns[i];
    return std::nullopt;
}

std::optional<PatternColor> solidColor(DisplayTestPattern pattern) {
    switch (pattern) {
        case DisplayTestPattern::white:
            return PatternColor{1, 1, 1};
        case DisplayTestPattern::black:
            return PatternColor{0, 0, 0};
        case DisplayTestPattern::red:
            return PatternColor{1, 0, 0};
        case DisplayTestPattern::green:
            return PatternColor{0, 1, 0};
        case DisplayTestPattern::blue:
            return PatternColor{0, 0, 1};
        default:
            return std::nullopt;
    }
}

std::optional<DisplayTestPattern> nextPattern(DisplayTestPattern pattern) {
    // The grid has index 7, so its successor 8 reaches the array's size and ends the sequence.
    const auto index = static_cast<std::size_t>(pattern) + 1;
    if (index >= kAllDisplayTestPatterns.size()) return std::nullopt;
    return kAllDisplayTestPatterns[index];
}

std::vector<PatternBand> grayStepBands(double width, double height) {
    std::vector<PatternBand> bands;
    if (width <= 0 || height <= 0) return bands;
    for (int i = 0; i <= 10; ++i) {
        // Both edges are worked out from the full width, so rounding does not build up from band
        // to band. At a width of 1100, band 3 runs from 300 to 400 with gray 0.3.
        const double left = width * i / 11;
        const double right = width * (i + 1) / 11;
        bands.push_back({{left, 0, right - left, height}, i / 10.0});
    }
    return bands;
}

std::vector<PatternLine> gridLines(double width, double height) {
    std::vector<PatternLine> lines;
    if (width <= 0 || height <= 0) return lines;
    // Both loops include their upper bound to draw the closing edge: 16 by 10 cells need 17 and 11
    // lines. On 1600 by 1000 the lines are 100 apart both ways.
    for (int i = 0; i <= 16; ++i) lines.push_back({width * i / 16, 0, width * i / 16, height});
    for (int j = 0; j <= 10; ++j) lines.push_back({0, height * j / 10, width, height * j / 10});
    return lines;
}

DisplayPatternController::DisplayPatternController(PatternSurface& surface,
                                                   DisplayToolsNotificationCenter& notifications)
    : surface_(surface), notifications_(notifications) {
    observers_.push_back(notifications_.addObserver(kWillPresentContent, [this](const void* object) {
        if (object != this) close();
    }));
    // Unlike the notice above, this one closes the window whoever posted it.
    observers_.push_back(notifications_.addObserver(kDeactivate, [this](const void*) { close(); }));
    refreshScreens();
}

DisplayPatternController::~DisplayPatternController() {
    // Unsubscribes first, since the observers capture `this` and must not be called once it is
    // gone.
    for (const auto token : observers_) notifications_.removeObserver(token);
    if (hasWindow_) surface_.closeWindow();
}

void DisplayPatternController::refreshScreens() {
    std::vector<DisplayPatternScreen> screens;
    for (const auto& screen : surface_.screens())
        if (screen.id) screens.push_back({*screen.id, screen.name});
    screens_.set(std::move(screens));
}

void DisplayPatternController::close() {
    if (hasWindow_) {
        // Cleared before the call, so a close request that arrives while the window is closing
        // does not close it a second time.
        hasWindow_ = false;
        surface_.closeWindow();
    }
    isPresenting_.set(false);
}

void DisplayPatternController::screenConfigurationChanged() {
    close();
    refreshScreens();
}

void DisplayPatternController::show(DisplayTestPattern pattern, std::uint32_t displayID) {
    present({.kind = PatternContent::Kind::testPattern, .firstPattern = pattern}, displayID);
}

void DisplayPatternController::showAdjustment(std::uint32_t displayID,
                                              std::function<std::string(std::string_view)> translate) {
    present({.kind = PatternContent::Kind::adjustment, .translate = std::move(translate)}, displayID);
}

void DisplayPatternController::present(const PatternContent& content, std::uint32_t displayID) {
    close();
    errorMessage_.set(std::nullopt);
    // Asks the surface afresh, because the published list may be older than the last change of
    // screens. If the display has gone, that list is renewed too, so the cards stop offering it.
    const auto screens = surface_.screens();
    const bool connected =
        std::any_of(screens.begin(), screens.end(), [displayID](const auto& screen) { return screen.id == displayID; });
    if (!connected) {
        refreshScreens();
        errorMessage_.set(std::string(kPatternDisplayNotConnected));
        return;
    }
    // Comes after the check, so a failed start leaves the other tools' content alone, and before
    // the window, so their content is down when it opens.
    notifications_.post(kWillPresentContent, this);
    surface_.presentWindow(displayID, content, [this] { close(); });
    hasWindow_ = true;
    isPresenting_.set(true);
}

}  // namespace quillmar::utilities::displays
