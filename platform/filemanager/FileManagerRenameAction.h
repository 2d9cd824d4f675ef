#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform {

// The app's rename offered in the desktop file managers' context menus: a scripts-folder entry
// for Files, Nemo and Caja, and a file-manager action for the file managers that read those.
// Each runs `program --rename <the one selected item>`, the item handed over as one argument and
// never through a shell string; run once `program` is gone (the product uninstalled), each
// removes every entry of its own instead, and the action is not shown. Writing and removing
// touch the disk: never on the GUI thread.
class FileManagerRenameAction {
public:
    static constexpr const char* kRenameOption = "--rename";
    static constexpr const char* kEntryName = "Rename with Quillmar";

    // `home` is the user's home (the host root's); `program` the app that is run.
    FileManagerRenameAction(std::filesystem::path home, std::filesystem::path program);

    struct Installed {
        std::optional<std::string> error;            // why an entry could not be written
        std::vector<std::filesystem::path> keptOwn;  // the user's own entries of the same name
    };
    // Writes every entry, replacing an older copy of its own; anything else standing at an
    // entry's place (the user's own script of that name, a link, a folder) is left as it is and
    // named in `keptOwn`.
    Installed install() const;
    // Removes the entries this wrote; a file of the same name the user made stays.
    std::optional<std::string> remove() const;

    // Where the entries go.
    std::vector<std::filesystem::path> entryPaths() const;
    // The scripts-folder entry for a file manager that hands the selection over in `variable`
    // (one path a line).
    std::string scriptText(const std::string& variable) const;
    // The file-manager action: one profile for exactly one selected item.
    std::string actionText() const;
    // The shell line that removes every entry carrying the mark.
    std::string removalText() const;

private:
    struct Entry {
        std::filesystem::path path;
        std::string text;
        bool executable;
    };
    std::vector<Entry> entries() const;
    // Nothing stands there, or an entry of this program's.
    static bool freeOrOurs(const Entry& entry);
    static bool ours(const Entry& entry);

    std::filesystem::path home_;
    std::filesystem::path program_;
};

}  // namespace quillmar::platform
