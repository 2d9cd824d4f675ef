#pragma once

#include <QWidget>
#include <functional>

namespace quillmar::recovery {

// The recovery app's one window. Closing it only hides it, so reopening shows the same
// window; while an action runs it cannot be closed at all.
class RecoveryWindow : public QWidget {
    Q_OBJECT

public:
    explicit RecoveryWindow(std::function<bool()> closeAllowed, QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<bool()> closeAllowed_;
};

}  // namespace quillmar::recovery
