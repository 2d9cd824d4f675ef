/*
 * Drives the update card as a small state machine held in a shared Core. A check starts a numbered
 * preparation, whose progress and result come back through the main queue; a newer release then
 * goes to the follower, whose status reports carry the card through the installation. Each step
 * changes the state first and then raises the revision, and card() builds the content from that
 * state on request. The app-wide updating flag is shared with the start-up controller, so it
 * blocks a second check wherever the first one began.
 */
#include "Quillmar/Settings/SettingsUpdateCardModel.h"

#include <utility>
#include <variant>

#include "Quillmar/Base/Subscription.h"

namespace quillmar::settings {
namespace {

using Progress = SettingsActionCardContent::Progress;

constexpr std::string_view kReleaseUnavailableKey = "settings.update.release_unavailable";
constexpr std::string_view kServerUnavailableKey = "settings.update.server_unavailable";
constexpr std::string_view kNetworkFailedKey = "settings.update.network_failed";
constexpr std::string_view kInstallingKey = "settings.update.installing";

}  // namespace

// Held by shared_ptr so that queued work and service callbacks can keep weak pointers: once the
// model is gone they find nothing to lock.
struct SettingsUpdateCardModel::Core : std::enable_shared_from_this<Core> {
    explicit Core(Environment environment) : environment(environment), follower(environment.follower) {}

    Environment environment;
    UpdateInstallationFollower follower;
    base::Published<std::uint64_t> revision{0};
    // Set exactly while a preparation is running; callbacks carrying another number are stale.
    std::optional<std::uint64_t> updatePreparationID;
    // Counts up and is never reset, so a late callback from cancelled preparation 1 cannot pass
    // for preparation 2.
    std::uint64_t lastPreparationID = 0;
    std::optional<std::string> updateStatusKey;
    std::optional<std::string> reasonKey;  // belongs to the status above, cleared with it
    bool needsUpdateRecovery = false;
    std::optional<Progress> progress;
    bool raisedUpdatingFlag = false;  // this card set the app's running flag
    // The busy state of the last follower status, kept to notice a change.
    bool followerBusy = false;
    base::Subscription followerStatus;
    base::Subscription isUpdating;
    base::Subscription installationRequested;

    void changed() { revision.set(revision.value() + 1); }

    // Remembers whether this card holds the flag up, so the destructor lowers it only in that
    // case.
    void setUpdating(bool updating) {
        raisedUpdatingFlag = updating;
        environment.startupUpdate.setIsUpdating(updating);
    }

    void onMain(std::function<void(Core&)> work) {
        environment.mainQueue.async([self = weak_from_this(), work = std::move(work)] {
            if (auto core = self.lock()) work(*core);
        });
    }

    // These handlers capture a bare this, which is why the model's destructor cancels the three
    // subscriptions. It runs after construction, because taking a request needs weak_from_this.
    void observe() {
        followerStatus =
            follower.status().subscribe([this](const UpdateInstallationFollower::Status& status) { followed(status); });
        isUpdating = environment.startupUpdate.isUpdating().subscribe([this](const bool&) { changed(); });
        installationRequested =
            environment.startupUpdate.installationRequested().subscribe([this](const bool& requested) {
                if (requested) takeInstallationRequest();
            });
        // A request made before the page existed is taken up as soon as it is shown.
        if (environment.startupUpdate.installationRequested().value()) takeInstallationRequest();
    }

    void takeInstallationRequest() {
        onMain([](Core& core) {
            // The request is consumed when the queued work runs, not when it was noticed; if it is
            // no longer there to consume, no check starts.
            if (core.environment.startupUpdate.consumeInstallationRequest()) core.checkAndInstallUpdate();
        });
    }

    void followed(const UpdateInstallationFollower::Status& status) {
        // A status without a key leaves the present text and its reason standing.
        if (status.statusKey) {
            updateStatusKey = status.statusKey;
            reasonKey.reset();
        }
        needsUpdateRecovery = status.needsRecovery;
        const bool busy = status.busy();
        // Only a change of busy touches the flag. An idle status that arrives during a download
        // compares false with false, so the flag raised by checkAndInstallUpdate stays up.
        if (busy != followerBusy) setUpdating(busy);
        followerBusy = busy;
        changed();
    }

    void checkAndInstallUpdate() {
        // The flag is app-wide, so this also stops a check while an update started elsewhere is
        // running.
        if (environment.startupUpdate.isUpdating().value()) return;
        setUpdating(true);
        const std::uint64_t id = ++lastPreparationID;
        updatePreparationID = id;
        updateStatusKey = std::string(kCheckingKey);
        reasonKey.reset();
        progress.reset();
        changed();
        // The callbacks take the queue and a weak pointer rather than this, since they may come
        // after the Core is gone; the state is touched only after the hop to the main queue.
        platform::DispatchQueue* mainQueue = &environment.mainQueue;
        std::weak_ptr<Core> weak = weak_from_this();
        environment.preparation.prepareUpdate(
            [mainQueue, weak, id](QuillmarUpdateService::PreparedResult result) {
                mainQueue->async([weak, id, result = std::move(result)] {
                    if (auto core = weak.lock()) return core->prepared(id, result);
                    // The page is gone: nobody will install what was staged.
                    if (const auto* update = std::get_if<QuillmarPreparedUpdate>(&result)) update->discard();
                });
            },
            [mainQueue, weak, id](const shared::UpdateDownloadProgress& reported) {
                // An unknown total size is passed on as 0.
                const Progress next{reported.receivedBytes, reported.expectedBytes.value_or(0)};
                mainQueue->async([weak, id, next] {
                    if (auto core = weak.lock()) core->progressed(id, next);
                });
            });
    }

