/*
 * Runs an update client's downloads as a chain: begin fetches the manifest, the client then calls
 * downloadPackage with the same id, and a delivered package leads on to its signature. The id kept
 * under lock_ ties the steps together: completions hold only a weak reference to the preparation
 * and compare ids before they pass a result on. A client that has taken its result must call
 * finish, or the preparation stays busy until it is abandoned.
 */
#include "shared/Update/UpdatePreparation.h"

#include <unistd.h>

#include <utility>

#include "platform/security/CodeSignature.h"
#include "shared/Update/QuillmarUpdateManifestPolicy.h"

namespace quillmar::shared {
namespace {

using Policy = QuillmarUpdateManifestPolicy;

const UpdateDownloadFailure* failureOf(const UpdateDownloadResult& result) {
    return std::get_if<UpdateDownloadFailure>(&result);
}

bool leftAFile(const UpdateDownloadResult& result) {
    return !failureOf(result) && std::get<UpdateDownloadPayload>(result).file();
}

}  // namespace

// staging_ is built from environment_, because the parameter has been moved from by then;
// environment_ must therefore stay declared before staging_.
UpdatePreparation::UpdatePreparation(Environment environment)
    : environment_(std::move(environment)), staging_(environment_.stagingFolder, environment_.ownedPrefix) {}

std::shared_ptr<UpdatePreparation> UpdatePreparation::make(Environment environment, UpdateStagingFolder::WallTime now) {
    std::shared_ptr<UpdatePreparation> preparation(new UpdatePreparation(std::move(environment)));
    preparation->staging_.removeAbandonedFiles(now);
    return preparation;
}

void UpdatePreparation::removeDownload(const std::filesystem::path& package) {
    ::unlink(package.c_str());
    ::unlink(platform::CodeSignature::pathFor(package).c_str());
}

UpdateDownloadRequest UpdatePreparation::manifestRequest() const {
    UpdateDownloadRequest request;
    request.url = Policy::trustedManifestURL();
    request.maximumBytes = Policy::kMaximumManifestBytes;
    request.connection = environment_.connection;
    return request;
}

std::shared_ptr<UpdateDownload> UpdatePreparation::makeDownload(UpdateDownloadRequest request) const {
    return environment_.downloads.makeDownload(std::move(request));
}

bool UpdatePreparation::begin(const Uuid& id, WhenBusy whenBusy, ManifestArrived arrived) {
    // abandon takes lock_ itself, so it has to run before the block below locks it.
    if (whenBusy == WhenBusy::replace) abandon();
    auto transfer = makeDownload(manifestRequest());
    {
        std::lock_guard lock(lock_);
        if (requestID_) return false;
        requestID_ = id;
        // abandon and finish leave this flag as it was; an old cancel would otherwise stop the new
        // preparation at its package download.
        cancelRequested_ = false;
        transfer_ = transfer;
    }
    std::weak_ptr<UpdatePreparation> weak = weak_from_this();
    // Started outside the lock: a transfer that refuses calls back at once on this thread, and
    // isCurrent would then lock the same mutex twice.
    transfer->start([weak, id, arrived = std::move(arrived)](UpdateDownloadResult result) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(id)) return;
        arrived(std::move(result));
    });
    return true;
}

// Testing the flag and storing the transfer under one lock leaves cancel no gap: it either comes
// first and is seen here, or comes later and finds the new transfer to stop.
UpdatePreparation::Adoption UpdatePreparation::adopt(const Uuid& id, const std::shared_ptr<UpdateDownload>& transfer) {
    std::lock_guard lock(lock_);
    if (requestID_ != id) return Adoption::stale;
    if (cancelRequested_) return Adoption::cancelled;
    transfer_ = transfer;
    return Adoption::started;
}

