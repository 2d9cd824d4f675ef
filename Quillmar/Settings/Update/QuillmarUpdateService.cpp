/*
 * Finds the newest published release and prepares its package for installation. A preparation is a
 * chain of callbacks: the manifest is fetched and validated, then the package and its signature
 * are downloaded into the staging folder, and the verifier decides before the caller gets the
 * result. A random request id in the shared Core marks the running preparation, and callbacks
 * carrying another id drop their result. Cancelling clears that id first and then stops the
 * transfers, so an abandoned preparation ends without calling its completion. A plain release
 * check uses the same manifest validation but stays outside this bookkeeping.
 */
#include "Quillmar/Settings/Update/QuillmarUpdateService.h"

#include <mutex>
#include <optional>
#include <utility>

#include "shared/Update/QuillmarUpdateManifestPolicy.h"
#include "shared/Update/UpdateStagingFolder.h"

namespace quillmar::settings {
namespace {

using Policy = shared::QuillmarUpdateManifestPolicy;
using shared::UpdateDownloadPayload;
using shared::UpdateDownloadResult;

// Uses += because it appends to the file name itself, while /= would add a path component. With a
// suffix of ".x", "dir/a.pkg" becomes "dir/a.pkg.x".
std::filesystem::path signatureBeside(const std::filesystem::path& package) {
    std::filesystem::path signature = package;
    signature += Policy::kSignatureSuffix;
    return signature;
}

// Goes through the same discard() that finish() uses for an unwanted result; the manifest is left
// default because only the path is known here.
void removeStaged(const std::filesystem::path& package) {
    QuillmarPreparedUpdate{{}, package}.discard();
}

// What a finished download yielded: a failure, or the payload.
const shared::UpdateDownloadFailure* failureOf(const UpdateDownloadResult& result) {
    // Null means the download succeeded. Otherwise the pointer refers into `result` and is valid
    // only as long as that variant lives.
    return std::get_if<shared::UpdateDownloadFailure>(&result);
}

}  // namespace

// Held by shared_ptr so that transfer callbacks can keep weak references: they may outlive the
// service, and then find nothing to lock.
struct QuillmarUpdateService::Core : std::enable_shared_from_this<Core> {
    using FileCompletion = std::function<void(std::variant<std::filesystem::path, UpdateFailure>)>;

    explicit Core(Environment environment)
        : environment(std::move(environment)), staging(this->environment.stagingFolder, kOwnedStagedPrefix) {}

    // Must stay declared before `staging`, whose initializer reads the member through
    // this->environment because the constructor parameter has already been moved from.
    Environment environment;
    shared::UpdateStagingFolder staging;
    // Guards the request id and both transfer pointers. It is not recursive, so callers'
    // completions, progress handlers and cancel() are called without holding it.
    mutable std::mutex stateLock;
    // Empty while no preparation runs; comparing an empty optional with an id yields false, so
    // late callbacks then count as stale.
    std::optional<shared::Uuid> requestID;
    std::shared_ptr<shared::UpdateDownload> manifestTransfer;
    // Holds the package's transfer first and later the signature's, since both go through adopt().
    std::shared_ptr<shared::UpdateDownload> packageTransfer;

    // Sets no destination, and the callers accordingly read the manifest from the payload's data()
    // rather than from a file.
    shared::UpdateDownloadRequest manifestRequest() const {
        shared::UpdateDownloadRequest request;
        request.url = Policy::trustedManifestURL();
        request.maximumBytes = Policy::kMaximumManifestBytes;
        request.connection = environment.connection;
        return request;
    }

    bool isCurrent(const shared::Uuid& id) const {
        std::lock_guard lock(stateLock);
        return requestID == id;
    }

    // Ends a preparation at most once: the id is compared and cleared under one lock, so a second
    // call with the same id finds no match.
    void finish(const shared::Uuid& id, PreparedResult result, const PreparedCompletion& completion) {
        bool current = false;
        {
            std::lock_guard lock(stateLock);
            if (requestID == id) {
                current = true;
                requestID.reset();
                manifestTransfer.reset();
                packageTransfer.reset();
            }
        }
        // The lock is already released here, so the completion may itself start or cancel a
        // preparation without deadlocking.
        if (current) {
            completion(std::move(result));
            return;
        }
        // A cancel that arrived during verification leads here: nobody will receive the verified
        // package, so its staged files are discarded.
        if (auto* prepared = std::get_if<QuillmarPreparedUpdate>(&result)) prepared->discard();
    }

