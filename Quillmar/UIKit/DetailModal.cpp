/*
 * Builds a fixed-size dialog on top of a paging model and keeps the two in step. The footer
 * buttons move the model's page, then refresh() copies texts, visibility and button states from
 * the model into the widgets; a language change runs the same refresh(). Accepting and rejecting
 * both end in done(), which clears the presenter's flag.
 */
#include "Quillmar/UIKit/DetailModal.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DividerLine.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KeyboardActivation.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/PageDots.h"
#include "Quillmar/UIKit/PageScroll.h"
#include "Quillmar/UIKit/QtText.h"

namespace quillmar::uikit {
namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 460;
constexpr int kModalPadding = 16;  // the platform's default padding
constexpr qreal kCornerRadius = 12;
constexpr qreal kBorderWidth = 1.25;

// The result box: the result text on a faint blue, rounded face.
class ResultBox : public QWidget {
public:
    // The layout makes the label a child of this box, so the box owns it from here on.
    explicit ResultBox(KitLabel* text) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, KitTheme::color(DS::blue().opacity(0.1), *this));
    }
};

}  // namespace

// The parts are created without a parent and get one when the layouts and the scroll area below
// take them in.
DetailModal::DetailModal(FeatureSpec spec, Binding<bool> isPresented, int page, const KitEnvironment& environment,
                         QWidget* parent)
    : QDialog(parent),
      model_(std::move(spec), std::move(isPresented), environment, page),
      title_(new KitLabel(FontToken{.size = 17}, DS::textPri(), TextFit::lines(2))),
      closeSymbol_(new LookButton(ButtonLook{
          .systemImage = "xmark.circle.fill",
          .symbolFont = FontToken{.size = 18},
          .content = DS::textTer(),
          .cornerRadius = 9,
          .horizontalPadding = 2,
          .verticalPadding = 2,
      })),
      heading_(new KitLabel(FontToken{.size = 14}, DS::blue())),
      scroll_(new QScrollArea),
      body_(new KitLabel(FontToken{.size = 13}, DS::textPri())),
      finalResultLabel_(new KitLabel(FontToken{.size = 12}, DS::textSec())),
      finalResultBox_(nullptr),
      finalResult_(new KitLabel(FontToken{.size = 14}, DS::textPri())),
      previous_(new QPushButton),
      counter_(new KitLabel(FontToken{.size = 12}, DS::textSec(), TextFit::oneLine())),
      dots_(new PageDots),
      nextOrClose_(new QPushButton) {
    // The sheet never grows with its content: a long page scrolls inside it instead.
    setFixedSize(kWidth, kHeight);
    setSizeGripEnabled(false);
    body_->setLineSpacing(6);
    // Created here because the box needs finalResult_, which is initialised after finalResultBox_
    // in the order the members are declared.
    finalResultBox_ = new ResultBox(finalResult_);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(kModalPadding, kModalPadding, kModalPadding, kModalPadding);
    titleBar->addWidget(title_, 1);
    // Top alignment keeps the symbol beside the first line when the title wraps to two.
    titleBar->addWidget(closeSymbol_, 0, Qt::AlignTop);
    root->addLayout(titleBar);
    root->addWidget(new DividerLine);

    auto* pageArea = new QVBoxLayout;
    pageArea->setContentsMargins(kModalPadding, kModalPadding, kModalPadding, kModalPadding);
    pageArea->setSpacing(16);
    pageArea->addWidget(heading_);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(14);
    contentLayout->addWidget(body_);
    contentLayout->addWidget(finalResultLabel_);
    contentLayout->addWidget(finalResultBox_);
    // Takes up the height a short page leaves, so its text stays at the top instead of spreading
    // out.
    contentLayout->addStretch(1);
    setSeeThroughContent(*scroll_, content);
    // The page's text scrolls by the keyboard too: the area is a Tab stop between the close
    // symbol and the page buttons.
    KeyboardActivation::keepAsTabStop(*scroll_);
    makeReflowScroll(*scroll_);
    pageArea->addWidget(scroll_, 1);
    root->addLayout(pageArea, 1);
    root->addWidget(new DividerLine);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(kModalPadding, kModalPadding, kModalPadding, kModalPadding);
    footer->setSpacing(8);
    footer->addWidget(previous_);
    footer->addStretch(1);
    footer->addWidget(counter_, 0, Qt::AlignVCenter);
    footer->addWidget(dots_, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    footer->addWidget(nextOrClose_);
    root->addLayout(footer);

    const QFont buttonFont = KitTheme::font(FontToken{.size = 13});
    previous_->setFont(buttonFont);
    nextOrClose_->setFont(buttonFont);
    // A push button in a dialog is auto-default unless told otherwise and would claim Return while
    // focused. With this off, Return still goes to the Next or Close button when Previous has the
    // focus.
    previous_->setAutoDefault(false);
    nextOrClose_->setDefault(true);

    // QDialog sends Escape to reject() as well, so the symbol and the key close the sheet the same
    // way.
    connect(closeSymbol_, &QAbstractButton::clicked, this, [this] { reject(); });
    connect(previous_, &QPushButton::clicked, this, [this] {
        model_.previous();
        refresh();
    });
    connect(nextOrClose_, &QPushButton::clicked, this, [this] { nextOrClose(); });

    // setTabOrder() needs both widgets in the same window, so this chain has to come after the
    // layouts have adopted them.
    setTabOrder(closeSymbol_, scroll_);
    setTabOrder(scroll_, previous_);
    setTabOrder(previous_, nextOrClose_);

    // Comes after the widgets are built and placed because refresh() writes to them. The callback
    // captures this dialog, so the subscription is kept as a member and goes away with it.
    languageSubscription_ = followLanguage(environment, [this] { refresh(); });
    nextOrClose_->setFocus();
}

DetailModal::~DetailModal() = default;

DetailModal* DetailModal::present(FeatureSpec spec, Binding<bool> isPresented, QWidget* presenter,
                                  const KitEnvironment& environment) {
    // Has to come first: the next statement moves the binding into the dialog.
    isPresented.write(true);
    auto* modal = new DetailModal(std::move(spec), std::move(isPresented), 0, environment,
                                  presenter ? presenter->window() : nullptr);
    modal->setAttribute(Qt::WA_DeleteOnClose);
    modal->setWindowModality(Qt::WindowModal);
    // open() returns at once instead of waiting for the sheet to close. The caller may use the
    // returned pointer only until then, since closing deletes the dialog.
    modal->open();
    return modal;
}

// Decides by the page shown at the time of the click: with three pages, clicks at index 0 and 1
// page on and a click at index 2 closes.
void DetailModal::nextOrClose() {
    if (!model_.showsNext()) {
        accept();
        return;
    }
    model_.next();
    refresh();
}

// The flag is written before QDialog::done() hides the dialog and emits finished(). Closing code
// belongs here rather than in a button's handler, which the other ways of closing would bypass.
void DetailModal::done(int result) {
    model_.close();
    QDialog::done(result);
}

void DetailModal::refresh() {
    const QString title = QString::fromStdString(model_.title());
    title_->setPlainText(title);
    setWindowTitle(title);
    setAccessibleName(title);
    closeSymbol_->setAccessibleName(QString::fromStdString(model_.closeTitle()));
    heading_->setPlainText(model_.heading());
    // Reads the heading label just filled above, so the order matters. A page without a heading
    // lends the area the sheet's title, so it still has an accessible name.
    scroll_->setAccessibleName(heading_->text().isEmpty() ? title : heading_->text());
    // Hidden rather than left blank, because the layout would keep its spacing above the body for
    // an empty label.
    heading_->setVisible(model_.currentPage().has_value() && !heading_->text().isEmpty());
    body_->setPlainText(model_.body());
    body_->setVisible(model_.currentPage().has_value());
    finalResultLabel_->setPlainText(model_.finalResultLabel());
    finalResult_->setPlainText(model_.finalResult());
    finalResultLabel_->setVisible(model_.showsFinalResult());
    finalResultBox_->setVisible(model_.showsFinalResult());

    previous_->setText(buttonText(model_.previousTitle()));
    previous_->setEnabled(model_.isPreviousEnabled());
    counter_->setPlainText(model_.counterText());
    dots_->setDots(model_.dots());
    nextOrClose_->setText(buttonText(model_.showsNext() ? model_.nextTitle() : model_.closeTitle()));
    // A new page starts at its top instead of at the last page's scroll position; a language
    // change also returns to the top.
    scroll_->verticalScrollBar()->setValue(0);
}

void DetailModal::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), KitTheme::color(DS::card(), *this));
    // A stroke is centred on its path, so along the very edge half of it would be cut off. Moving
    // the path in by 1.25 / 2 = 0.625 keeps the full line inside.
    const qreal inset = kBorderWidth / 2;
    QPainterPath border;
    border.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kCornerRadius, kCornerRadius);
    painter.strokePath(border, QPen(KitTheme::color(DS::widgetBorder(), *this), kBorderWidth));
}

}  // namespace quillmar::uikit
