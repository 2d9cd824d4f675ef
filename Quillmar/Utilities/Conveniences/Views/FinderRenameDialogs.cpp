#include "Quillmar/Utilities/Conveniences/Views/FinderRenameDialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/QtText.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::utilities::views {

namespace {

using uikit::qt;

}  // namespace

std::optional<std::string> FinderRenameDialogs::requestName(const std::string& currentName, const Texts& texts) {
    QDialog dialog(parent_ ? parent_->window() : nullptr);
    dialog.setWindowTitle(qt(texts.title));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setSpacing(10);
    auto* title = new uikit::KitLabel(uikit::FontToken{.size = 13, .weight = uikit::FontToken::Weight::semibold},
                                      uikit::DS::textPri());
    title->setPlainText(qt(texts.title));
    auto* informative = new uikit::KitLabel(uikit::FontToken{.size = 11}, uikit::DS::textSec());
    informative->setPlainText(qt(texts.newName));
    informative->setPreferredTextWidth(360);
    auto* field = new QLineEdit(qt(currentName));
    field->setFixedSize(360, 24);
    field->setAccessibleName(qt(texts.newName));
    field->selectAll();
    auto* buttons = new QDialogButtonBox;
    auto* rename = buttons->addButton(qt(texts.rename), QDialogButtonBox::AcceptRole);
    buttons->addButton(qt(texts.cancel), QDialogButtonBox::RejectRole);
    rename->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(title);
    layout->addWidget(informative);
    layout->addWidget(field);
    layout->addWidget(buttons);

    prompt_ = &dialog;
    field_ = field;
    dialog.raise();
    dialog.activateWindow();
    field->setFocus();
    const bool renamed = dialog.exec() == QDialog::Accepted;
    const std::string text = field->text().toStdString();
    prompt_ = nullptr;
    field_ = nullptr;
    if (!renamed) return std::nullopt;
    // The service checks the name; an unusable one ends the rename silently.
    return text;
}

void FinderRenameDialogs::showError(const std::string& title, const std::string& message) {
    // The message names the item and the system's reason: shown as plain text.
    QDialog dialog(parent_ ? parent_->window() : nullptr);
    dialog.setWindowTitle(qt(title));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setSpacing(10);
    auto* heading = new uikit::KitLabel(uikit::FontToken{.size = 13, .weight = uikit::FontToken::Weight::semibold},
                                        uikit::DS::textPri());
    heading->setPlainText(qt(title));
    // The warning's mark beside its heading.
    QPixmap mark(28, 28);
    mark.fill(Qt::transparent);
    {
        QPainter painter(&mark);
        painter.setRenderHint(QPainter::Antialiasing);
        uikit::SystemSymbol::paint(painter, QRectF(2, 2, 24, 24), "exclamationmark.circle.fill",
                                   uikit::KitTheme::color(uikit::DS::orange(), dialog.palette()));
    }
    auto* symbol = new QLabel;
    symbol->setPixmap(mark);
    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(8);
    headingRow->addWidget(symbol, 0, Qt::AlignTop);
    headingRow->addWidget(heading, 1);
    auto* body = new uikit::KitLabel(uikit::FontToken{.size = 11}, uikit::DS::textSec());
    body->setPlainText(qt(message));
    body->setPreferredTextWidth(360);
    auto* buttons = new QDialogButtonBox;
    auto* ok = buttons->addButton(qt(okTitle_ ? okTitle_() : std::string("OK")), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addLayout(headingRow);
    layout->addWidget(body);
    layout->addWidget(buttons);
    error_ = &dialog;
    dialog.exec();
    error_ = nullptr;
}

}  // namespace quillmar::utilities::views
