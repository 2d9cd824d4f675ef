#include "Quillmar/Shell/DaemonOutageBanner.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::shell {

using uikit::DS;

DaemonOutageBanner::DaemonOutageBanner(const DaemonOutageNotice& notice, QWidget* parent)
    : QWidget(parent),
      notice_(notice),
      title_(new uikit::KitLabel(DS::cardTitle(), DS::textPri(), uikit::TextFit::wrapping())),
      detail_(new uikit::KitLabel(DS::body(), DS::textPri(), uikit::TextFit::wrapping())) {
    setObjectName(QStringLiteral("quillmar-daemon-outage-notice"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(4);
    column->addWidget(title_);
    column->addWidget(detail_);
    changes_ = notice_.changes().subscribe([this](const std::uint64_t&) { refresh(); });
    refresh();
}

QString DaemonOutageBanner::titleText() const {
    return title_->text();
}

QString DaemonOutageBanner::detailText() const {
    return detail_->text();
}

void DaemonOutageBanner::refresh() {
    const bool shown = notice_.isShown();
    // A notice that went keeps no words either: a screen reader walking the window must not
    // still find "not answering" once the daemon answers again.
    title_->setPlainText(shown ? notice_.title() : std::string());
    detail_->setPlainText(shown ? notice_.detail() : std::string());
    // A screen reader names the notice by what it says, in the window's language.
    setAccessibleName(title_->text());
    setVisible(shown);
}

void DaemonOutageBanner::paintEvent(QPaintEvent*) {
    // An outline and a light wash of the warning colour, so the notice reads as one in both
    // themes while its text keeps the theme's own contrast.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor warning = uikit::KitTheme::color(DS::orange(), *this);
    QColor wash = warning;
    wash.setAlphaF(0.16);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(outline, uikit::KitTheme::color(DS::card(), *this));
    painter.fillPath(outline, wash);
    painter.setPen(QPen(warning, 1.5));
    painter.drawPath(outline);
}

}  // namespace quillmar::shell
