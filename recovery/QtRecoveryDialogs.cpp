#include "recovery/QtRecoveryDialogs.h"

#include <QMessageBox>
#include <QPushButton>

#include "recovery/RecoveryRemovalChoice.h"
#include "recovery/RecoveryWindowModel.h"

namespace quillmar::recovery {

namespace {

// The box names what it says in its title bar too. Qt sizes a box to hold its own window title;
// left empty, the desktop shows the program's name there instead, and cuts it on a narrow box.
void setTitle(QMessageBox& box, const QString& text) {
    box.setWindowTitle(text);
    box.setText(text);
}

}  // namespace

int QtRecoveryDialogs::confirmDelete() {
    QMessageBox box(parent_);
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    setTitle(box, QString::fromUtf8(RecoveryWindowModel::kConfirmMessage));
    box.setInformativeText(QString::fromUtf8(RecoveryWindowModel::kConfirmInformative));
    const auto& labels = RecoveryWindowModel::kConfirmButtons;
    QPushButton* keep = box.addButton(QString::fromUtf8(labels[0]), QMessageBox::AcceptRole);
    QPushButton* remove = box.addButton(QString::fromUtf8(labels[1]), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QString::fromUtf8(labels[2]), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == keep) return RecoveryRemovalChoice::kKeepSettings;
    if (box.clickedButton() == remove) return RecoveryRemovalChoice::kDeleteSettings;
    return RecoveryRemovalChoice::kCancel;
}

void QtRecoveryDialogs::showResult(const std::string& title, const std::string& message, bool critical) {
    QMessageBox box(parent_);
    box.setIcon(critical ? QMessageBox::Critical : QMessageBox::Information);
    box.setTextFormat(Qt::PlainText);
    setTitle(box, QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(message));
    box.addButton(QString::fromUtf8(RecoveryWindowModel::kResultButton), QMessageBox::AcceptRole);
    box.exec();
}

}  // namespace quillmar::recovery
