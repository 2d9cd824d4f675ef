#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QMarginsF>
#include <QRectF>
#include <QString>

#include "Quillmar/UIKit/ButtonLook.h"
#include "Quillmar/UIKit/FocusRing.h"

namespace quillmar::uikit {

// Paints a `ButtonLook`: the kit's buttons are this widget with the look their model gives.
// The title stays on one line, shrinking as far as its fit allows and then truncating; the
// shadow is drawn inside the widget, around the face. Keyboard focus shows as a ring.
class LookButton : public FocusRingControl<QAbstractButton> {
    Q_OBJECT

public:
    explicit LookButton(ButtonLook look = {}, QWidget* parent = nullptr);

    void setLook(const ButtonLook& look);
    const ButtonLook& look() const { return look_; }

    // At the current width.
    bool isTitleElided() const;
    bool isTitleShrunk() const;
    QString visibleTitle() const;
    // The face is lower than its content needs.
    bool isClipped() const;
    // The rounded face within the widget (the rest holds the shadow).
    QRectF faceRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Title {
        QString text;
        QFont font;
        bool elided = false;
        bool shrunk = false;
    };

    QMarginsF shadowMargins() const;
    qreal symbolSide() const;
    qreal contentHeight() const;
    qreal chromeWidth() const;  // everything but the title
    Title titleFor(qreal available) const;

    ButtonLook look_;
};

}  // namespace quillmar::uikit
