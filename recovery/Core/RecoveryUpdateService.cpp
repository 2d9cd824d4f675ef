/*
 * Carries a reinstall through a chain of callbacks tied together by one request id: manifest,
 * package download, digest and trust check, staging as root, then a second trust check on the
 * staged copy. Each step starts the next or ends the request by asking `preparation` whether the
 * id still counts, so a late step of an old request gives no answer. `stagingLock` guards the
 * cancel state that the caller and the staging queue share, and it is released before a signal is
 * given or a completion runs.
 */
#include "recovery/Core/RecoveryUpdateService.h"

#include <mutex>
#include <optional>
#include <utility>

#include "platform/core/CancelSignal.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Update/QuillmarUpdateManifestPolicy.h"
#include "shared/Update/UpdatePreparation.h"

namespace quillmar::recovery {
namespace {

using Policy = shared::QuillmarUpdateManifestPolicy;
using shared::UpdateDownloadPayload;
using shared::UpdateDownloadResult;
using shared::UpdatePreparation;

// Each reason a download can give is also an alternative of `RecoveryUpdateFailure`, so the visit
// rewraps it unchanged and the user still sees the original cause.
RecoveryUpdateFailure failureFrom(const shared::UpdateDownloadFailure& failure) {
    return std::visit([](const auto& reason) { return RecoveryUpdateFailure(reason); }, failure);
}

}  // namespace

// The state lives apart from the service because callbacks can outlast it: downloads hold it
// weakly, while work on the staging queue holds it strongly until it is done.
struct RecoveryUpdateService::Core : std::enable_shared_from_this<Core> {
    explicit Core(Environment environment)
        : environment(std::move(environment)),
          preparation(UpdatePreparation::forClient(this->environment, kOwnedStagedPrefix)) {}

    Environment environment;
    std::shared_ptr<UpdatePreparation> preparation;
    // Guards the two fields below, which `cancel` and the destructor touch while staging runs on
    // its own queue.
    mutable std::mutex stagingLock;
    // A cancel that came before staging asked the administrator: it does not ask.
    bool stagingCancelled = false;
    // Given by a cancel while staging waits for the administrator.
    std::shared_ptr<platform::CancelSignal> stagingCancellation;

    // Ends a request once. When the preparation no longer accepts the id, the completion is not
    // called, and a path in the result is deleted because nobody will receive it. So do not pass
    // root's staged copy through here; `stage` ends that case itself.
    void finish(const shared::Uuid& id, Result result, const Completion& completion) {
        if (!preparation->finish(id)) {
            if (auto* staged = std::get_if<std::filesystem::path>(&result)) UpdatePreparation::removeDownload(*staged);
            return;
        }
        completion(std::move(result));
    }

    void fail(const shared::Uuid& id, RecoveryUpdateError error, const Completion& completion) {
        finish(id, RecoveryUpdateFailure(error), completion);
    }

    void manifestArrived(const shared::Uuid& id, UpdateDownloadResult result, const Completion& completion) {
        if (auto* failure = std::get_if<shared::UpdateDownloadFailure>(&result))
            return finish(id, failureFrom(*failure), completion);
        const auto& payload = std::get<UpdateDownloadPayload>(result);
        // The payload may have come without bytes in memory, and then there is no manifest to
        // decode.
        if (!payload.data()) return fail(id, RecoveryUpdateError::invalidManifest, completion);
        preparePackage(id, *payload.data(), completion);
    }

