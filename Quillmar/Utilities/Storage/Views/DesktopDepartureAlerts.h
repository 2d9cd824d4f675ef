#pragma once

#include <QPointer>

#include "Quillmar/Utilities/Storage/UtilityDepartureController.h"

class QMessageBox;

namespace quillmar::utilities::views {

// Safe departure's alerts as the desktop shows them: application-modal message boxes that answer
// through their completions, so the GUI thread never waits in a nested loop. A question carries
// the processes and files that hold the disks in a scrolling list below its text.
class DesktopDepartureAlerts final : public storage::UtilityDepartureAlerts {
public:
    DesktopDepartureAlerts() = default;
    ~DesktopDepartureAlerts() override;
    DesktopDepartureAlerts(const DesktopDepartureAlerts&) = delete;
    DesktopDepartureAlerts& operator=(const DesktopDepartureAlerts&) = delete;

    void inform(const Note& note, std::function<void()> closed) override;
    void ask(const Question& question, std::function<void(int button)> answered) override;

    // The alert on screen, if any.
    QMessageBox* current() const { return current_; }

private:
    QPointer<QMessageBox> current_;
};

}  // namespace quillmar::utilities::views
