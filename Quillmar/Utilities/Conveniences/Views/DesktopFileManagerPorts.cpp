#include "Quillmar/Utilities/Conveniences/Views/DesktopFileManagerPorts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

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
