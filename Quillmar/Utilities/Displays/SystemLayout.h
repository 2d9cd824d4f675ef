#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Displays/UtilityDisplayController.h"
#include "platform/display/DisplayConfiguration.h"

namespace quillmar::utilities::displays {

// Captures and applies layouts on the system's display configuration: every call reads the
// displays afresh. Refuses what it cannot do safely: mirrored displays, rotation changes,
// displays it cannot tell apart, and colour profiles outside the profile folders.
class SystemLayout {
public:
    // At most this many online displays are taken into account.
    static constexpr std::size_t maximumDisplays = 16;

    SystemLayout(platform::DisplayConfiguration& displays, std::vector<std::filesystem::path> profileFolders);

    DisplayLayout capture();
    // Makes the layout current and returns what it reads back afterwards.
    DisplayLayout apply(const DisplayLayout& target);

    DisplayIdentity identity(platform::DisplayID display);
    std::map<DisplayIdentity, platform::DisplayID> resolve(const DisplayLayout& layout);
    std::optional<platform::DisplayModeInfo> matchingMode(const DisplayMode& mode, platform::DisplayID display);

    // True when the file URL names a file inside one of the folders (after resolving "..",
    // and links where the file exists).
    static bool profileAllowed(const std::string& url, const std::vector<std::filesystem::path>& folders);

    UtilityDisplayController::LayoutTransport transport();

private:
    std::vector<platform::DisplayID> online();
    void applyColorProfile(const std::optional<std::string>& url, platform::DisplayID display);

    platform::DisplayConfiguration& displays_;
    std::vector<std::filesystem::path> profileFolders_;
};

}  // namespace quillmar::utilities::displays
