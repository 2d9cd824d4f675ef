#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Quillmar/UIKit/Binding.h"
#include "Quillmar/UIKit/FontToken.h"

namespace quillmar::uikit {
class KitLabel;
class KitSlider;
}  // namespace quillmar::uikit

namespace quillmar::power {

class SleepBatteryCutoffTickRow;

// The battery cut-off card: title and subtitle with the value in large type, a slider over the
// marks in steps of 10, a row of tick labels to tap, and a note. It reads and writes the value
// through its binding and tells `onCommit` when the user has finished a change (a drag let
// go, a key step, a tapped label).
class SleepBatteryCutoffSliderCard : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        std::string title;     // already translated
        std::string subtitle;  // already translated
        uikit::Binding<double> value;
        std::function<void(double)> onCommit;
        std::vector<std::int64_t> marks;
        uikit::FontToken percentFont;
        uikit::FontToken tickFont;
        std::string note;  // already translated
    };

    explicit SleepBatteryCutoffSliderCard(Inputs inputs, QWidget* parent = nullptr);

    void setTexts(const std::string& title, const std::string& subtitle, const std::string& note);
    // Shows the binding's value again.
    void refresh();

    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::KitLabel* subtitleLabel() const { return subtitle_; }
    uikit::KitLabel* percentLabel() const { return percent_; }
    uikit::KitLabel* noteLabel() const { return note_; }
    uikit::KitSlider* slider() const { return slider_; }
    SleepBatteryCutoffTickRow* tickRow() const { return ticks_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void write(double value);
    void commit();

    Inputs inputs_;
    uikit::KitLabel* title_;
    uikit::KitLabel* subtitle_;
    uikit::KitLabel* percent_;
    uikit::KitSlider* slider_;
    SleepBatteryCutoffTickRow* ticks_;
    uikit::KitLabel* note_;
};

// The card's row of marks: a tick and a label per mark; tapping a label picks that mark.
class SleepBatteryCutoffTickRow : public QWidget {
    Q_OBJECT

public:
    SleepBatteryCutoffTickRow(std::vector<std::int64_t> marks, uikit::FontToken font, QWidget* parent = nullptr);

    void setValue(double value);
    // The label's centre of a mark, in the row's coordinates.
    QPointF labelCentre(std::int64_t mark) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void markTapped(std::int64_t mark);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<std::int64_t> marks_;
    uikit::FontToken font_;
    double value_ = 0;
};

}  // namespace quillmar::power
