#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillmar::workbench {

// Asks the user for a place on disk, without blocking the caller. Main queue.
class WorkbenchPlacePicker {
public:
    enum class Places { folders, filesAndFolders };
    // Called once on the main queue with the place chosen, or nothing when the user cancelled.
    using Answer = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~WorkbenchPlacePicker() = default;
    virtual void choose(Places places, Answer answer) = 0;
};

// The desktop's alert notifications as the low-battery warning posts them. Bodies are plain
// text: nothing in them is read as markup.
class WorkbenchAlertNotifications {
public:
    // Whether alerts may be shown, or why that could not be learnt; any thread.
    using Authorization = std::function<void(bool granted, std::optional<std::string> error)>;
    // Nothing when the notification was accepted, else why not; any thread.
    using Delivery = std::function<void(std::optional<std::string> error)>;

    virtual ~WorkbenchAlertNotifications() = default;
    virtual void requestAlertAuthorization(Authorization answer) = 0;
    // A notification with an identifier replaces an earlier one with the same identifier.
    virtual void post(const std::string& identifier, const std::string& title, const std::string& body,
                      Delivery delivered) = 0;
};

}  // namespace quillmar::workbench
