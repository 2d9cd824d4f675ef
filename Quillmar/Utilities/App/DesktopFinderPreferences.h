#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Conveniences/FinderPreferenceController.h"
#include "platform/filemanager/DesktopSettings.h"

namespace quillmar::utilities::app {

// The desktop file manager's preference for a key the conveniences name ("hidden-files" for
// "AppleShowAllFiles" …); nothing for a key that is none of them.
std::optional<std::string> desktopPreferenceName(const std::string& key);

// The file manager's preferences as the conveniences read and write them, over the desktop's
// file manager's GSettings keys, journalled and put back when this goes (or at the next start).
class DesktopFinderPreferences {
public:
    DesktopFinderPreferences(const std::filesystem::path& journal, std::vector<platform::DesktopFileManager> managers);

    // Lives no longer than this object.
    conveniences::FinderPreferenceController::PreferenceTransport transport();

private:
    platform::JournalledDesktopSettings settings_;
    platform::FileManagerPreferences preferences_;
};

}  // namespace quillmar::utilities::app