    void preparePackage(const shared::Uuid& id, std::string_view bytes, const Completion& completion) {
        auto decoded = RecoveryReleaseManifest::decode(bytes);
        auto* manifest = std::get_if<RecoveryReleaseManifest>(&decoded);
        if (!manifest) return fail(id, RecoveryUpdateError::invalidManifest, completion);
        // A manifest that decodes well can still break the release policy or not suit this system,
        // so nothing is downloaded before this check.
        if (!Policy::trusts(*manifest, environment.system))
            return fail(id, RecoveryUpdateError::invalidManifest, completion);
        const auto& artifact = manifest->artifact;
        auto staged = stagedPackageURL(artifact.fileName);
        if (auto* failure = std::get_if<RecoveryUpdateFailure>(&staged)) return finish(id, *failure, completion);

        // Held weakly so that a transfer under way does not keep the core alive after the service
        // has gone.
        auto self = weak_from_this();
        preparation->downloadPackage(
            id, {artifact.url, artifact.sizeBytes, std::get<std::filesystem::path>(staged)}, {},
            [self, id, manifest = *manifest, completion](UpdatePreparation::PackageOutcome outcome) {
                auto core = self.lock();
                if (!core) {
                    // With the core gone nobody else knows of this file, so it is deleted here and
                    // the completion is not called.
                    if (outcome.package) UpdatePreparation::removeDownload(*outcome.package);
                    return;
                }
                if (outcome.failure) return core->finish(id, failureFrom(*outcome.failure), completion);
                // An outcome can hold neither a failure nor a package; that counts as a failed
                // download.
                if (!outcome.package) return core->fail(id, RecoveryUpdateError::downloadFailed, completion);
                core->verify(id, *outcome.package, manifest, completion);
            });
    }

    // On the transfer's thread: the digest and the first trust check, then staging on the
    // staging queue, where the administrator is asked.
    void verify(const shared::Uuid& id, const std::filesystem::path& package, const RecoveryReleaseManifest& manifest,
                const Completion& completion) {
        std::string digest;
        // Hashing reads the file and may throw a system error. It is caught here and passed on as
        // the failure, after the download has been removed like on the other failing paths.
        try {
            digest = RecoveryPackageTrust::sha256(package);
        } catch (const std::system_error& error) {
            UpdatePreparation::removeDownload(package);
            return finish(id, RecoveryUpdateFailure(error.code()), completion);
        }
        // The manifest may write its digest in capitals: "AB12" is lowered to "ab12" before the
        // comparison.
        if (digest != shared::UnicodeText::asciiLowercased(manifest.artifact.sha256)) {
            UpdatePreparation::removeDownload(package);
            return fail(id, RecoveryUpdateError::checksumMismatch, completion);
        }
        if (!environment.trust.locallyTrustedPackage(package, manifest)) {
            UpdatePreparation::removeDownload(package);
            return fail(id, RecoveryUpdateError::packageRejected, completion);
        }
        // The strong reference keeps the core alive while the job waits in the queue. `package`
        // and `manifest` are captured by value because the caller's references end with the
        // transfer's callback.
        environment.stagingQueue.async([core = shared_from_this(), id, package, manifest, completion] {
            core->stage(id, package, manifest, completion);
        });
    }

    // Whether staging may ask the administrator: not for a request that has ended or been
    // cancelled meanwhile. From here a cancel dismisses the prompt through `cancellation`.
    bool beginStaging(const shared::Uuid& id, const std::shared_ptr<platform::CancelSignal>& cancellation) {
        // The check and the storing of the signal share one lock with `cancel`. A cancel therefore
        // either sets the flag before this test or finds the signal to give; it cannot fall
        // between the two.
        std::lock_guard lock(stagingLock);
        if (!preparation->isCurrent(id) || stagingCancelled) return false;
        stagingCancellation = cancellation;
        return true;
    }

    // Drops the signal once the prompt is over, so that a later cancel does not pick up one that
    // belongs to finished staging.
    void endStaging() {
        std::lock_guard lock(stagingLock);
        stagingCancellation.reset();
    }

    void stage(const shared::Uuid& id, const std::filesystem::path& package, const RecoveryReleaseManifest& manifest,
               const Completion& completion) {
        const auto cancellation = std::make_shared<platform::CancelSignal>();
        if (!beginStaging(id, cancellation)) {
            UpdatePreparation::removeDownload(package);
            return finish(id, RecoveryUpdateFailure(shared::UpdateDownloadError::cancelled), completion);
        }
        const auto& stager = environment.stager;
        std::optional<std::string> answer;
        // A trusted recovery actor has the package staged through the privileged verifier,
        // otherwise the fallback stager does it. Both get the same digest and versions from the
        // manifest, and both block this queue until they answer.
        if (stager.trustedRecoveryActor()) {
            answer = stager.runPrivilegedVerifier({RecoveryPackageStager::kStageSwitch, package.string(),
                                                   manifest.artifact.sha256, manifest.version, manifest.bundleVersion},
                                                  cancellation);
        } else {
            answer = stager.runPrivilegedFallbackStager(package, manifest.artifact.sha256, manifest.version,
                                                        manifest.bundleVersion, cancellation);
        }
        endStaging();
        // Whatever the answer, the user's download has served its purpose: from here on only
        // root's copy matters.
        UpdatePreparation::removeDownload(package);
        // Tested before the answer, so a dismissed prompt is reported as cancelled and not as a
        // rejected package.
        if (cancellation->cancelled())
            return finish(id, RecoveryUpdateFailure(shared::UpdateDownloadError::cancelled), completion);
        // No answer, or one the stager does not accept as a staged path, ends as a rejection. An
        // accepted path is checked again because this copy, not the download checked earlier, is
        // what the installer will get.
        const auto staged = answer ? stager.acceptedStagedPackage(*answer) : std::nullopt;
        if (!staged || !environment.trust.locallyTrustedPackage(*staged, manifest))
            return fail(id, RecoveryUpdateError::packageRejected, completion);
        // The staged copy is root's; it is never removed from here, even for a stale request.
        if (preparation->finish(id)) completion(*staged);
    }

