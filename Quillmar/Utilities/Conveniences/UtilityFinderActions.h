#pragma once

#include <filesystem>
#include <string>

namespace quillmar::utilities::conveniences {

// The file manager's one-shot actions as the workbench runs them; failures are thrown as
// UtilityError with the text the user sees.
class UtilityFinderActions {
public:
    virtual ~UtilityFinderActions() = default;

    // An empty file in `folder` under the name or, when that is taken, a free variant of it;
    // never replaces or follows anything already there. Blocks on the disk.
    virtual std::filesystem::path createNewFile(const std::filesystem::path& folder,
                                                const std::string& preferredName) = 0;
    // Puts the item's path on the clipboard as plain text. Main thread only.
    virtual void copyPath(const std::filesystem::path& item) = 0;
    // Opens a terminal in the folder (the item's own folder for a file), by argument list.
    virtual void openTerminal(const std::filesystem::path& item) = 0;
};

}  // namespace quillmar::utilities::conveniences
