#include "recovery/Core/RecoveryUpdateService.h"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <utility>

#include "platform/core/CancelSignal.h"
#include "platform/security/CodeSignature.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Update/QuillmarUpdateManifestPolicy.h"
#include "shared/Update/UpdateStagingFolder.h"

namespace quillmar::recovery {
namespace {

using Policy = shared::QuillmarUpdateManifestPolicy;
using shared::UpdateDownloadPayload;
using shared::UpdateDownloadResult;

// A download and the signature beside it; errors of the removal are of no use to anyone.
void removeDownload(const std::filesystem::path& package) {
    ::unlink(package.c_str());
    ::unlink(platform::CodeSignature::pathFor(package).c_str());
}

const shared::UpdateDownloadFailure* failureOf(const UpdateDownloadResult& result) {
    return std::get_if<shared::UpdateDownloadFailure>(&result);
}

RecoveryUpdateFailure failureFrom(const shared::UpdateDownloadFailure& failure) {
    if (auto* error = std::get_if<shared::UpdateDownloadError>(&failure)) return *error;
    return std::get<std::error_code>(failure);
}

}  // namespace

struct RecoveryUpdateService::Core : std::enable_shared_from_this<Core> {
    explicit Core(Environment environment)
        : environment(std::move(environment)), staging(this->environment.stagingFolder, kOwnedStagedPrefix) {}

    Environment environment;
    shared::UpdateStagingFolder staging;
    mutable std::mutex stateLock;
    std::optional<shared::Uuid> requestID;
    // A cancel that came between two downloads or before staging: the next step is not started.
    bool cancelRequested = false;
    // Given by a cancel while staging waits for the administrator.
    std::shared_ptr<platform::CancelSignal> stagingCancellation;
    std::shared_ptr<shared::UpdateDownload> manifestTransfer;
    std::shared_ptr<shared::UpdateDownload> packageTransfer;

    bool isCurrent(const shared::Uuid& id) const {
        std::lock_guard lock(stateLock);
        return requestID == id;
    }

    void finish(const shared::Uuid& id, Result result, const Completion& completion) {
        {
            std::lock_guard lock(stateLock);
            if (requestID != id) {
                if (auto* staged = std::get_if<std::filesystem::path>(&result)) removeDownload(*staged);
                return;
            }
            requestID.reset();
            manifestTransfer.reset();
            packageTransfer.reset();
            stagingCancellation.reset();
        }
        completion(std::move(result));
    }

    void fail(const shared::Uuid& id, RecoveryUpdateError error, const Completion& completion) {
        finish(id, RecoveryUpdateFailure(error), completion);
    }

    enum class Adoption { started, stale, cancelled };

    // Makes `transfer` the preparation's download, unless the preparation has ended meanwhile
    // (then it is dropped unstarted and nobody hears of it) or was cancelled between downloads.
    Adoption adopt(const shared::Uuid& id, const std::shared_ptr<shared::UpdateDownload>& transfer) {
        std::lock_guard lock(stateLock);
        if (requestID != id) return Adoption::stale;
        if (cancelRequested) return Adoption::cancelled;
        manifestTransfer.reset();
        packageTransfer = transfer;
        return Adoption::started;
    }

    void manifestArrived(const shared::Uuid& id, UpdateDownloadResult result, const Completion& completion) {
        if (auto* failure = failureOf(result)) return finish(id, failureFrom(*failure), completion);
        const auto& payload = std::get<UpdateDownloadPayload>(result);
        if (!payload.data()) return fail(id, RecoveryUpdateError::invalidManifest, completion);
        preparePackage(id, *payload.data(), completion);
    }

