#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmar::shell {

// What the app's command line asks for.
struct AppLaunchOptions {
    static constexpr const char* kBackgroundStatusOnly = "--background-status-only";

    static constexpr const char* kRename = "--rename";

    // Start with the status item only, without showing the window (as a login start does).
    bool backgroundStatusOnly = false;
    // `--rename <item>`: the file manager's action asks for the rename of one item (empty when
    // the action had no one item to give). Still unchecked input.
    std::optional<std::string> renameItem{};

    // What this start hands the running copy (or itself once it runs): empty for a plain start.
    std::string reopenRequest() const;
    // The item a request asks to rename; nothing for a plain knock or a request of another kind.
    static std::optional<std::string> renameItemOf(const std::string& request);

    // Arguments other than the app's own (Qt's, say) are left for their owners.
    static AppLaunchOptions fromArguments(const std::vector<std::string>& arguments);
};

}  // namespace quillmar::shell
