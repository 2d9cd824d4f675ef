/*
 * Shows the preset menu button, the name field and the Save, Update and Delete buttons, and passes
 * the user's input to the page model. The view decides nothing about presets: refresh() asks the
 * model for a new FanPresetBar and copies its texts, colours and enabled states into the widgets.
 * The menu is built anew for each opening, so its entries and check marks match the model at that
 * moment.
 */
#include "Quillmar/FanCurve/FanPresetBarView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>

#include "Quillmar/FanCurve/FanPageModel.h"
#include "Quillmar/FanCurve/FanViewColors.h"
#include "Quillmar/FanCurve/PresetMenuButton.h"
#include "Quillmar/UIKit/ButtonLook.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ReflowGrid.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::fanpage {
namespace {

// The narrowest the picker and the name share a line with the buttons at.
constexpr int kGroupWidth = 300;

using uikit::ButtonLook;
using uikit::DS;
using uikit::FontToken;
using uikit::KitTheme;

// A bordered prominent button: white title and symbol on the tint.
ButtonLook buttonLook(const FanPresetBar::Button& button, const char* symbol) {
    // The tint already tells enabled from disabled, since the bar gives grey for a button that
    // cannot be used; no separate disabled look is needed here.
    return ButtonLook{
        .title = button.title,
        .systemImage = symbol,
        .titleFont = FontToken{.size = 12, .weight = FontToken::Weight::bold},
        .symbolFont = FontToken{.size = 12, .weight = FontToken::Weight::bold},
        .content = uikit::DynamicColor::white(),
        .fill = FanViewColors::of(button.tint),
        .cornerRadius = 6,
        .horizontalPadding = 10,
        .verticalPadding = 5,
        .spacing = 5,
    };
}

QIcon markIcon(bool checked, const QWidget& widget) {
    const qreal scale = widget.devicePixelRatioF();
    // The pixmap is sized in device pixels, while the painter below works in logical ones: at a
    // scale of 2 it holds 32 by 32 pixels but is still drawn on as 16 by 16, which keeps the mark
    // sharp.
    QPixmap pixmap(QSize(16, 16) * scale);
    pixmap.setDevicePixelRatio(scale);
    // A new QPixmap starts with undefined content, so it has to be cleared before the symbol is
    // painted over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    uikit::SystemSymbol::paint(painter, QRectF(1, 1, 14, 14), checked ? "checkmark.circle.fill" : "circle",
                               KitTheme::color(checked ? DS::green() : DS::textSec(), widget));
    return QIcon(pixmap);
}

}  // namespace

FanPresetBarView::FanPresetBarView(FanPageModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      menuButton_(new PresetMenuButton(this)),
      nameField_(new QLineEdit(this)),
      save_(new uikit::LookButton({}, this)),
      update_(new uikit::LookButton({}, this)),
      delete_(new uikit::LookButton({}, this)) {
    // The picker and the name on one side, the buttons on the other; a narrow page puts the
    // buttons under the name.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* groups = new uikit::ReflowGrid(kGroupWidth, 9);
    outer->addWidget(groups);
    auto* fields = new QWidget;
    auto* row = new QHBoxLayout(fields);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    menuButton_->setMaximumWidth(320);
    row->addWidget(menuButton_, 3);
    row->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));

    nameField_->setFrame(false);
    nameField_->setFixedHeight(38);
    nameField_->setMinimumWidth(140);
    nameField_->setMaximumWidth(360);
    nameField_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(nameField_, 2);

    groups->addCard(fields, {}, 3);
    auto* buttonsHost = new QWidget;
    auto* buttons = new QHBoxLayout(buttonsHost);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    for (auto* button : {save_, update_, delete_}) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setFocusPolicy(Qt::StrongFocus);
        buttons->addWidget(button);
    }
    // The stretch takes the leftover width, so the fixed-size buttons stay together at the start
    // of their row.
    buttons->addStretch(1);
    groups->addCard(buttonsHost);
    // Qt links the tab order only between widgets of the same window. The layouts have moved these
    // under two hosts that were created without a parent, so this has to come after both addCard()
    // calls.
    setTabOrder(menuButton_, nameField_);
    setTabOrder(nameField_, save_);
    setTabOrder(save_, update_);
    setTabOrder(update_, delete_);

    connect(menuButton_, &QAbstractButton::clicked, this, [this] { openMenu(); });
    // textEdited fires for the user's typing but not for setText(), so a name written by refresh()
    // is not sent back to the model as input.
    connect(nameField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setCustomPresetName(text.toStdString()); });
    // The button actions pass no name, because the model has already received the field's text
    // with each edit.
    connect(save_, &QAbstractButton::clicked, this, [this] { model_.saveDraftPresetFromTop(); });
    connect(update_, &QAbstractButton::clicked, this, [this] { model_.updateSelectedCustomPresetFromTop(); });
    connect(delete_, &QAbstractButton::clicked, this, [this] { model_.deleteSelectedCustomPresetFromTop(); });
    // The buttons were created with empty looks, so this first refresh gives them their titles,
    // colours and states. It needs every child widget to exist already.
    refresh();
}