    // Each early return passes through finish(), which clears the request state before the caller
    // hears of the failure. The package download starts only for a valid manifest that is newer
    // than the installed version.
    void manifestArrived(const shared::Uuid& id, UpdateDownloadResult result, const PreparedCompletion& completion,
                         const ProgressHandler& progress) {
        if (auto* failure = failureOf(result)) return finish(id, updateFailure(*failure), completion);
        const auto& payload = std::get<UpdateDownloadPayload>(result);
        if (!payload.data())
            return finish(id, QuillmarUpdateError::of(QuillmarUpdateError::Case::invalidManifest), completion);
        auto validated = validatedManifest(*payload.data(), environment.system);
        if (auto* failure = std::get_if<UpdateFailure>(&validated)) return finish(id, *failure, completion);
        const auto manifest = std::get<QuillmarReleaseManifest>(std::move(validated));
        if (!QuillmarPreparedUpdate::isNewerThanInstalled(manifest, environment.installed))
            return finish(id, QuillmarUpdateError::of(QuillmarUpdateError::Case::alreadyUpToDate), completion);

        // Core owns the current transfer, so a strong reference in a callback that the transfer
        // keeps would form a cycle.
        auto self = weak_from_this();
        downloadPackage(id, manifest, progress, [self, id, manifest, completion](auto staged) {
            auto core = self.lock();
            if (!core) return;
            if (auto* failure = std::get_if<UpdateFailure>(&staged)) return core->finish(id, *failure, completion);
            core->verify(id, manifest, std::get<std::filesystem::path>(staged), completion);
        });
    }

    // Runs on the thread that delivered the signature, and only once both files are staged. A
    // rejected package is removed before the failure is reported.
    void verify(const shared::Uuid& id, const QuillmarReleaseManifest& manifest, const std::filesystem::path& package,
                const PreparedCompletion& completion) {
        const bool accepted = environment.verifier.verifyUpdatePackage(package, manifest.artifact.sha256,
                                                                       manifest.version, manifest.bundleVersion);
        if (!accepted) {
            removeStaged(package);
            return finish(id, QuillmarUpdateError::of(QuillmarUpdateError::Case::daemonRejectedPackage), completion);
        }
        finish(id, QuillmarPreparedUpdate{manifest, package}, completion);
    }

    // Starts `transfer` as the preparation's current package transfer, unless the preparation
    // was abandoned meanwhile (then it is dropped unstarted and nobody hears of it).
    bool adopt(const shared::Uuid& id, const std::shared_ptr<shared::UpdateDownload>& transfer) {
        // Checking the id and storing the transfer under one lock leaves no gap for
        // cancelPreparation(): it either clears the id first, and the transfer is refused, or
        // finds the transfer here and cancels it. The caller starts the transfer afterwards.
        std::lock_guard lock(stateLock);
        if (requestID != id) return false;
        packageTransfer = transfer;
        manifestTransfer.reset();
        return true;
    }

