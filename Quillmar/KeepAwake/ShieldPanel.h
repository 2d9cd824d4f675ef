#pragma once

#include <QWidget>

namespace quillmar::power {

// One opaque black panel of the safety shield over a built-in screen: borderless, above every
// other window, on every workspace, never focused or activated, and taking the clicks meant
// for the windows below it.
class ShieldPanel : public QWidget {
    Q_OBJECT

public:
    explicit ShieldPanel(const QRect& frame);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillmar::power
