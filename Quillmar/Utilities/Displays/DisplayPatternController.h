#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Utilities/Displays/DisplayTools.h"

namespace quillmar::utilities::displays {

// The test images, in the order the sequence shows them.
enum class DisplayTestPattern { white, black, red, green, blue, graySteps, gradient, grid };

inline constexpr std::array<DisplayTestPattern, 8> kAllDisplayTestPatterns = {
    DisplayTestPattern::white, DisplayTestPattern::black,     DisplayTestPattern::red,      DisplayTestPattern::green,
    DisplayTestPattern::blue,  DisplayTestPattern::graySteps, DisplayTestPattern::gradient, DisplayTestPattern::grid};

std::string_view rawValue(DisplayTestPattern pattern);
std::optional<DisplayTestPattern> displayTestPattern(std::string_view raw);

// An sRGB colour with components from 0 to 1.
struct PatternColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    friend bool operator==(const PatternColor&, const PatternColor&) = default;
};

// The colour a solid pattern fills the screen with; nothing for a drawn one.
std::optional<PatternColor> solidColor(DisplayTestPattern pattern);
// The pattern after this one; nothing after the grid, which ends the sequence.
std::optional<DisplayTestPattern> nextPattern(DisplayTestPattern pattern);

struct PatternRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const PatternRect&, const PatternRect&) = default;
};

struct PatternBand {
    PatternRect rect;
    double gray = 0;
};

struct PatternLine {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
};

// Eleven bands from black at the left to white at the right (origin at the bottom left).
std::vector<PatternBand> grayStepBands(double width, double height);
// Seventeen vertical and eleven horizontal white lines, the outer ones on the edges.
std::vector<PatternLine> gridLines(double width, double height);

// One display and its name, for the cards.
struct DisplayPatternScreen {
    std::uint32_t id = 0;
    std::string name{};
    friend bool operator==(const DisplayPatternScreen&, const DisplayPatternScreen&) = default;
};

// What a pattern window shows: the test sequence from a pattern, or the gamma walkthrough.
struct PatternContent {
    enum class Kind { testPattern, adjustment };
    Kind kind = Kind::testPattern;
    DisplayTestPattern firstPattern = DisplayTestPattern::white;
    // The walkthrough's texts, in the language chosen when it started.
    std::function<std::string(std::string_view)> translate{};
};

// The pattern window: one full-screen borderless window above everything on one display.
class PatternSurface : public DisplayToolScreens {
public:
    // `closeRequested` runs when the content asks to end (Escape, cancel, the sequence's end).
    virtual void presentWindow(std::uint32_t displayID, const PatternContent& content,
                               std::function<void()> closeRequested) = 0;
    virtual void closeWindow() = 0;
};

// The language pack's key of the error a start on a display that has gone shows; the card
// translates it, so the text follows the language the user picks.
inline constexpr std::string_view kPatternDisplayNotConnected = "display.pattern.not-connected";

// Shows one display tool's content on a chosen display and closes it again; keeps the list of
// displays the cards offer. Main thread only.
class DisplayPatternController {
public:
    DisplayPatternController(PatternSurface& surface, DisplayToolsNotificationCenter& notifications);
    ~DisplayPatternController();
    DisplayPatternController(const DisplayPatternController&) = delete;
    DisplayPatternController& operator=(const DisplayPatternController&) = delete;

    const base::Published<std::vector<DisplayPatternScreen>>& screens() const { return screens_; }
    const base::Published<bool>& isPresenting() const { return isPresenting_; }
    // A language pack key, for the view to translate.
    const base::Published<std::optional<std::string>>& errorMessage() const { return errorMessage_; }

    void refreshScreens();
    void show(DisplayTestPattern pattern, std::uint32_t displayID);
    void showAdjustment(std::uint32_t displayID, std::function<std::string(std::string_view)> translate);
    void present(const PatternContent& content, std::uint32_t displayID);
    // Safe at any time.
    void close();

    void screenConfigurationChanged();
    void applicationWillTerminate() { close(); }
    void systemWillSleep() { close(); }

private:
    PatternSurface& surface_;
    DisplayToolsNotificationCenter& notifications_;
    base::Published<std::vector<DisplayPatternScreen>> screens_{{}};
    base::Published<bool> isPresenting_{false};
    base::Published<std::optional<std::string>> errorMessage_{std::nullopt};
    bool hasWindow_ = false;
    std::vector<DisplayToolsNotificationCenter::Token> observers_;
};

}  // namespace quillmar::utilities::displays
