#pragma once

#include <QAbstractButton>
#include <QString>

#include "Quillmar/UIKit/FocusRing.h"

namespace quillmar::fanpage {

// The preset menu's label: a sliders symbol, the active preset's title on one line (shrinking
// to 0.82 of its size before it truncates) and a chevron, on a rounded field. In the macOS
// default mode it is drawn muted. A click (or Space) asks for the menu.
class PresetMenuButton : public uikit::FocusRingControl<QAbstractButton> {
    Q_OBJECT

public:
    explicit PresetMenuButton(QWidget* parent = nullptr);

    void setMuted(bool muted);
    bool isMuted() const { return muted_; }
    // The title as drawn at the current width.
    QString visibleTitle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFontFor(qreal available, QString* shown) const;

    bool muted_ = false;
};

}  // namespace quillmar::fanpage
