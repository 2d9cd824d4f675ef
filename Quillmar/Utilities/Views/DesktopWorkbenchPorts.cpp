/*
 * Serves two requests of the workbench from the desktop: choosing a file or folder in a Qt dialog,
 * and posting a notification. Each result goes back through a callback. The stored notification
 * switch is read again on each request, so a change counts from the next one.
 */
#include "Quillmar/Utilities/Views/DesktopWorkbenchPorts.h"

#include <QFileDialog>
#include <memory>

namespace quillmar::utilities::views {

void DesktopPlacePicker::choose(Places places, Answer answer) {
    auto* dialog = new QFileDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(places == Places::folders ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (places == Places::folders) dialog->setOption(QFileDialog::ShowDirsOnly);
    // One answer, whichever way the dialog ends.
    auto shared = std::make_shared<Answer>(std::move(answer));
    // The callback is moved out and its slot emptied before it runs, so a second finished signal
    // finds nothing to call. Cancelling, or accepting with nothing selected, answers with nullopt.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, shared](int result) {
        if (!*shared) return;
        const auto chosen = dialog->selectedFiles();
        auto reply = std::move(*shared);
        *shared = nullptr;
        if (result != QDialog::Accepted || chosen.isEmpty()) return reply(std::nullopt);
        reply(std::filesystem::path(chosen.front().toStdString()));
    });
    dialog->open();
}

// A missing value counts as on. Only a stored false or a number equal to 0 means off; a string,
// say, leaves alerts on.
bool DesktopAlertNotifications::switchedOff() const {
    const auto stored = defaults_.value("showNotifications");
    if (!stored) return false;
    if (stored->is_boolean()) return !stored->get<bool>();
    return stored->is_number() && stored->get<double>() == 0;
}

void DesktopAlertNotifications::requestAlertAuthorization(Authorization answer) {
    // The desktop asks no permission of its own; the app's notification switch stands in for it.
    answer(!switchedOff(), std::nullopt);
}

void DesktopAlertNotifications::post(const std::string& identifier, const std::string& title, const std::string& body,
                                     Delivery delivered) {
    // With the switch off, `delivered` is dropped without being called.
    if (switchedOff()) return;
    center_.add({.identifier = identifier, .title = title, .body = body, .playsDefaultSound = true},
                [delivered = std::move(delivered)](const std::optional<std::string>& error) {
                    if (delivered) delivered(error);
                });
}

}  // namespace quillmar::utilities::views