    std::variant<std::filesystem::path, RecoveryUpdateFailure> stagedPackageURL(std::string_view fileName) const {
        // Only a bare name passes: "../Quillmar.pkg" has the file name "Quillmar.pkg", which
        // differs from the input, so it is refused. This keeps a name from the manifest from
        // leading out of the staging folder.
        const std::string name = std::filesystem::path(fileName).filename().string();
        if (name != fileName || !name.ends_with(Policy::kPackageNameSuffix))
            return RecoveryUpdateFailure(RecoveryUpdateError::invalidManifest);
        auto staged = preparation->staging().ownedPath(name);
        if (auto* error = std::get_if<std::error_code>(&staged)) return RecoveryUpdateFailure(*error);
        return std::get<std::filesystem::path>(staged);
    }
};

RecoveryUpdateService::RecoveryUpdateService(Environment environment)
    : core_(std::make_shared<Core>(std::move(environment))) {}

// Abandons the preparation first, then takes the signal of a prompt that may be open. The signal
// is given outside the lock, since staging needs the same lock in `endStaging` when it wakes.
RecoveryUpdateService::~RecoveryUpdateService() {
    core_->preparation->abandon();
    std::shared_ptr<platform::CancelSignal> staging;
    {
        std::lock_guard lock(core_->stagingLock);
        staging = std::move(core_->stagingCancellation);
    }
    if (staging) staging->cancel();
}

void RecoveryUpdateService::prepareLatestInstaller(Completion completion) {
    const shared::Uuid id = shared::Uuid::random();
    // The core owns the preparation, which is handed this callback; a strong reference in it could
    // make the two keep each other alive.
    std::weak_ptr<Core> weak = core_;
    const bool started = core_->preparation->begin(id, UpdatePreparation::WhenBusy::refuse,
                                                   [weak, id, completion](UpdateDownloadResult result) {
                                                       if (auto core = weak.lock())
                                                           core->manifestArrived(id, std::move(result), completion);
                                                   });
    if (started) {
        std::lock_guard lock(core_->stagingLock);
        core_->stagingCancelled = false;
    }
    // Outside any lock: the completion may ask the service anything.
    if (!started) completion(RecoveryUpdateFailure(RecoveryUpdateError::downloadFailed));
}

void RecoveryUpdateService::cancel() {
    // With nothing running there is nothing to stop, and the flag stays as it is.
    if (!core_->preparation->isBusy()) return;
    std::shared_ptr<platform::CancelSignal> staging;
    {
        std::lock_guard lock(core_->stagingLock);
        // Three stages are covered: the flag stops staging that has not asked yet, the signal
        // dismisses an open prompt, and the preparation's own cancel ends a download.
        core_->stagingCancelled = true;
        staging = core_->stagingCancellation;
    }
    if (staging) staging->cancel();
    core_->preparation->cancel();
}

bool RecoveryUpdateService::isBusy() const {
    return core_->preparation->isBusy();
}

std::variant<std::filesystem::path, std::error_code> RecoveryUpdateService::stagedPackageDirectory() const {
    return core_->preparation->staging().directory();
}

std::variant<std::filesystem::path, RecoveryUpdateFailure> RecoveryUpdateService::stagedPackageURL(
    std::string_view fileName) const {
    return core_->stagedPackageURL(fileName);
}

}  // namespace quillmar::recovery
