#include "Quillmar/Utilities/Storage/Views/DesktopDepartureAlerts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::utilities::views {
namespace {

QString departureText(const std::string& text) {
    return QString::fromStdString(text);
}

QMessageBox* makeBox(QMessageBox::Icon icon, const std::string& title, const std::string& message) {
    // A window of its own: a sheet it stood on could close first and take it along unanswered,
    // leaving the run waiting with the disks held.
    auto* box = new QMessageBox();
    box->setObjectName(QStringLiteral("departureAlert"));
    box->setIcon(icon);
    box->setWindowTitle(QApplication::applicationDisplayName());
    // The texts name files and processes: shown as written, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(departureText(title));
    box->setInformativeText(departureText(message));
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAccessibleName(departureText(title));
    return box;
}

void present(QMessageBox* box) {
    box->show();
    box->raise();
    box->activateWindow();
}

}  // namespace

DesktopDepartureAlerts::~DesktopDepartureAlerts() {
    // An alert still open has no run left to answer.
    if (current_) {
        current_->disconnect();
        current_->close();
    }
}

void DesktopDepartureAlerts::inform(const Note& note, std::function<void()> closed) {
    auto* box = makeBox(QMessageBox::Information, note.title, note.message);
    auto* button = box->addButton(departureText(note.button), QMessageBox::AcceptRole);
    box->setDefaultButton(button);
    box->setEscapeButton(button);
    if (note.autoClose) {
        // Counts the seconds left down on the button from the first tick, then closes itself.
        auto* timer = new QTimer(box);
        timer->setInterval(100);
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        QObject::connect(timer, &QTimer::timeout, box, [box, button, started, title = note.countdownTitle] {
            const double left = autoCloseSeconds - static_cast<double>(started->elapsed()) / 1000.0;
            const int seconds = std::max(0, static_cast<int>(std::ceil(left)));
            if (title) button->setText(departureText(title(seconds)));
            if (seconds < 1) box->done(1);
        });
        timer->start();
    }
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)](int) {
        if (closed) closed();
    });
    current_ = box;
    present(box);
}

void DesktopDepartureAlerts::ask(const Question& question, std::function<void(int button)> answered) {
    auto* box = makeBox(QMessageBox::Warning, question.title, question.message);
    std::vector<QAbstractButton*> buttons;
    for (std::size_t at = 0; at < question.buttons.size(); ++at) {
        // The first changes nothing and is what Return and Escape give.
        auto* button = box->addButton(departureText(question.buttons[at]),
                                      at == 0 ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        buttons.push_back(button);
    }
    if (!buttons.empty()) {
        box->setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
        box->setEscapeButton(buttons.front());
    }
    // After the buttons: the box lays itself out anew when its texts change, not when a button comes.
    auto* detail = new QPlainTextEdit(box);
    detail->setObjectName(QStringLiteral("departureUses"));
    detail->setReadOnly(true);
    detail->setPlainText(departureText(question.detail));
    detail->setFixedSize(470, 220);
    detail->setFont(uikit::KitTheme::font({.size = 12}));
    detail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detail->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Below the texts and above the buttons, across the box.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const int buttonsRow = grid->rowCount() - 1;
        QLayoutItem* buttons = grid->itemAtPosition(buttonsRow, 0);
        grid->removeItem(buttons);
        grid->addWidget(detail, buttonsRow, 0, 1, grid->columnCount());
        grid->addItem(buttons, buttonsRow + 1, 0, 1, grid->columnCount());
    }
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answered = std::move(answered)](int) {
        const auto clicked = std::find(buttons.begin(), buttons.end(), box->clickedButton());
        const int index = clicked == buttons.end() ? 0 : static_cast<int>(clicked - buttons.begin());
        if (answered) answered(index);
    });
    current_ = box;
    present(box);
}

}  // namespace quillmar::utilities::views