    void preparePackage(const shared::Uuid& id, std::string_view bytes, const Completion& completion) {
        auto decoded = RecoveryReleaseManifest::decode(bytes);
        auto* manifest = std::get_if<RecoveryReleaseManifest>(&decoded);
        if (!manifest) return fail(id, RecoveryUpdateError::invalidManifest, completion);
        const auto& artifact = manifest->artifact;
        if (!Policy::validate({manifest->schemaVersion, manifest->channel, manifest->platform, manifest->minimumMacOS,
                               manifest->version, manifest->bundleVersion, artifact.fileName, artifact.url,
                               artifact.sha256, artifact.sizeBytes}))
            return fail(id, RecoveryUpdateError::invalidManifest, completion);
        if (!Policy::isSupportedMinimumMacOS(manifest->minimumMacOS, environment.system))
            return fail(id, RecoveryUpdateError::invalidManifest, completion);
        auto staged = stagedPackageURL(artifact.fileName);
        if (auto* failure = std::get_if<RecoveryUpdateFailure>(&staged)) return finish(id, *failure, completion);
        const auto package = std::get<std::filesystem::path>(staged);

        shared::UpdateDownloadRequest request;
        request.url = artifact.url;
        request.maximumBytes = artifact.sizeBytes;
        request.exactBytes = artifact.sizeBytes;
        request.destination = package;
        request.connection = environment.connection;
        auto transfer = environment.downloads.makeDownload(std::move(request));
        switch (adopt(id, transfer)) {
            case Adoption::stale:
                return;
            case Adoption::cancelled:
                return finish(id, RecoveryUpdateFailure(shared::UpdateDownloadError::cancelled), completion);
            case Adoption::started:
                break;
        }
        auto self = weak_from_this();
        transfer->start([self, id, manifest = *manifest, package, completion](UpdateDownloadResult result) {
            auto core = self.lock();
            if (!core || !core->isCurrent(id)) {
                if (!failureOf(result)) removeDownload(package);
                return;
            }
            if (auto* failure = failureOf(result)) return core->finish(id, failureFrom(*failure), completion);
            if (!std::get<UpdateDownloadPayload>(result).file())
                return core->fail(id, RecoveryUpdateError::downloadFailed, completion);
            core->downloadSignature(id, manifest, package, completion);
        });
    }

    // The package's detached signature, beside it: without it nothing vouches for the package.
    void downloadSignature(const shared::Uuid& id, const RecoveryReleaseManifest& manifest,
                           const std::filesystem::path& package, const Completion& completion) {
        shared::UpdateDownloadRequest request;
        request.url = Policy::signatureURL(manifest.artifact.url);
        request.maximumBytes = Policy::kMaximumSignatureBytes;
        request.destination = platform::CodeSignature::pathFor(package);
        request.connection = environment.connection;
        auto transfer = environment.downloads.makeDownload(std::move(request));
        if (const Adoption adoption = adopt(id, transfer); adoption != Adoption::started) {
            removeDownload(package);
            if (adoption == Adoption::cancelled)
                finish(id, RecoveryUpdateFailure(shared::UpdateDownloadError::cancelled), completion);
            return;
        }
        auto self = weak_from_this();
        transfer->start([self, id, manifest, package, completion](UpdateDownloadResult result) {
            auto core = self.lock();
            const bool current = core && core->isCurrent(id);
            const bool arrived = !failureOf(result) && std::get<UpdateDownloadPayload>(result).file();
            if (!current || !arrived) removeDownload(package);
            if (!current) return;
            if (auto* failure = failureOf(result)) return core->finish(id, failureFrom(*failure), completion);
            if (!arrived) return core->fail(id, RecoveryUpdateError::downloadFailed, completion);
            core->verify(id, package, manifest, completion);
        });
    }

    // On the transfer's thread: the digest and the first trust check, then staging on the
    // staging queue, where the administrator is asked.
    void verify(const shared::Uuid& id, const std::filesystem::path& package, const RecoveryReleaseManifest& manifest,
                const Completion& completion) {
        std::string digest;
        try {
            digest = RecoveryPackageTrust::sha256(package);
        } catch (const std::system_error& error) {
            removeDownload(package);
            return finish(id, RecoveryUpdateFailure(error.code()), completion);
        }
        if (digest != shared::UnicodeText::asciiLowercased(manifest.artifact.sha256)) {
            removeDownload(package);
            return fail(id, RecoveryUpdateError::checksumMismatch, completion);
        }
        if (!environment.trust.locallyTrustedPackage(package, manifest)) {
            removeDownload(package);
            return fail(id, RecoveryUpdateError::packageRejected, completion);
        }
        environment.stagingQueue.async([core = shared_from_this(), id, package, manifest, completion] {
            core->stage(id, package, manifest, completion);
        });
    }

    // Whether staging may ask the administrator: not for a request that has ended or been
    // cancelled meanwhile. From here a cancel dismisses the prompt through `cancellation`.
    bool beginStaging(const shared::Uuid& id, const std::shared_ptr<platform::CancelSignal>& cancellation) {
        std::lock_guard lock(stateLock);
        if (requestID != id || cancelRequested) return false;
        stagingCancellation = cancellation;
        return true;
    }

