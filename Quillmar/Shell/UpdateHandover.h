#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Shell/AppLaunchOptions.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::shell {

// What the relaunched production app does with an update the daemon installed: it says it runs
// ("ack_update_app_relaunch") for as long as the daemon waits for that, shows the new build's
// release notes once, and offers a newer release found at start only when no release notes are
// pending and the window can take a sheet. At most one of the two alerts is ever on screen.
//
// Flags and alerts live on the main queue; the daemon is read on the work queue.
class UpdateHandover {
public:
    static constexpr const char* kLastPresentedBuildKey = "quillmar.update.lastPresentedReleaseNotesBuild";
    static constexpr int kAcknowledgementPolls = 90;

    struct InstalledBuild {
        std::string version;  // short version; empty when the bundle does not say
        std::string build;
    };

    struct LocalizedNotes {
        std::string title;
        std::vector<std::string> items;
    };

    // The release notes shipped with the app.
    struct ReleaseNotes {
        std::string version;
        std::string bundleVersion;
        std::function<std::optional<LocalizedNotes>(const std::string& lang)> notesFor;
    };

    struct Candidate {
        std::string version;
        std::string bundleVersion;
    };

    // The daemon side, called on the work queue.
    struct Daemon {
        std::function<std::optional<nlohmann::json>()> getUpdateInstallationState;
        std::function<void(const std::string& transactionID)> acknowledgeUpdateAppRelaunch;
    };

    // The window and its alerts, on the main queue.
    class Presenter {
    public:
        virtual ~Presenter() = default;
        virtual void showDashboardWindow() = 0;
        // The window exists, is visible, not minimised, has no sheet, and no modal window runs.
        virtual bool canPresentSheet() const = 0;
        virtual void showReleaseNotes(const std::string& title, const std::string& text, const std::string& closeLabel,
                                      std::function<void()> onClosed) = 0;
        virtual void showUpdatePrompt(const std::string& title, const std::string& text, const std::string& install,
                                      const std::string& later, std::function<void(bool install)> onResponse) = 0;
    };

    struct Environment {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& workQueue;
        Daemon daemon;
        Presenter& presenter;
        platform::DefaultsStore& defaults;
        InstalledBuild installed;
        AppLaunchOptions launch;
        std::function<std::optional<ReleaseNotes>()> loadReleaseNotes;
        std::function<std::string()> language;
        std::function<void()> refreshCapabilities;
        // The start-up check's candidate, handed out once; absent when there is none.
        std::function<std::optional<Candidate>()> takeCandidate;
        std::function<void()> requestInstallation;
    };

    explicit UpdateHandover(Environment environment);
    ~UpdateHandover();

    void acknowledgePendingUpdateRelaunch();
    void refreshCompletedUpdateReleaseNotesAfterUserOpen();
    void presentCompletedUpdateReleaseNotesIfNeeded(const nlohmann::json& state, bool userOpenedDashboard);
    void presentStartupUpdateIfReady();
    // A sheet on the dashboard window ended.
    void dashboardSheetDidEnd();

    bool releaseNotesPresentationInProgress() const { return releaseNotesPresentationInProgress_; }
    bool releaseNotesCheckInProgress() const { return releaseNotesCheckInProgress_; }
    bool startupUpdatePresentationInProgress() const { return startupUpdatePresentationInProgress_; }

private:
    // One poll on the work queue; the daemon's functions are copied in, so nothing of the
    // hand-over is touched off the main queue.
    static void poll(Daemon daemon, platform::DispatchQueue& work, platform::DispatchQueue& main,
                     std::weak_ptr<UpdateHandover*> self, int done);

    Environment env_;
    bool releaseNotesPresentationInProgress_ = false;
    bool releaseNotesCheckInProgress_ = false;
    bool startupUpdatePresentationInProgress_ = false;
    // Work coming back to the main queue finds the hand-over through this, or finds it gone.
    std::shared_ptr<UpdateHandover*> self_ = std::make_shared<UpdateHandover*>(this);
};

}  // namespace quillmar::shell