    void progressed(std::uint64_t id, const Progress& next) {
        // Drops reports from a cancelled or finished preparation, and repeats that would announce
        // a change where there is none.
        if (updatePreparationID != id || progress == next) return;
        progress = next;
        changed();
    }

    void prepared(std::uint64_t id, const QuillmarUpdateService::PreparedResult& result) {
        const auto* update = std::get_if<QuillmarPreparedUpdate>(&result);
        // The preparation was cancelled, or cancelled and started anew: a result for 1 while 2 is
        // running must not end 2, so its staged update is discarded and the state is left alone.
        if (updatePreparationID != id) {
            if (update) update->discard();
            return;
        }
        updatePreparationID.reset();
        progress.reset();
        if (!update) {
            setUpdating(false);
            // The service may itself report that the app is up to date; that failure maps to the
            // same status key as the version test below.
            updateStatusKey = updateFailureStatusKey(std::get<UpdateFailure>(result));
            reasonKey = updateFailureReasonKey(std::get<UpdateFailure>(result));
            return changed();
        }
        if (!QuillmarPreparedUpdate::isNewerThanInstalled(update->manifest, environment.installed)) {
            // Nothing will install it, so it does not stay in the staging folder.
            update->discard();
            setUpdating(false);
            updateStatusKey = std::string(kNoUpdateKey);
            return changed();
        }
        updateStatusKey = std::string(kInstallingKey);
        changed();
        // On success the flag stays up, and followed() lowers it when the follower goes from busy
        // to idle. On refusal the staged update is discarded and the flag lowered here.
        if (follower.install(*update)) return;
        update->discard();
        setUpdating(false);
        updateStatusKey = std::string(kFailedKey);
        changed();
    }

    void cancelPreparation() {
        environment.preparation.cancelPreparation();
        // With the number cleared, a result that still arrives matches nothing and prepared()
        // discards its update.
        updatePreparationID.reset();
        progress.reset();
        setUpdating(false);
        updateStatusKey = std::string(kCancelledKey);
        reasonKey.reset();
        changed();
    }

    void openRecoveryApp() {
        if (!environment.recovery.isInstalled()) {
            updateStatusKey = std::string(kFailedKey);
            return changed();
        }
        platform::DispatchQueue* mainQueue = &environment.mainQueue;
        // A successful launch leaves the card as it is; a failed one hops to the main queue before
        // changing the status.
        environment.recovery.open([mainQueue, weak = weak_from_this()](bool opened) {
            if (opened) return;
            mainQueue->async([weak] {
                auto core = weak.lock();
                if (!core) return;
                core->updateStatusKey = std::string(kFailedKey);
                core->changed();
            });
        });
    }

