/*
 * Fetches the release manifest, checks it, and turns a newer release into a staged package that
 * the daemon has verified. The state sits in a shared Core that transfer callbacks hold weakly, so
 * a result that arrives after the client is gone is dropped and a package that came with it is
 * removed. A preparation is a chain of callbacks under one request id: manifest, validation,
 * version check, staged path, package download, verification. Each way out of that chain goes
 * through `finish`, which asks whether the id still counts before it calls the completion.
 */
#include "Quillmar/Update/QuillmarUpdateService.h"

#include <optional>
#include <utility>

#include "shared/Update/QuillmarUpdateManifestPolicy.h"
#include "shared/Update/UpdatePreparation.h"

namespace quillmar::settings {
namespace {

using Policy = shared::QuillmarUpdateManifestPolicy;
using shared::UpdateDownloadPayload;
using shared::UpdateDownloadResult;
using shared::UpdatePreparation;

// What a finished download yielded: a failure, or the payload.
const shared::UpdateDownloadFailure* failureOf(const UpdateDownloadResult& result) {
    return std::get_if<shared::UpdateDownloadFailure>(&result);
}

}  // namespace

struct QuillmarUpdateService::Core : std::enable_shared_from_this<Core> {
    // The body of the list reads `this->environment` because the parameter of the same name has
    // already been moved from. This works only while `environment` is declared before
    // `preparation`, since members are initialised in declaration order.
    explicit Core(Environment environment)
        : environment(std::move(environment)),
          preparation(UpdatePreparation::forClient(this->environment, kOwnedStagedPrefix)) {}

    Environment environment;
    std::shared_ptr<UpdatePreparation> preparation;

    // A result whose id no longer counts is swallowed here. If it carries a prepared package, the
    // file is deleted too, as no caller will ever receive it.
    void finish(const shared::Uuid& id, PreparedResult result, const PreparedCompletion& completion) {
        if (preparation->finish(id)) return completion(std::move(result));
        if (auto* prepared = std::get_if<QuillmarPreparedUpdate>(&result)) prepared->discard();
    }

    void manifestArrived(const shared::Uuid& id, UpdateDownloadResult result, const PreparedCompletion& completion,
                         const ProgressHandler& progress) {
        if (auto* failure = failureOf(result)) return finish(id, updateFailure(*failure), completion);
        const auto& payload = std::get<UpdateDownloadPayload>(result);
        // A payload can come without in-memory data; that is answered as an invalid manifest
        // before anything dereferences it.
        if (!payload.data())
            return finish(id, QuillmarUpdateError::of(QuillmarUpdateError::Case::invalidManifest), completion);
        auto validated = validatedManifest(*payload.data(), environment.system);
        if (auto* failure = std::get_if<UpdateFailure>(&validated)) return finish(id, *failure, completion);
        const auto manifest = std::get<QuillmarReleaseManifest>(std::move(validated));
        // Checked before a path is staged or a package requested, so an equal or older release
        // costs only the manifest download.
        if (!QuillmarPreparedUpdate::isNewerThanInstalled(manifest, environment.installed))
            return finish(id, QuillmarUpdateError::of(QuillmarUpdateError::Case::alreadyUpToDate), completion);

        auto staged = stagedPackageURLFor(manifest.artifact.fileName);
        if (auto* failure = std::get_if<UpdateFailure>(&staged)) return finish(id, *failure, completion);
        // The callback goes to `preparation`, which Core owns; a strong pointer in it would keep
        // Core alive for as long as the callback is held.
        auto self = weak_from_this();
        preparation->downloadPackage(
            id, {manifest.artifact.url, manifest.artifact.sizeBytes, std::get<std::filesystem::path>(staged)}, progress,
            [self, id, manifest, completion](UpdatePreparation::PackageOutcome outcome) {
                auto core = self.lock();
                if (!core) {
                    // With Core gone there is no `finish` to drop the result, so the downloaded
                    // file is removed directly; `removeDownload` is static and needs no Core.
                    if (outcome.package) UpdatePreparation::removeDownload(*outcome.package);
                    return;
                }
                if (outcome.failure) return core->finish(id, updateFailure(*outcome.failure), completion);
                // An outcome with neither failure nor package counts as a failed download, which
                // guarantees that `verify` gets a real path.
                if (!outcome.package)
                    return core->finish(id, QuillmarUpdateError::of(QuillmarUpdateError::Case::downloadFailed),
                                        completion);
                core->verify(id, manifest, *outcome.package, completion);
            });
    }

