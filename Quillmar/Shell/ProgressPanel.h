#pragma once

#include <QWidget>
#include <string>

namespace quillmar::uikit {
class BusySpinner;
class KitLabel;
}  // namespace quillmar::uikit

namespace quillmar::shell {

// A small window that says what the app is waiting for while an exchange with the daemon
// takes its time (taking over the hardware at start, handing it back at quit).
class ProgressPanel : public QWidget {
    Q_OBJECT

public:
    explicit ProgressPanel(QWidget* parent = nullptr);

    void setMessage(const std::string& message);
    QString message() const;

private:
    uikit::BusySpinner* spinner_ = nullptr;
    uikit::KitLabel* message_ = nullptr;
};

}  // namespace quillmar::shell