    SettingsActionCardContent card() const {
        const bool preparing = updatePreparationID.has_value();
        const std::string subtitle = updateStatusKey.value_or(std::string(kSubtitleKey));
        const bool noUpdate = updateStatusKey == kNoUpdateKey;
        SettingsActionCardContent content;
        content.icon = "arrow.down.app.fill";
        content.titleKey = "settings.update.title";
        content.subtitleKey = subtitle;
        content.reasonKey = reasonKey;
        // The order decides the button: cancelling a running preparation comes before recovery,
        // and recovery before the up-to-date label.
        if (preparing) {
            content.buttonTitleKey = "common.cancel";
            content.buttonIcon = "xmark.circle.fill";
        } else if (needsUpdateRecovery) {
            content.buttonTitleKey = "settings.update.recovery.button";
            content.buttonIcon = "cross.case.fill";
        } else if (noUpdate) {
            content.buttonTitleKey = std::string(kNoUpdateKey);
            content.buttonIcon = "checkmark.circle.fill";
        } else {
            content.buttonTitleKey = "settings.update.button";
            content.buttonIcon = "arrow.clockwise.circle.fill";
        }
        content.tint = needsUpdateRecovery ? SettingsTint::orange : SettingsTint::blue;
        content.isBusy = environment.startupUpdate.isUpdating().value();
        // The flag is up during both preparation and installation, but only the former can be
        // cancelled from the button.
        content.allowsBusyAction = preparing;
        if (preparing) content.progress = progress;
        return content;
    }
};

SettingsUpdateCardModel::SettingsUpdateCardModel(Environment environment) : core_(std::make_shared<Core>(environment)) {
    // Called here and not in Core's constructor, where weak_from_this would still be empty because
    // no shared_ptr owns the object yet.
    core_->observe();
}

SettingsUpdateCardModel::~SettingsUpdateCardModel() {
    // Cancelled first, so that lowering the flag below does not call back into a card that is
    // going away.
    core_->followerStatus.cancel();
    core_->isUpdating.cancel();
    core_->installationRequested.cancel();
    if (core_->updatePreparationID) core_->environment.preparation.cancelPreparation();
    if (core_->raisedUpdatingFlag) core_->environment.startupUpdate.setIsUpdating(false);
}

const base::Published<std::uint64_t>& SettingsUpdateCardModel::revision() const {
    return core_->revision;
}
SettingsActionCardContent SettingsUpdateCardModel::card() const {
    return core_->card();
}
const std::optional<std::string>& SettingsUpdateCardModel::updateStatusKey() const {
    return core_->updateStatusKey;
}
bool SettingsUpdateCardModel::needsUpdateRecovery() const {
    return core_->needsUpdateRecovery;
}
bool SettingsUpdateCardModel::isPreparingUpdate() const {
    return core_->updatePreparationID.has_value();
}

void SettingsUpdateCardModel::pressButton() {
    // Must come before the busy test: a preparation raises the flag too, so in the other order the
    // cancel press would be swallowed.
    if (core_->updatePreparationID) return core_->cancelPreparation();
    // Busy with an installation: the button offers nothing until it ends.
    if (core_->environment.startupUpdate.isUpdating().value()) return;
    if (core_->needsUpdateRecovery) return core_->openRecoveryApp();
    core_->checkAndInstallUpdate();
}

void SettingsUpdateCardModel::checkAndInstallUpdate() {
    core_->checkAndInstallUpdate();
}
void SettingsUpdateCardModel::refreshUpdateInstallationState() {
    core_->follower.refresh();
}
void SettingsUpdateCardModel::openRecoveryApp() {
    core_->openRecoveryApp();
}

std::string SettingsUpdateCardModel::updateFailureStatusKey(const UpdateFailure& failure) {
    // The download's own network failure is this system's URL-loading error.
    if (const auto* download = std::get_if<shared::UpdateDownloadError>(&failure))
        return std::string(*download == shared::UpdateDownloadError::networkFailed ? kNetworkFailedKey : kFailedKey);
    const auto* error = std::get_if<QuillmarUpdateError>(&failure);
    if (!error) return std::string(kFailedKey);
    switch (error->kind) {
        case QuillmarUpdateError::Case::httpStatus:
            // 404 and 410 say the release is not there; another status, such as 500, is put down
            // to the server.
            return std::string(error->statusCode == 404 || error->statusCode == 410 ? kReleaseUnavailableKey
                                                                                    : kServerUnavailableKey);
        case QuillmarUpdateError::Case::alreadyUpToDate:
            return std::string(kNoUpdateKey);
        default:
            return std::string(kFailedKey);
    }
}

std::optional<std::string> SettingsUpdateCardModel::updateFailureReasonKey(const UpdateFailure& failure) {
    using Download = shared::UpdateDownloadError;
    using Case = QuillmarUpdateError::Case;
    constexpr std::string_view kNoSource = "settings.update.reason.no_source";
    constexpr std::string_view kUntrusted = "settings.update.reason.untrusted_release";
    constexpr std::string_view kDamaged = "settings.update.reason.bad_download";
    constexpr std::string_view kRejected = "settings.update.reason.package_rejected";
    constexpr std::string_view kStorage = "settings.update.reason.storage";
    // A bare system error code is reported as a storage problem, while its status key is the
    // general failure.
    if (std::holds_alternative<std::error_code>(failure)) return std::string(kStorage);
    if (std::holds_alternative<ManifestDecodingError>(failure)) return std::string(kUntrusted);
    if (const auto* download = std::get_if<Download>(&failure)) {
        switch (*download) {
            case Download::untrustedResponse:
                return std::string(kUntrusted);
            case Download::responseTooLarge:
            case Download::sizeMismatch:
            case Download::downloadFailed:
                return std::string(kDamaged);
            case Download::networkFailed:
            case Download::cancelled:
                return std::nullopt;
        }
        return std::nullopt;
    }
    // std::get throws on a different alternative, so a type added to UpdateFailure needs its own
    // branch above this line.
    switch (std::get<QuillmarUpdateError>(failure).kind) {
        case Case::invalidManifestURL:
            return std::string(kNoSource);
        case Case::invalidManifest:
        case Case::untrustedManifest:
            return std::string(kUntrusted);
        case Case::invalidPackageName:
        case Case::downloadFailed:
        case Case::sizeMismatch:
            return std::string(kDamaged);
        case Case::daemonRejectedPackage:
            return std::string(kRejected);
        case Case::httpStatus:
        case Case::alreadyUpToDate:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace quillmar::settings
