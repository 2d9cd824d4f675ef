#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "Quillmar/Utilities/Displays/DisplayPatternController.h"
#include "Quillmar/Utilities/Displays/Views/DisplayToolQtScreens.h"

namespace quillmar::utilities::views {

// Draws one test image over its whole area and walks the sequence: a left or right click
// advances (past the grid it closes), Escape and Ctrl-period close, other keys do nothing.
class PatternCanvas final : public QWidget {
public:
    explicit PatternCanvas(QWidget* parent = nullptr);

    displays::DisplayTestPattern pattern() const { return pattern_; }
    void setPattern(displays::DisplayTestPattern pattern);
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void advance();
    void requestClose();

    displays::DisplayTestPattern pattern_ = displays::DisplayTestPattern::white;
    std::function<void()> onClose_;
};

// The one full-screen window the test patterns and the walkthrough share: borderless, black,
// above everything on its display.
class PatternWindow final : public QWidget {
public:
    PatternWindow(QScreen& screen, std::unique_ptr<QWidget> content);
    QWidget* content() const { return content_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
};

// Makes the canvas a presentation asks for; the walkthrough's canvas comes from here too.
using PatternCanvasFactory =
    std::function<std::unique_ptr<QWidget>(const displays::PatternContent& content, std::function<void()> onClose)>;

// The pattern window on Qt.
class DisplayPatternWindows final : public displays::PatternSurface {
public:
    explicit DisplayPatternWindows(DisplayToolQtScreens& screens, PatternCanvasFactory adjustment = {});
    ~DisplayPatternWindows() override;

    std::vector<displays::DisplayToolScreen> screens() override { return screens_.screens(); }
    void presentWindow(std::uint32_t displayID, const displays::PatternContent& content,
                       std::function<void()> closeRequested) override;
    void closeWindow() override;

    PatternWindow* window() const { return window_; }

private:
    DisplayToolQtScreens& screens_;
    PatternCanvasFactory adjustment_;
    PatternWindow* window_ = nullptr;
};

}  // namespace quillmar::utilities::views
