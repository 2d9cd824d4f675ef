#pragma once

#include <QSlider>

namespace quillmar::uikit {

// A continuous horizontal slider over [minimum, maximum], optionally with the tick that marks
// the middle of its track. It reports values as the user moves it and the start and end of
// each edit: a drag is one edit, and so is each keyboard or page step.
class KitSlider : public QSlider {
    Q_OBJECT

public:
    KitSlider(double minimum, double maximum, bool showsCentreTick, QWidget* parent = nullptr);

    // Moves the knob without reporting an edit.
    void setDoubleValue(double value);
    double doubleValue() const;
    double minimumValue() const { return minimum_; }
    double maximumValue() const { return maximum_; }

signals:
    void valueEdited(double value);
    void editingChanged(bool isEditing);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int toSteps(double value) const;
    double fromSteps(int steps) const;

    double minimum_;
    double maximum_;
    bool showsCentreTick_;
};

}  // namespace quillmar::uikit
