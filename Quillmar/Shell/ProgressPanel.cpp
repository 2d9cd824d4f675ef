/*
 * Lays out a spinner beside a wrapping message and keeps the label, the window title and the
 * accessible name on the same text.
 */
#include "Quillmar/Shell/ProgressPanel.h"

#include <QHBoxLayout>

#include "Quillmar/UIKit/BusySpinner.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::shell {

ProgressPanel::ProgressPanel(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("quillmar-progress"));
    // The panel appears during a wait, so it must not take the keyboard focus from the window in
    // use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 16, 20, 16);
    row->setSpacing(12);
    spinner_ = new uikit::BusySpinner;
    message_ = new uikit::KitLabel(uikit::DS::body(), uikit::DS::textPri(), uikit::TextFit::wrapping());
    message_->setPreferredTextWidth(320);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(message_, 1);
}

void ProgressPanel::setMessage(const std::string& message) {
    message_->setPlainText(message);
    setWindowTitle(message_->text());
    setAccessibleName(message_->text());
    // The message can change while the panel is visible, so its size is fitted again.
    adjustSize();
}

QString ProgressPanel::message() const {
    return message_->text();
}

}  // namespace quillmar::shell
