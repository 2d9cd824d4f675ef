/*
 * Builds the common frame of a dashboard panel: a card with a title, a subtitle and an action
 * button on top, and the panel's own content below. The constructor lays out empty widgets, and
 * retranslate() fills in their texts. setNote() swaps the subtitle for a note and goes through the
 * same method, so the texts, tooltip and accessibility strings are set in one place.
 */
#include "Quillmar/Dashboard/DashboardPanelFrame.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/LookButton.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::TextFit;

// The title comes separately because it is already translated, while the header holds keys.
// retranslate() builds the look again and compares it with the button's.
uikit::ButtonLook headerLook(const DashboardPanelHeader& header, std::string title) {
    return {
        .title = std::move(title),
        .systemImage = std::string(header.systemImage),
        .titleFont = FontToken{.size = 11},
        .symbolFont = FontToken{.size = 11},
        .titleFit = TextFit::oneLine(0.8),
        .content = DS::blue(),
        .fill = DS::blue().opacity(0.12),
        .cornerRadius = 8,
        .horizontalPadding = 10,
        .verticalPadding = 7,
        .spacing = 6,
    };
}

// Plain text whatever the tooltip holds: the tooltip would otherwise read markup in it.
QString plainToolTip(const std::string& text) {
    // An empty text gives an empty string without the wrapper, which means no tooltip. Otherwise
    // the wrapper makes Qt read the text as rich text, and the escaping makes a less-than sign
    // show as itself.
    if (text.empty()) return {};
    return QStringLiteral("<qt>") + QString::fromStdString(text).toHtmlEscaped() + QStringLiteral("</qt>");
}

}  // namespace

DashboardPanelFrame::DashboardPanelFrame(const DashboardPanelHeader& header, std::function<void()> onButton,
                                         const uikit::KitEnvironment& kit, QWidget* parent)
    : CardSurface(false, parent),
      header_(header),
      kit_(kit),
      title_(new uikit::KitLabel(DS::cardTitle(), DS::textPri(), TextFit::lines(2))),
      subtitle_(new uikit::KitLabel(DS::body(), DS::textSec(), TextFit::lines(2))),
      button_(new uikit::LookButton(headerLook(header, ""))),
      column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    // The titles take the spare width; the button keeps its own and stays at the top when they
    // wrap.
    row->addLayout(titles, 1);
    row->addWidget(button_, 0, Qt::AlignTop);
    // The column is installed on this frame, so attaching the row makes the labels and the button
    // its children, deleted along with it.
    column_->addLayout(row);
    connect(button_, &QAbstractButton::clicked, this, [onButton = std::move(onButton)] {
        if (onButton) onButton();
    });
    retranslate();
}

// An empty optional brings the header's subtitle and its colour back.
void DashboardPanelFrame::setNote(std::optional<std::string_view> noteKey) {
    if (noteKey == noteKey_) return;
    noteKey_ = noteKey;
    subtitle_->setColor(noteKey_ ? DS::orange() : DS::textSec());
    retranslate();
}

// Contents stack below the header in the order of the calls, and the layout makes the frame their
// parent.
void DashboardPanelFrame::addContent(QWidget* content, int stretch) {
    column_->addWidget(content, stretch);
}

void DashboardPanelFrame::retranslate() {
    title_->setPlainText(kit_.tr(header_.titleKey));
    subtitle_->setPlainText(kit_.tr(noteKey_.value_or(header_.subtitleKey)));
    // Read back from the label, so it must follow the subtitle's update above. With a note
    // showing, the button's description carries it for assistive tools; without one it is cleared.
    const QString note = noteKey_ ? subtitle_->text() : QString();
    if (note != button_->accessibleDescription()) button_->setAccessibleDescription(note);
    const auto look = headerLook(header_, kit_.tr(header_.buttonKey));
    if (look != button_->look()) button_->setLook(look);
    const QString tip = header_.buttonHelpKey.empty() ? QString() : plainToolTip(kit_.tr(header_.buttonHelpKey));
    if (tip != button_->toolTip()) button_->setToolTip(tip);
    if (title_->text() != accessibleName()) setAccessibleName(title_->text());
}

}  // namespace quillmar::dashboard
