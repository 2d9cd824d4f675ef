/*
 * Maps four preference keys to the desktop file manager's own preferences and offers them as a set
 * of callbacks. The callbacks look the key up first: an unknown key reads as nothing, is not
 * written, and gets a reason why it is unavailable. Known keys go on to preferences_, which works
 * over the journalled settings_. The callbacks capture this, so the object must stay in place
 * while they are in use.
 */
#include "Quillmar/Utilities/App/DesktopFinderPreferences.h"

namespace quillmar::utilities::app {

std::optional<std::string> desktopPreferenceName(const std::string& key) {
    if (key == "AppleShowAllFiles") return "hidden-files";
    if (key == "ShowPathbar") return "path-bar";
    if (key == "ShowStatusBar") return "status-bar";
    if (key == "AppleShowAllExtensions") return "extensions";
    return std::nullopt;
}

// settings_ is declared before preferences_, so it is ready when preferences_ is built on it and
// is destroyed after it.
DesktopFinderPreferences::DesktopFinderPreferences(const std::filesystem::path& journal,
                                                   std::vector<platform::DesktopFileManager> managers)
    : settings_(journal), preferences_(settings_, std::move(managers)) {}

conveniences::FinderPreferenceController::PreferenceTransport DesktopFinderPreferences::transport() {
    conveniences::FinderPreferenceController::PreferenceTransport transport;
    transport.copyValue = [this](const std::string& key, const std::string&) -> std::optional<nlohmann::json> {
        const auto name = desktopPreferenceName(key);
        if (!name) return std::nullopt;
        const auto value = preferences_.read(*name);
        if (!value) return std::nullopt;
        return nlohmann::json(*value);
    };
    // Only whole Boolean values are written; a removal (a rollback to a value that was never set)
    // leaves the key as it is, and the read-back then tells.
    transport.setValue = [this](const std::optional<nlohmann::json>& value, const std::string& key,
                                const std::string&) {
        const auto name = desktopPreferenceName(key);
        if (!name || !value) return;
        // A number counts as true unless it is zero, so 1 writes true and 0 writes false; a
        // string, list or object writes nothing.
        if (value->is_boolean())
            preferences_.write(*name, value->get<bool>());
        else if (value->is_number())
            preferences_.write(*name, value->get<double>() != 0);
    };
    // Reports success without flushing or checking anything, so true here does not show that a
    // write took effect.
    transport.synchronize = [](const std::string&) { return true; };
    transport.unavailableReason = [this](const std::string& key, const std::string&) -> std::optional<std::string> {
        const auto name = desktopPreferenceName(key);
        if (!name) return "The desktop's file manager has no such preference.";
        return preferences_.unavailableReason(*name);
    };
    return transport;
}

}  // namespace quillmar::utilities::app