    void verify(const shared::Uuid& id, const QuillmarReleaseManifest& manifest, const std::filesystem::path& package,
                const PreparedCompletion& completion) {
        // Blocks the transfer's thread until the verifier answers. The expected hash and versions
        // come from the manifest, not from the package. A preparation abandoned meanwhile is
        // caught by `finish` afterwards.
        const bool accepted = environment.verifier.verifyUpdatePackage(package, manifest.artifact.sha256,
                                                                       manifest.version, manifest.bundleVersion);
        if (!accepted) {
            // Deleted here because `finish` discards only a successful result; a failure carries
            // no path to clean up.
            UpdatePreparation::removeDownload(package);
            return finish(id, QuillmarUpdateError::of(QuillmarUpdateError::Case::daemonRejectedPackage), completion);
        }
        // From here the file goes with the prepared update: the completion receives it, or
        // `finish` discards it.
        finish(id, QuillmarPreparedUpdate{manifest, package}, completion);
    }

    std::variant<std::filesystem::path, UpdateFailure> stagedPackageURLFor(std::string_view fileName) const {
        // Keeps the last path component, so "a/b/Quillmar.pkg" gives "Quillmar.pkg" and
        // directories in the manifest's name cannot steer where the file lands.
        const std::string name = std::filesystem::path(fileName).filename().string();
        if (!name.ends_with(Policy::kPackageNameSuffix))
            return QuillmarUpdateError::of(QuillmarUpdateError::Case::invalidPackageName);
        auto staged = preparation->staging().ownedPath(name);
        if (auto* error = std::get_if<std::error_code>(&staged)) return *error;
        return std::get<std::filesystem::path>(staged);
    }
};

QuillmarUpdateService::QuillmarUpdateService(Environment environment)
    : core_(std::make_shared<Core>(std::move(environment))) {}

QuillmarUpdateService::~QuillmarUpdateService() {
    // A callback that has locked Core can outlive this object; abandoning first makes its `finish`
    // drop the result instead of calling the completion.
    cancelPreparation();
}

void QuillmarUpdateService::checkLatestRelease(ManifestCompletion completion) {
    // The transfer is started without a request id, so neither a new preparation nor
    // `cancelPreparation` touches it.
    auto transfer = core_->preparation->makeDownload(core_->preparation->manifestRequest());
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
    // A fresh id for each call lets late callbacks of a replaced preparation be told from those of
    // the current one.
    const shared::Uuid id = shared::Uuid::random();
    std::weak_ptr<Core> weak = core_;
    core_->preparation->begin(
        id, UpdatePreparation::WhenBusy::replace,
        [weak, id, completion = std::move(completion), progress = std::move(progress)](UpdateDownloadResult result) {
            if (auto core = weak.lock()) core->manifestArrived(id, std::move(result), completion, progress);
        });
}

void QuillmarUpdateService::cancelPreparation() {
    core_->preparation->abandon();
}

// Used by both the check and the preparation, so the two accept the same manifests. The policy
// sees only a manifest that decoded fully.
QuillmarUpdateService::ManifestResult QuillmarUpdateService::validatedManifest(
    std::string_view data, const platform::OperatingSystemVersion& system) {
    auto decoded = QuillmarReleaseManifest::decode(data);
    if (auto* error = std::get_if<ManifestDecodingError>(&decoded)) return UpdateFailure(*error);
    auto manifest = std::get<QuillmarReleaseManifest>(std::move(decoded));
    if (!Policy::trusts(manifest, system))
        return UpdateFailure(QuillmarUpdateError::of(QuillmarUpdateError::Case::untrustedManifest));
    return manifest;
}

std::variant<std::filesystem::path, std::error_code> QuillmarUpdateService::stagingDirectory() const {
    return core_->preparation->staging().directory();
}

std::variant<std::filesystem::path, UpdateFailure> QuillmarUpdateService::stagedPackageURL(
    std::string_view fileName) const {
    return core_->stagedPackageURLFor(fileName);
}

bool QuillmarUpdateService::isCurrent(const shared::Uuid& requestID) const {
    return core_->preparation->isCurrent(requestID);
}

}  // namespace quillmar::settings