    void stage(const shared::Uuid& id, const std::filesystem::path& package, const RecoveryReleaseManifest& manifest,
               const Completion& completion) {
        const auto cancellation = std::make_shared<platform::CancelSignal>();
        if (!beginStaging(id, cancellation)) {
            removeDownload(package);
            return finish(id, RecoveryUpdateFailure(shared::UpdateDownloadError::cancelled), completion);
        }
        const auto& stager = environment.stager;
        std::optional<std::string> answer;
        if (stager.trustedRecoveryActor()) {
            answer = stager.runPrivilegedVerifier({RecoveryPackageStager::kStageSwitch, package.string(),
                                                   manifest.artifact.sha256, manifest.version, manifest.bundleVersion},
                                                  cancellation);
        } else {
            answer = stager.runPrivilegedFallbackStager(package, manifest.artifact.sha256, cancellation);
        }
        removeDownload(package);
        if (cancellation->cancelled())
            return finish(id, RecoveryUpdateFailure(shared::UpdateDownloadError::cancelled), completion);
        const auto staged = answer ? stager.acceptedStagedPackage(*answer) : std::nullopt;
        if (!staged || !environment.trust.locallyTrustedPackage(*staged, manifest))
            return fail(id, RecoveryUpdateError::packageRejected, completion);
        // The staged copy is root's; it is never removed from here, even for a stale request.
        {
            std::lock_guard lock(stateLock);
            if (requestID != id) return;
            requestID.reset();
            manifestTransfer.reset();
            packageTransfer.reset();
            stagingCancellation.reset();
        }
        completion(*staged);
    }

    std::variant<std::filesystem::path, RecoveryUpdateFailure> stagedPackageURL(std::string_view fileName) const {
        const std::string name = std::filesystem::path(fileName).filename().string();
        if (name != fileName || !name.ends_with(Policy::kPackageNameSuffix))
            return RecoveryUpdateFailure(RecoveryUpdateError::invalidManifest);
        auto staged = staging.ownedPath(name);
        if (auto* error = std::get_if<std::error_code>(&staged)) return RecoveryUpdateFailure(*error);
        return std::get<std::filesystem::path>(staged);
    }
};

RecoveryUpdateService::RecoveryUpdateService(Environment environment)
    : core_(std::make_shared<Core>(std::move(environment))) {
    core_->staging.removeAbandonedFiles(core_->environment.clock.now());
}

RecoveryUpdateService::~RecoveryUpdateService() {
    std::shared_ptr<shared::UpdateDownload> manifest;
    std::shared_ptr<shared::UpdateDownload> package;
    std::shared_ptr<platform::CancelSignal> staging;
    {
        std::lock_guard lock(core_->stateLock);
        core_->requestID.reset();
        manifest = std::move(core_->manifestTransfer);
        package = std::move(core_->packageTransfer);
        staging = std::move(core_->stagingCancellation);
    }
    if (staging) staging->cancel();
    if (manifest) manifest->cancel();
    if (package) package->cancel();
}

void RecoveryUpdateService::prepareLatestInstaller(Completion completion) {
    const shared::Uuid id = shared::Uuid::random();
    shared::UpdateDownloadRequest request;
    request.url = Policy::trustedManifestURL();
    request.maximumBytes = Policy::kMaximumManifestBytes;
    request.connection = core_->environment.connection;
    auto transfer = core_->environment.downloads.makeDownload(std::move(request));
    bool refused = false;
    {
        std::lock_guard lock(core_->stateLock);
        refused = core_->requestID.has_value();
        if (!refused) {
            core_->requestID = id;
            core_->cancelRequested = false;
            core_->manifestTransfer = transfer;
        }
    }
    // Outside the lock: the completion may ask the service anything.
    if (refused) return completion(RecoveryUpdateFailure(RecoveryUpdateError::downloadFailed));
    std::weak_ptr<Core> weak = core_;
    transfer->start([weak, id, completion = std::move(completion)](UpdateDownloadResult result) {
        auto core = weak.lock();
        if (!core || !core->isCurrent(id)) return;
        core->manifestArrived(id, std::move(result), completion);
    });
}

void RecoveryUpdateService::cancel() {
    std::shared_ptr<shared::UpdateDownload> manifest;
    std::shared_ptr<shared::UpdateDownload> package;
    std::shared_ptr<platform::CancelSignal> staging;
    {
        std::lock_guard lock(core_->stateLock);
        if (!core_->requestID) return;
        core_->cancelRequested = true;
        manifest = core_->manifestTransfer;
        package = core_->packageTransfer;
        staging = core_->stagingCancellation;
    }
    if (staging) staging->cancel();
    // The transfer reports `cancelled` (once) and takes its partial file with it; one that has
    // already reported ignores the cancel.
    if (manifest) manifest->cancel();
    if (package) package->cancel();
}

bool RecoveryUpdateService::isBusy() const {
    std::lock_guard lock(core_->stateLock);
    return core_->requestID.has_value();
}

std::variant<std::filesystem::path, std::error_code> RecoveryUpdateService::stagedPackageDirectory() const {
    return core_->staging.directory();
}

std::variant<std::filesystem::path, RecoveryUpdateFailure> RecoveryUpdateService::stagedPackageURL(
    std::string_view fileName) const {
    return core_->stagedPackageURL(fileName);
}

}  // namespace quillmar::recovery