    // The package, then its signature beside it; the daemon refuses a package without one.
    void downloadPackage(const shared::Uuid& id, const QuillmarReleaseManifest& manifest,
                         const ProgressHandler& progress, FileCompletion completion) {
        auto staged = stagedPackageURLFor(manifest.artifact.fileName);
        if (auto* failure = std::get_if<UpdateFailure>(&staged)) return completion(*failure);
        const auto package = std::get<std::filesystem::path>(staged);

        shared::UpdateDownloadRequest request;
        request.url = manifest.artifact.url;
        request.maximumBytes = manifest.artifact.sizeBytes;
        // The manifest's size serves as both ceiling and exact length: for a listed size of 5000
        // bytes, both fields are 5000.
        request.exactBytes = manifest.artifact.sizeBytes;
        request.destination = package;
        request.connection = environment.connection;
        auto transfer = environment.downloads.makeDownload(std::move(request));
        // Nothing has been staged yet, so returning is enough; the same refusal in
        // downloadSignature() also has to remove the package.
        if (!adopt(id, transfer)) return;

        auto self = weak_from_this();
        ProgressHandler forward;
        // Without a handler `forward` stays empty. Wrapping an empty std::function would throw
        // std::bad_function_call at the first report.
        if (progress) {
            forward = [self, id, progress](const shared::UpdateDownloadProgress& report) {
                auto core = self.lock();
                if (core && core->isCurrent(id)) progress(report);
            };
        }
        transfer->start(
            [self, id, manifest, package, completion](UpdateDownloadResult result) {
                auto core = self.lock();
                if (!core) return;
                // The preparation was cancelled or replaced while the package was arriving. A
                // completed file has no owner any more and is removed here, and the completion is
                // not called.
                if (!core->isCurrent(id)) {
                    if (!failureOf(result)) removeStaged(package);
                    return;
                }
                if (auto* failure = failureOf(result)) return completion(updateFailure(*failure));
                // A payload that is not a file counts as a failed download, because the signature
                // and the verifier both depend on the staged path.
                if (!std::get<UpdateDownloadPayload>(result).file())
                    return completion(QuillmarUpdateError::of(QuillmarUpdateError::Case::downloadFailed));
                core->downloadSignature(id, manifest, package, completion);
            },
            std::move(forward));
    }

    void downloadSignature(const shared::Uuid& id, const QuillmarReleaseManifest& manifest,
                           const std::filesystem::path& package, FileCompletion completion) {
        shared::UpdateDownloadRequest request;
        request.url = Policy::signatureURL(manifest.artifact.url);
        request.maximumBytes = Policy::kMaximumSignatureBytes;
        request.destination = signatureBeside(package);
        request.connection = environment.connection;
        auto transfer = environment.downloads.makeDownload(std::move(request));
        // The package is already complete on disk at this point, so abandoning the preparation
        // means removing it too.
        if (!adopt(id, transfer)) {
            removeStaged(package);
            return;
        }
        auto self = weak_from_this();
        transfer->start([self, id, package, completion](UpdateDownloadResult result) {
            auto core = self.lock();
            const bool current = core && core->isCurrent(id);
            // One condition covers a stale request, a failed transfer and a payload without a
            // file, so the branches below only report. failureOf() has to come before std::get,
            // which would throw on a failure.
            if (!current || failureOf(result) || !std::get<UpdateDownloadPayload>(result).file()) removeStaged(package);
            if (!current) return;
            if (auto* failure = failureOf(result)) return completion(updateFailure(*failure));
            if (!std::get<UpdateDownloadPayload>(result).file())
                return completion(QuillmarUpdateError::of(QuillmarUpdateError::Case::downloadFailed));
            // Passes on the package's path alone; the signature is found by its name beside it.
            completion(package);
        });
    }

