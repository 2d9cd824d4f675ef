#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/DiskEjectWarningReadback.h"
#include "Quillmar/Utilities/Conveniences/DockRecentAppsPreference.h"
#include "Quillmar/Utilities/Conveniences/FinderPreferenceController.h"
#include "Quillmar/Utilities/Conveniences/UtilitySafariStyleSheet.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/filemanager/FileManagerRenameAction.h"

namespace quillmar::utilities::conveniences {

// The disk-eject warning as the daemon reads and writes it (the app passes its daemon client).
class ConvenienceDiskWarning {
public:
    virtual ~ConvenienceDiskWarning() = default;
    virtual controlcore::DiskEjectWarningReadback readback() = 0;
    virtual std::optional<controlcore::DiskEjectWarningState> setSuppressed(bool suppressed) = 0;
};

// The shared input runtime as the coordinator uses it under its owner "convenience" (the
// composition adapts the input area's coordinator, which this area does not include).
class ConvenienceInputRuntime {
public:
    virtual ~ConvenienceInputRuntime() = default;
    virtual bool isAccessibilityTrusted(bool prompt) = 0;
    virtual bool isConfigurationActive() = 0;
    // Registers the configuration with only the file manager's Command-T hook on; `done` is told
    // on the main queue why the runtime rejected it, if it did.
    virtual void setCommandTConfiguration(std::function<void(std::exception_ptr failure)> done) = 0;
    // `done` is told on the main queue whether the removal failed.
    virtual void removeConfiguration(std::function<void(bool failed)> done) = 0;
    // `failed` is called on the main queue for every later runtime error of this owner, with a
    // language pack key saying why where the runtime knows (nothing: the system's general one).
    virtual void setErrorHandler(std::function<void(std::optional<std::string> reasonKey)> failed) = 0;
};

// What writing the file managers' rename entries did: the error when one could not be written,
// and the entries of the same name the user had made, which were left as they are.
struct FileManagerActionOutcome {
    std::optional<std::string> error;
    std::vector<std::string> keptOwn;
};

// The rename offered in the desktop file managers' menus: their entries written into and taken
// out of the user's home. Both look at the disk; each returns why it failed, if it did.
class FileManagerActionFiles {
public:
    virtual ~FileManagerActionFiles() = default;
    virtual FileManagerActionOutcome install() = 0;
    virtual std::optional<std::string> remove() = 0;
};

// The rename's entries as the file-manager layer writes them into `home`, running `program`.
class FileManagerRenameEntries final : public FileManagerActionFiles {
public:
    FileManagerRenameEntries(std::filesystem::path home, std::filesystem::path program)
        : action_(std::move(home), std::move(program)) {}
    FileManagerActionOutcome install() override;
    std::optional<std::string> remove() override { return action_.remove(); }
    const platform::FileManagerRenameAction& action() const { return action_; }

private:
    platform::FileManagerRenameAction action_;
};

// The app's one model of the small system conveniences: the disk-eject warning (through the
// daemon), the dock's recent applications, the file manager's Command-T hook (through the
// input runtime) and the browser's style sheet. Every call comes on the main queue; blocking
// work runs on `workQueue` and its result is published on the main queue, then `changed`.
class SystemConvenienceCoordinator {
public:
    struct State {
        bool diskWarningSuppressed = false;
        bool diskSettingAvailable = false;
        bool diskRestartRequired = false;
        bool diskApplying = false;
        bool diskOperationFailed = false;
        std::optional<std::string> diskFailureCode;
        bool didRefresh = false;
        int dockRecentCount = 3;
        int pendingDockRecentCount = 3;
        bool dockRecentEnabled = false;
        bool dockApplying = false;
        bool dockOperationFailed = false;
        bool dockRefreshPending = false;
        // Nothing to change on this desktop: the row says why (language pack keys).
        bool dockUnavailable = false;
        std::optional<std::string> safariStyleUnavailable;
        // On only while the runtime holds the hook: a change it refuses, now or later, turns it
        // back off with the reason.
        bool finderCommandTOpensWindow = false;
        bool finderPermissionRequired = false;
        bool finderRuntimeFailed = false;
        std::optional<std::string> finderRuntimeFailureKey;  // why, when the runtime said
        bool safariStyleEnabled = false;
        int safariZoomPercent = UtilitySafariStyleSheet::defaultZoomPercent;
        std::optional<std::string> safariCustomFontFileName;
        std::optional<std::string> safariCustomFontDisplayName;
        std::optional<std::string> safariStyleError;
        bool safariStyleApplying = false;
        // The rename in the file managers' menus: on as stored, being written, and why the last
        // change could not be made (taken back then).
        bool renameActionEnabled = false;
        bool renameActionApplying = false;
        std::optional<std::string> renameActionError;
        // The user's own entries of the same name, left as they are (their paths).
        std::vector<std::string> renameActionKeptOwn;
        // The file manager's display preferences the finder rows switch, by feature, as read
        // back from where the file manager keeps them.
        struct FileManagerPreference {
            bool shown = false;
            bool checked = false;  // read at least once
            bool applying = false;
            // Why it cannot be switched here, known before anyone tries.
            std::optional<workbench::UtilityWorkbenchText> unavailable;
            // Why the last change did not take (the switch shows what was read back).
            std::optional<workbench::UtilityWorkbenchText> error;
        };
        std::map<UtilityInputFinderFeatureID, FileManagerPreference> fileManagerPreferences;
        // Which file manager those preferences reach and why that one, where the desktop has a
        // choice of them.
        std::optional<workbench::UtilityWorkbenchText> fileManagerTarget;
    };

