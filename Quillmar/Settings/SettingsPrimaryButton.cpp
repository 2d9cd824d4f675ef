/*
 * Turns a set of fields into the look, enabled state and spinner of a tinted button. The
 * constructor and later updates both go through setFields, which stores the fields first because
 * the look, the press test and the spinner are derived from them. A click reaches the action only
 * through acceptsPresses, and the spinner is placed again on new fields and on each resize.
 */
#include "Quillmar/Settings/SettingsPrimaryButton.h"

#include "Quillmar/UIKit/BusySpinner.h"

namespace quillmar::settings {
namespace {

constexpr double kPadding = 14;
constexpr double kSpacing = 7;
constexpr double kDisabledOpacity = 0.45;
constexpr int kSpinnerSide = 14;

}  // namespace

SettingsPrimaryButton::SettingsPrimaryButton(QWidget* parent) : SettingsPrimaryButton(Fields{}, parent) {}

SettingsPrimaryButton::SettingsPrimaryButton(Fields fields, QWidget* parent)
    : LookButton(uikit::ButtonLook{}, parent), spinner_(new uikit::BusySpinner(this)) {
    spinner_->hide();
    // Without this the spinner would take the clicks that land on it instead of the button.
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A busy button stays enabled, so its clicks still arrive here and this test is what holds
        // them back.
        if (acceptsPresses() && fields_.action) fields_.action();
    });
    // Needs spinner_ to exist, since setFields shows, hides and places it.
    setFields(std::move(fields));
}

uikit::ButtonLook SettingsPrimaryButton::lookFor(const Fields& fields) {
    // While busy, the padding grows by 14 + 7 = 21 to 35, which leaves the title clear of the
    // spinner.
    const double spinnerRoom = fields.isBusy ? kSpinnerSide + kSpacing : 0;
    return uikit::ButtonLook{
        .title = fields.title,
        .systemImage = fields.isBusy ? std::string() : fields.icon,
        .symbolPlacement = uikit::ButtonLook::SymbolPlacement::leading,
        .titleFont = uikit::FontToken{.size = 13, .weight = uikit::FontToken::Weight::semibold},
        .symbolFont = uikit::FontToken{.size = 13, .weight = uikit::FontToken::Weight::bold},
        .titleFit = uikit::TextFit::oneLine(0.82),
        .content = uikit::DynamicColor::white(),
        .fill = fields.tint,
        .outline = std::nullopt,
        .outlineWidth = 1,
        .shadow =
            uikit::ButtonLook::Shadow{.color = fields.tint.opacity(0.18), .blurRadius = 8, .offsetX = 0, .offsetY = 4},
        .cornerRadius = 9,
        .horizontalPadding = kPadding + spinnerRoom,
        .verticalPadding = 9,
        .spacing = kSpacing,
        .opacity = 1,
        .disabledOpacity = kDisabledOpacity,
    };
}

void SettingsPrimaryButton::setFields(Fields fields) {
    fields_ = std::move(fields);
    setLook(lookFor(fields_));
    setEnabled(fields_.isEnabled);
    setAccessibleName(QString::fromStdString(fields_.title));
    spinner_->setVisible(showsSpinner());
    placeSpinner();
}

bool SettingsPrimaryButton::acceptsPresses() const {
    return fields_.isEnabled && (!fields_.isBusy || fields_.allowsBusyAction);
}

bool SettingsPrimaryButton::showsSpinner() const {
    return fields_.isEnabled && fields_.isBusy;
}

void SettingsPrimaryButton::resizeEvent(QResizeEvent* event) {
    LookButton::resizeEvent(event);
    placeSpinner();
}

void SettingsPrimaryButton::placeSpinner() {
    const QRectF face = faceRect();
    // Centred by height: a face from 0 to 34 has its middle at 17, so the 14 high spinner starts
    // at 10.
    spinner_->setGeometry(static_cast<int>(face.left() + kPadding),
                          static_cast<int>(face.center().y() - kSpinnerSide / 2.0), kSpinnerSide, kSpinnerSide);
}

}  // namespace quillmar::settings