void UpdatePreparation::downloadPackage(const Uuid& id, PackageRequest request,
                                        UpdateDownload::ProgressHandler progress, PackageDone done) {
    UpdateDownloadRequest download;
    download.url = request.url;
    // Equal bounds admit a single length: for a package advertised at 5000 bytes, neither 4999 nor
    // 5001 will do.
    download.maximumBytes = request.sizeBytes;
    download.exactBytes = request.sizeBytes;
    download.destination = request.destination;
    download.connection = environment_.connection;
    auto transfer = makeDownload(std::move(download));
    switch (adopt(id, transfer)) {
        case Adoption::stale:
            return;
        case Adoption::cancelled:
            return done({std::nullopt, UpdateDownloadFailure(UpdateDownloadError::cancelled)});
        case Adoption::started:
            break;
    }

    std::weak_ptr<UpdatePreparation> weak = weak_from_this();
    UpdateDownload::ProgressHandler forward;
    if (progress) {
        forward = [weak, id, progress = std::move(progress)](const UpdateDownloadProgress& report) {
            auto self = weak.lock();
            if (self && self->isCurrent(id)) progress(report);
        };
    }
    transfer->start(
        [weak, id, request, done = std::move(done)](UpdateDownloadResult result) {
            auto self = weak.lock();
            if (!self || !self->isCurrent(id)) {
                // A successful transfer has already put the package in place and nobody will hear
                // of it; a failed one left the destination as it was.
                if (!failureOf(result)) removeDownload(request.destination);
                return;
            }
            if (auto* failure = failureOf(result)) return done({std::nullopt, *failure});
            if (!leftAFile(result)) return done({});
            self->downloadSignature(id, request, done);
        },
        std::move(forward));
}

// The package's detached signature, beside it: without it nothing vouches for the package.
void UpdatePreparation::downloadSignature(const Uuid& id, const PackageRequest& request, PackageDone done) {
    const auto& package = request.destination;
    UpdateDownloadRequest download;
    download.url = Policy::signatureURL(request.url);
    download.maximumBytes = Policy::kMaximumSignatureBytes;
    download.destination = platform::CodeSignature::pathFor(package);
    download.connection = environment_.connection;
    auto transfer = makeDownload(std::move(download));
    // The package is already in the staging folder, so both refusals remove it, unlike those in
    // downloadPackage, where nothing was fetched yet.
    if (const Adoption adoption = adopt(id, transfer); adoption != Adoption::started) {
        removeDownload(package);
        if (adoption == Adoption::cancelled)
            done({std::nullopt, UpdateDownloadFailure(UpdateDownloadError::cancelled)});
        return;
    }
    std::weak_ptr<UpdatePreparation> weak = weak_from_this();
    transfer->start([weak, id, package, done = std::move(done)](UpdateDownloadResult result) {
        auto self = weak.lock();
        const bool current = self && self->isCurrent(id);
        const bool arrived = leftAFile(result);
        // Removal comes before the report, so a client told of a failure finds no package left
        // without its signature.
        if (!current || !arrived) removeDownload(package);
        if (!current) return;
        if (auto* failure = failureOf(result)) return done({std::nullopt, *failure});
        if (!arrived) return done({});
        done({package, std::nullopt});
    });
}

// A second call with the same id returns false, so a result can be claimed only once. A transfer
// still running is let go of, not cancelled.
bool UpdatePreparation::finish(const Uuid& id) {
    std::lock_guard lock(lock_);
    if (requestID_ != id) return false;
    requestID_.reset();
    transfer_.reset();
    return true;
}

void UpdatePreparation::abandon() {
    std::shared_ptr<UpdateDownload> transfer;
    {
        std::lock_guard lock(lock_);
        // Cleared before the cancel below, so that a completion it sets off finds its id stale and
        // stays silent.
        requestID_.reset();
        transfer = std::move(transfer_);
        transfer_.reset();
    }
    if (transfer) transfer->cancel();
}

void UpdatePreparation::cancel() {
    std::shared_ptr<UpdateDownload> transfer;
    {
        std::lock_guard lock(lock_);
        if (!requestID_) return;
        // requestID_ stays set, so the completion still counts as current and can report
        // `cancelled`. The flag covers the time between two downloads, when no running transfer is
        // there to stop.
        cancelRequested_ = true;
        transfer = transfer_;
    }
    // The transfer reports `cancelled` (once) and takes its partial file with it; one that has
    // already reported ignores the cancel.
    if (transfer) transfer->cancel();
}

bool UpdatePreparation::isCurrent(const Uuid& id) const {
    std::lock_guard lock(lock_);
    return requestID_ == id;
}

bool UpdatePreparation::isBusy() const {
    std::lock_guard lock(lock_);
    return requestID_.has_value();
}

}  // namespace quillmar::shared