    static constexpr const char* finderCommandTKey = "utilityFinder.commandTWindow.enabled.v1";
    static constexpr const char* safariEnabledKey = "utilitySafari.style.enabled.v1";
    static constexpr const char* safariZoomKey = "utilitySafari.style.zoom.v1";
    static constexpr const char* safariFontFileKey = "utilitySafari.style.fontFile.v1";
    static constexpr const char* safariFontDisplayNameKey = "utilitySafari.style.fontDisplayName.v1";
    static constexpr const char* writeFailedKey = "convenience.safari_style.error.write_failed";
    static constexpr const char* unsupportedFontKey = "convenience.safari_style.error.unsupported_font";
    static constexpr const char* renameActionKey = "utilityFinder.renameAction.enabled.v1";
    static constexpr const char* dockUnavailableKey = "convenience.dock_recent.unavailable";

    // "Library/Application Support/Quillmar/Safari" in the user's home.
    static std::filesystem::path safariDirectory(const std::filesystem::path& home);

    struct Services {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& workQueue;
        platform::DefaultsStore& defaults;
        ConvenienceDiskWarning& diskWarning;
        DockPreferenceTools& dockTools;
        ConvenienceInputRuntime& inputRuntime;
        // The browser's style sheet, written only once the user changes it.
        SafariStyleSheetFiles& safariFiles;
        // The file managers' rename entries; none: the switch is never offered.
        FileManagerActionFiles* renameAction = nullptr;
        // The file manager's display preferences; none: their switches are never offered.
        FinderPreferenceController* fileManagerPreferences = nullptr;
    };

    // The display preferences the finder rows switch: hidden files and the status bar.
    static const std::vector<UtilityInputFinderFeatureID>& fileManagerPreferenceFeatures();

    SystemConvenienceCoordinator(Services services, std::function<void()> changed);
    ~SystemConvenienceCoordinator();

    SystemConvenienceCoordinator(const SystemConvenienceCoordinator&) = delete;
    SystemConvenienceCoordinator& operator=(const SystemConvenienceCoordinator&) = delete;

    const State& state() const { return state_; }
    // Calls `handler` on the main queue after every change of the state, for as long as the
    // subscription lives (the views observe this way; `changed` is the owner's own hook).
    base::Subscription observe(std::function<void()> handler) const;
    void setPendingDockRecentCount(int count);

    void refresh();
    void setDiskWarningSuppressed(bool suppressed);
    void applyDockRecent(int count);
    void setFinderCommandTOpensWindow(bool enabled);
    // Brings the input runtime in line with the Command-T switch; `settled` runs once it
    // answered, on the main queue.
    void activatePersistedUtilities(std::function<void()> settled = {});
    // The rename in the file managers' menus: written on the work queue when switched on, taken
    // out when switched off; stored only once done. Nothing is written before the user asks.
    void setRenameActionEnabled(bool enabled);
    bool renameActionOffered() const { return services_.renameAction != nullptr; }
    // At the app's start, a switch left on writes its entries again (the app may have moved).
    void activatePersistedRenameAction();

    bool fileManagerPreferencesOffered() const { return services_.fileManagerPreferences != nullptr; }
    // Reads the display preferences and why any cannot be switched, on the work queue.
    void refreshFileManagerPreferences();
    // Writes one on the work queue; the switch then shows what was read back, and why when
    // that is not what was asked. Nothing happens while it is being written or cannot be.
    void setFileManagerPreference(UtilityInputFinderFeatureID feature, bool enabled);
    State::FileManagerPreference fileManagerPreference(UtilityInputFinderFeatureID feature) const;

    std::filesystem::path safariStyleSheetFile() const { return services_.safariFiles.sheetFile(); }
    // Writes the sheet as it is now set, then hands its file to `reveal` on the main queue;
    // nothing is revealed when it cannot be written.
    void revealSafariStyleSheet(std::function<void(const std::filesystem::path&)> reveal);
    // Each change is shown at once and written on the work queue; one that cannot be written
    // is taken back, unless a later change is on its way, and reported as `writeFailedKey`.
    void setSafariStyleEnabled(bool enabled);
    void setSafariZoomPercent(int percent);
    // The file the user picked in the views' open panel (which offers the four font types).
    void chooseSafariFontFile(const std::filesystem::path& source);
    void useDefaultSafariFont();

private:
    // What the sheet says: the settings shown, and those last written and stored.
    struct SheetSettings {
        bool enabled = false;
        int zoomPercent = UtilitySafariStyleSheet::defaultZoomPercent;
        std::optional<std::string> fontFileName;
        std::optional<std::string> fontDisplayName;
        bool operator==(const SheetSettings&) const = default;
    };
    SheetSettings shownSheet() const;
    void showSheet(const SheetSettings& settings);
    void writeSheet(const SheetSettings& wanted, std::function<void()> written = nullptr);
    void finishSheetWrite(std::uint64_t request, const SheetSettings& wanted, bool written);
    void storeSheet(const SheetSettings& previous, const SheetSettings& now);
    void removeFontLater(const std::string& fileName);
    void commandTRefused(std::optional<std::string> reasonKey);
    void publish();
    std::weak_ptr<SystemConvenienceCoordinator*> weak() const { return alive_; }

    Services services_;
    std::function<void()> changed_;
    DockRecentAppsPreference dock_;
    State state_;
    base::Published<std::uint64_t> revision_{0};
    bool refreshInFlight_ = false;
    SheetSettings storedSheet_;
    std::uint64_t sheetRequests_ = 0;
    int renameActionRequests_ = 0;
    bool fileManagerRefreshInFlight_ = false;
    std::shared_ptr<SystemConvenienceCoordinator*> alive_;
};

}  // namespace quillmar::utilities::conveniences
