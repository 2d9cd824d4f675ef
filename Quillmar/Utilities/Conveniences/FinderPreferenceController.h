#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Utilities/Common/UtilityError.h"
#include "Quillmar/Utilities/Conveniences/UtilityInputFinderController.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ProcessSpawner.h"
#include "platform/filemanager/FileManagerAccessibility.h"

namespace quillmar::utilities::conveniences {

enum class UtilityInputFinderFeatureID {
    mouseNavigation,
    smooth,
    reverse,
    horizontalReverse,
    trackpadIgnore,
    pointer,
    keyboardClean,
    languageKey,
    modifiers,
    appLanguage,
    homeEnd,
    repeat,
    pressHold,
    shortcutInspector,
    finderNewFile,
    copyPath,
    openTerminal,
    hidden,
    pathBar,
    statusBar,
    extensions,
    deleteItems,
    commandTOpensWindow,
    transferSpeed,
    windowSwitcher,
    quicklookFolder,
    quicklookMarkdown,
    quicklookCode,
};

const std::vector<UtilityInputFinderFeatureID>& allFinderFeatureIDs();
std::string rawValue(UtilityInputFinderFeatureID feature);
std::optional<UtilityInputFinderFeatureID> finderFeatureID(const std::string& raw);

// Why something of the file manager cannot be done: as written for the journal (in English, or
// the interface's own source text), and as the user reads it, in their language.
struct FinderReason {
    std::string description;
    workbench::UtilityWorkbenchText shown;
};

// The failure of the file manager and input utilities, with its text as it stands.
class UtilityInputFinderError : public UtilityError {
public:
    enum class Kind {
        unsupported = 1,
        invalidValue,
        preferenceWriteFailed,
        preferenceRollbackFailed,
        operationFailed,
        partialTrash,
        invalidDirectory
    };
    UtilityInputFinderError(Kind kind, std::string description)
        : UtilityError("UtilityInputFinderError", static_cast<long>(kind), description), kind_(kind) {}
    static UtilityInputFinderError unsupported(UtilityInputFinderFeatureID feature, const std::string& reason);
    static UtilityInputFinderError unsupported(UtilityInputFinderFeatureID feature, const FinderReason& reason);
    static UtilityInputFinderError operationFailed(std::string text) {
        return {Kind::operationFailed, std::move(text)};
    }
    static UtilityInputFinderError failed(Kind kind, const FinderReason& reason);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

using FinderWindowSurface = platform::FinderWindowSurface;

// The file manager's preferences and actions behind the workbench: display preferences
// written with a read-back and a rollback, the live path bar, a new empty file that never
// replaces another, a path for the clipboard and a terminal opened in a folder.
class FinderPreferenceController final : public UtilityInputFinderController {
public:
    struct PreferenceTransport {
        std::function<std::optional<nlohmann::json>(const std::string& key, const std::string& domain)> copyValue;
        std::function<void(const std::optional<nlohmann::json>& value, const std::string& key,
                           const std::string& domain)>
            setValue;
        std::function<bool(const std::string& domain)> synchronize;
        // Why a preference cannot be reached on this desktop, as the user reads it; unset or
        // nothing when it can.
        std::function<std::optional<FinderReason>(const std::string& key, const std::string& domain)> unavailableReason;
        // Which file manager the preferences reach and why that one, as the user reads it; unset
        // or nothing where there is only one (the simulated file manager's).
        std::function<std::optional<FinderReason>()> target;

        // Over the two domains' stores (the file manager's and the global one).
        static PreferenceTransport over(platform::DefaultsStore& finder, platform::DefaultsStore& global);
    };
    static constexpr const char* finderDomain = "com.apple.finder";
    static constexpr const char* globalDomain = "NSGlobalDomain";

    // `terminal` is the fixed program started (by argument list, never shell text) in a folder.
    FinderPreferenceController(
        PreferenceTransport preferences, FinderWindowSurface& window, std::string terminal,
        std::function<platform::SpawnResult(const platform::SpawnRequest&)> spawn = platform::ProcessSpawner::spawn);

    void setFinderPreference(UtilityInputFinderFeatureID feature, bool enabled);
    // Why the display preference cannot be switched here, before anyone tries; nothing when it
    // can (or the feature is no display preference).
    std::optional<FinderReason> preferenceUnavailableReason(UtilityInputFinderFeatureID feature);
    // Which file manager the display preferences reach and why that one; nothing where that
    // goes without saying.
    std::optional<FinderReason> preferenceTarget();
    // The display preference as stored now: a number by whether it is non-zero, anything else
    // (or nothing stored) is off.
    bool preferenceShown(UtilityInputFinderFeatureID feature);
    bool setLiveFinderPathBar(bool enabled) override;
    std::optional<nlohmann::json> copyPreferenceValue(const std::string& key, const std::string& domain) override;
    // Only where the path bar goes through the preference alone is that known before a click.
    std::optional<workbench::UtilityWorkbenchText> pathBarUnavailableReason() override;
    static std::filesystem::path createNewFile(const std::filesystem::path& folder, const std::string& preferredName);
    // The path to put on the clipboard (the views do that), without a trailing slash.
    static std::string copyPath(const std::filesystem::path& item);
    void openTerminal(const std::filesystem::path& item);

private:
    void writePreference(const nlohmann::json& value, const std::string& key, const std::string& domain);
    bool restorePreference(const std::optional<nlohmann::json>& previous, const std::string& key,
                           const std::string& domain);

    PreferenceTransport preferences_;
    FinderWindowSurface& window_;
    std::string terminal_;
    std::function<platform::SpawnResult(const platform::SpawnRequest&)> spawn_;
};

}  // namespace quillmar::utilities::conveniences
