#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "Quillmar/Utilities/Displays/DisplayAdjustmentWalkthrough.h"

class QLabel;
class QPushButton;
class QRadioButton;

namespace quillmar::utilities::views {

// The gamma walkthrough full-screen: it draws its own test images pixel-exact (no
// anti-aliasing, the gamma lines on the device pixel grid) and carries its labels and buttons.
// A click outside the controls or the right arrow goes on, the left arrow back, Escape and
// Ctrl-period leave.
class DisplayAdjustmentCanvas final : public QWidget {
public:
    explicit DisplayAdjustmentCanvas(displays::DisplayAdjustmentWalkthrough::Translate translate,
                                     QWidget* parent = nullptr);

    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
    const displays::DisplayAdjustmentWalkthrough& walkthrough() const { return walkthrough_; }

    QLabel* heading() const { return heading_; }
    QLabel* explanation() const { return explanation_; }
    QLabel* subtitle() const { return subtitle_; }
    QPushButton* exitButton() const { return exit_; }
    QPushButton* restartButton() const { return restart_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* nextButton() const { return next_; }
    const std::vector<QRadioButton*>& gammaButtons() const { return gammaButtons_; }

    void leave();
    void startOver();
    void previous();
    void advance();
    void selectGamma(int tag);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateStep();
    void layoutControls();
    QRect toQt(const displays::PatternRect& rect) const;

    displays::DisplayAdjustmentWalkthrough walkthrough_;
    std::function<void()> onClose_;
    QLabel* heading_;
    QLabel* explanation_;
    QLabel* subtitle_;
    QPushButton* exit_;
    QPushButton* restart_;
    QPushButton* back_;
    QPushButton* next_;
    std::vector<QRadioButton*> gammaButtons_;
};

}  // namespace quillmar::utilities::views