    std::variant<std::filesystem::path, UpdateFailure> stagedPackageURLFor(std::string_view fileName) const {
        // Keeps only the last path component, so a name such as "../../a.pkg" is reduced to
        // "a.pkg" before the suffix check and cannot lead out of the staging folder.
        const std::string name = std::filesystem::path(fileName).filename().string();
        if (!name.ends_with(Policy::kPackageNameSuffix))
            return QuillmarUpdateError::of(QuillmarUpdateError::Case::invalidPackageName);
        auto staged = staging.ownedPath(name);
        if (auto* error = std::get_if<std::error_code>(&staged)) return *error;
        return std::get<std::filesystem::path>(staged);
    }
};

QuillmarUpdateService::QuillmarUpdateService(Environment environment)
    : core_(std::make_shared<Core>(std::move(environment))) {
    // Runs before this service can stage anything, so the cleanup only meets files left from
    // earlier.
    core_->staging.removeAbandonedFiles(core_->environment.clock.now());
}

QuillmarUpdateService::~QuillmarUpdateService() {
    cancelPreparation();
}

// Sets no request id and stores no transfer in Core, so cancelPreparation() does not stop it and
// it can run beside a preparation. It reports a valid manifest without comparing it to the
// installed version.
void QuillmarUpdateService::checkLatestRelease(ManifestCompletion completion) {
    auto transfer = core_->environment.downloads.makeDownload(core_->manifestRequest());
    std::weak_ptr<Core> weak = core_;
    transfer->start([weak, completion = std::move(completion)](UpdateDownloadResult result) {
        auto core = weak.lock();
        if (!core) return;  // the client is gone with the app
        if (auto* failure = failureOf(result)) return completion(updateFailure(*failure));
        const auto& payload = std::get<UpdateDownloadPayload>(result);
        if (!payload.data()) return completion(QuillmarUpdateError::of(QuillmarUpdateError::Case::invalidManifest));
        completion(validatedManifest(*payload.data(), core->environment.system));
    });
}

void QuillmarUpdateService::prepareUpdate(PreparedCompletion completion, ProgressHandler progress) {
    // Only one preparation runs at a time: a new call replaces the previous one, whose completion
    // is not called if it was still under way.
    cancelPreparation();
    const shared::Uuid id = shared::Uuid::random();
    auto transfer = core_->environment.downloads.makeDownload(core_->manifestRequest());
    {
        // The id has to be in place before start(), or a result arriving at once would look stale
        // and be dropped.
        std::lock_guard lock(core_->stateLock);
        core_->requestID = id;
        core_->manifestTransfer = transfer;
    }
    std::weak_ptr<Core> weak = core_;
    transfer->start(
        [weak, id, completion = std::move(completion), progress = std::move(progress)](UpdateDownloadResult result) {
            auto core = weak.lock();
            if (!core || !core->isCurrent(id)) return;
            core->manifestArrived(id, std::move(result), completion, progress);
        });
}

void QuillmarUpdateService::cancelPreparation() {
    // The transfers are moved out under the lock and cancelled after it is released, because a
    // completion run from within cancel() would need the same lock in isCurrent().
    std::shared_ptr<shared::UpdateDownload> manifest;
    std::shared_ptr<shared::UpdateDownload> package;
    {
        std::lock_guard lock(core_->stateLock);
        core_->requestID.reset();
        manifest = std::move(core_->manifestTransfer);
        package = std::move(core_->packageTransfer);
        core_->manifestTransfer.reset();
        core_->packageTransfer.reset();
    }
    if (manifest) manifest->cancel();
    if (package) package->cancel();
}

QuillmarUpdateService::ManifestResult QuillmarUpdateService::validatedManifest(
    std::string_view data, const platform::OperatingSystemVersion& system) {
    auto decoded = QuillmarReleaseManifest::decode(data);
    // Decoding errors are passed on as they are, while a manifest that decodes but fails the
    // policy is reported as untrustedManifest.
    if (auto* error = std::get_if<ManifestDecodingError>(&decoded)) return UpdateFailure(*error);
    auto manifest = std::get<QuillmarReleaseManifest>(std::move(decoded));
    const auto& artifact = manifest.artifact;
    // A manifest that requires a newer macOS than `system` gets the same error as one with a bad
    // field, since both checks feed this one flag.
    const bool trusted = Policy::validate({manifest.schemaVersion, manifest.channel, manifest.platform,
                                           manifest.minimumMacOS, manifest.version, manifest.bundleVersion,
                                           artifact.fileName, artifact.url, artifact.sha256, artifact.sizeBytes}) &&
                         Policy::isSupportedMinimumMacOS(manifest.minimumMacOS, system);
    if (!trusted) return UpdateFailure(QuillmarUpdateError::of(QuillmarUpdateError::Case::untrustedManifest));
    return manifest;
}

std::variant<std::filesystem::path, std::error_code> QuillmarUpdateService::stagingDirectory() const {
    return core_->staging.directory();
}

std::variant<std::filesystem::path, UpdateFailure> QuillmarUpdateService::stagedPackageURL(
    std::string_view fileName) const {
    return core_->stagedPackageURLFor(fileName);
}

bool QuillmarUpdateService::isCurrent(const shared::Uuid& requestID) const {
    return core_->isCurrent(requestID);
}

}  // namespace quillmar::settings
