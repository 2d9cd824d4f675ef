#include "Quillmar/Utilities/Views/DesktopWorkbenchPorts.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>

#include "Quillmar/Utilities/Conveniences/FinderPreferenceController.h"
#include "platform/dbus/FileManagerReveal.h"

namespace quillmar::utilities::views {

std::filesystem::path DesktopFinderActions::createNewFile(const std::filesystem::path& folder,
                                                          const std::string& preferredName) {
    return utilities::conveniences::FinderPreferenceController::createNewFile(folder, preferredName);
}

void DesktopFinderActions::copyPath(const std::filesystem::path& item) {
    const auto path = utilities::conveniences::FinderPreferenceController::copyPath(item);
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw utilities::conveniences::UtilityInputFinderError::operationFailed("The path could not be copied.");
    // Plain text only, so no receiving program reads the path as anything else.
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(path));
    clipboard->setMimeData(data);
}

void DesktopFinderActions::openTerminal(const std::filesystem::path& item) {
    finder_.openTerminal(item);
}

void DesktopPlacePicker::choose(Places places, Answer answer) {
    auto* dialog = new QFileDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(places == Places::folders ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (places == Places::folders) dialog->setOption(QFileDialog::ShowDirsOnly);
    // One answer, whichever way the dialog ends.
    auto shared = std::make_shared<Answer>(std::move(answer));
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
    if (switchedOff()) return;
    center_.add({.identifier = identifier, .title = title, .body = body, .playsDefaultSound = true},
                [delivered = std::move(delivered)](const std::optional<std::string>& error) {
                    if (delivered) delivered(error);
                });
}

// The session bus is reached at the first reveal, on the reveal's own queue.
struct DesktopFileManagerReveal::Bus {
    std::unique_ptr<platform::FileManagerReveal> reveal;
};

DesktopFileManagerReveal::DesktopFileManagerReveal(platform::QueueFactory& queues, const platform::ConsoleLog& console)
    : console_(console), bus_(std::make_shared<Bus>()), queue_(queues.makeQueue("com.quillmar.finder-reveal")) {}

DesktopFileManagerReveal::~DesktopFileManagerReveal() = default;

void DesktopFileManagerReveal::reveal(const std::filesystem::path& item) {
    queue_->async([bus = bus_, &console = console_, item] {
        if (!bus->reveal)
            bus->reveal = std::make_unique<platform::FileManagerReveal>(platform::FileManagerReveal::Options{});
        if (const auto refused = bus->reveal->reveal(item))
            console.log("Conveniences", "The file manager did not show the renamed item: " + *refused);
    });
}

}  // namespace quillmar::utilities::views