void FanPresetBarView::refresh() {
    // One bar serves the whole refresh, so the menu, the field and the buttons all reflect the
    // same state.
    const FanPresetBar bar = model_.presetBar();
    menuButton_->setText(QString::fromStdString(bar.menuTitle()));
    menuButton_->setToolTip(QString::fromStdString(bar.menuHelp()));
    menuButton_->setAccessibleName(QString::fromStdString(bar.menuTitle()));
    menuButton_->setMuted(!bar.menuEnabled());
    menuButton_->setEnabled(bar.menuEnabled());

    const QString name = QString::fromStdString(model_.customPresetName());
    // setText() moves the cursor to the end and clears the selection and undo history. Skipping it
    // when the text already matches lets the user type in the middle of a name: adding a letter
    // after "Qu" in "Quiet" leaves the cursor there.
    if (nameField_->text() != name) {
        const QSignalBlocker blocker(nameField_);
        nameField_->setText(name);
    }
    nameField_->setPlaceholderText(QString::fromStdString(bar.nameFieldPlaceholder()));
    nameField_->setAccessibleName(QString::fromStdString(bar.nameFieldPlaceholder()));
    nameField_->setEnabled(bar.nameFieldEnabled());
    styleNameField();

    const struct {
        uikit::LookButton* view;
        FanPresetBar::Button button;
        const char* symbol;
    } buttons[] = {
        {save_, bar.saveButton(), "tray.and.arrow.down.fill"},
        {update_, bar.updateButton(), "square.and.pencil"},
        {delete_, bar.deleteButton(), "trash"},
    };
    for (const auto& entry : buttons) {
        entry.view->setLook(buttonLook(entry.button, entry.symbol));
        entry.view->setEnabled(entry.button.enabled);
        entry.view->setAccessibleName(QString::fromStdString(entry.button.title));
    }
}

void FanPresetBarView::styleNameField() {
    // The style sheet takes colours as text, so each one is resolved for this widget's current
    // appearance and written with its alpha, which the border needs for its 0.95 opacity.
    auto css = [this](const uikit::DynamicColor& color) { return KitTheme::color(color, *this).name(QColor::HexArgb); };
    const QFont font = KitTheme::font(FontToken{.size = 13, .weight = FontToken::Weight::bold});
    nameField_->setFont(font);
    nameField_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1.1px solid %3; "
                                             "border-radius: 10px; padding: 0px 12px; }"
                                             "QLineEdit:focus { border-color: %4; }")
                                  .arg(css(DS::interactiveSurface()), css(DS::textPri()),
                                       css(DS::widgetBorder().opacity(0.95)), css(DS::blue())));
}

void FanPresetBarView::changeEvent(QEvent* event) {
    // The colours in the field's style sheet are fixed text and do not follow a new palette by
    // themselves, so the sheet is rebuilt here.
    if (event->type() == QEvent::PaletteChange) styleNameField();
    QWidget::changeEvent(event);
}

// Builds the menu from the model's current state. The menu deletes itself when it closes, so a
// caller must not keep the pointer beyond that; being a child of this view, it also goes if the
// view is destroyed first.
QMenu* FanPresetBarView::buildMenu() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const FanPresetBar bar = model_.presetBar();
    menu->addSection(QString::fromStdString(bar.systemSectionTitle()));
    for (const auto& entry : bar.systemEntries()) {
        // systemEntries() fills featureID in each entry, so it can be read without a check. The ID
        // is copied because the entry is gone by the time the user chooses.
        const std::int64_t id = *entry.featureID;
        menu->addAction(markIcon(entry.checked, *this), QString::fromStdString(entry.title), this,
                        [this, id] { model_.applyPreset(id); });
    }
    menu->addSeparator();
    const auto custom = bar.customEntries();
    if (custom.empty()) {
        // With no custom presets, a disabled line of text takes the place of the section, and the
        // early return leaves out its heading.
        menu->addAction(QString::fromStdString(bar.customEmptyText()))->setEnabled(false);
        return menu;
    }
    menu->addSection(QString::fromStdString(bar.customSectionTitle()));
    for (const auto& entry : custom) {
        // The action keeps its own copy, so choosing it applies the preset as it was when the menu
        // opened, even if the list has changed since.
        const auto preset = *entry.preset;
        // The user's own text: an "&" in it is a character, not a shortcut mark.
        const QString title = QString::fromStdString(entry.title).replace(QLatin1Char('&'), QStringLiteral("&&"));
        menu->addAction(markIcon(entry.checked, *this), title, this,
                        [this, preset] { model_.applyCustomPreset(preset); });
    }
    return menu;
}

void FanPresetBarView::openMenu() {
    // The model is asked again because the button's enabled state dates from the last refresh.
    if (!model_.presetBar().menuEnabled()) return;
    QMenu* menu = buildMenu();
    // popup() returns at once and the menu stays open afterwards, which is why it lives on the
    // heap and cleans up after itself. The point is the button's lower left corner in screen
    // coordinates, so the menu opens directly beneath it.
    menu->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
}

}  // namespace quillmar::fanpage
