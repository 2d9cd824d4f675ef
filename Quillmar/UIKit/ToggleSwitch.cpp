/*
 * Paints a small on/off switch and turns input into a request instead of a state change. A click,
 * the space bar or an accessibility action ends in nextCheckState, the hook where QAbstractButton
 * would flip the check; here it emits toggleRequested and leaves isChecked as it was. The owner
 * answers with setChecked, and the next paint shows that state.
 */
#include "Quillmar/UIKit/ToggleSwitch.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {
namespace {

// The small control size: a 26 × 15 track.
constexpr int kTrackWidth = 26;
constexpr int kTrackHeight = 15;
// Room for the focus ring: its line is 2 wide and centred 1 outside the track, so it reaches 2
// beyond the track's edge and would be clipped by a smaller margin.
constexpr int kFocusMargin = 2;
constexpr qreal kSwitchDisabledOpacity = 0.45;

// The switch as assistive technology sees it. Left to Qt, its toggle action would flip the
// switch by itself (QAbstractButton::toggle), past the owner, and a screen reader's user
// could change nothing; here toggling and pressing both ask, as a click does.
class AccessibleToggleSwitch final : public QAccessibleWidget {
public:
    explicit AccessibleToggleSwitch(ToggleSwitch* widget) : QAccessibleWidget(widget, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The generic widget state knows nothing of checking, so both flags are filled in here.
        state.checkable = true;
        state.checked = toggle()->isChecked();
        return state;
    }
    QStringList actionNames() const override {
        if (!toggle()->isEnabled()) return QAccessibleWidget::actionNames();
        return QStringList{toggleAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != toggleAction() && action != pressAction()) return QAccessibleWidget::doAction(action);
        // click() runs the button's ordinary press and release, which leads to nextCheckState and
        // so to the owner.
        if (toggle()->isEnabled()) toggle()->click();
    }

private:
    ToggleSwitch* toggle() const { return static_cast<ToggleSwitch*>(widget()); }
};

// Qt offers a factory the class name of an object and of its bases in turn; null leaves the object
// to other factories.
QAccessibleInterface* accessibleToggleSwitch(const QString& className, QObject* object) {
    if (className != QLatin1String(ToggleSwitch::staticMetaObject.className())) return nullptr;
    auto* toggle = qobject_cast<ToggleSwitch*>(object);
    return toggle ? new AccessibleToggleSwitch(toggle) : nullptr;
}

}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : FocusRingControl(parent) {
    // The static initialiser runs with the first switch only, so the factory is installed once.
    static const bool accessible = (QAccessible::installFactory(accessibleToggleSwitch), true);
    (void)accessible;
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
    return QSize(kTrackWidth + 2 * kFocusMargin, kTrackHeight + 2 * kFocusMargin);
}

void ToggleSwitch::nextCheckState() {
    emit toggleRequested(!isChecked());
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(kSwitchDisabledOpacity);
    const QRectF track((width() - kTrackWidth) / 2.0, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    const qreal radius = track.height() / 2;

    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    painter.fillPath(trackPath, KitTheme::color(isChecked() ? DS::blue() : DS::toggleOffTrack(), *this));
    if (isDown()) painter.fillPath(trackPath, QColor(0, 0, 0, 30));

    // The knob is 15 - 3 = 12 across, with a gap of 1.5 all round. At the hinted size of 30 × 19
    // the track spans x 2 to 28, so the knob starts at 3.5 when off and at 28 - 1.5 - 12 = 14.5
    // when on.
    const qreal knob = track.height() - 3;
    const qreal x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));

    if (isFocusRingShown()) {
        // Undoes the dimming of a disabled switch, which would otherwise fade the ring too.
        painter.setOpacity(1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(KitTheme::color(DS::blue().opacity(0.8), *this), 2));
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
}

}  // namespace quillmar::uikit
