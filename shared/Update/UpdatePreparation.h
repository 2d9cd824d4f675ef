#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shared/Update/UpdateConnectionSettings.h"
#include "shared/Update/UpdateDownload.h"
#include "shared/Update/UpdateDownloadFactory.h"
#include "shared/Update/UpdateDownloadPayload.h"
#include "shared/Update/UpdateStagingFolder.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::shared {

// What the app's and the recovery app's update clients share: one preparation at a time, known
// by its request identity, and its downloads (the release manifest first, then the package at
// exactly its advertised size into the user's private staging folder, then the package's
// detached signature beside it). Whatever a client does with the manifest and the package is
// its own.
//
// Results arrive on the thread of the transfer that finished, and only while their preparation
// is the current one: a preparation that was abandoned or replaced hears nothing more, and a
// package it downloaded is removed with its signature.
class UpdatePreparation : public std::enable_shared_from_this<UpdatePreparation> {
public:
    struct Environment {
        std::filesystem::path stagingFolder;
        // The client's own prefix for the packages it stages, so one never sweeps away what the
        // other staged.
        std::string ownedPrefix;
        UpdateDownloadFactory& downloads;
        // A fresh connection per download: no cookies, cache or stored credentials.
        UpdateConnectionSettings connection = {};
    };

    // What a new preparation does to one that is still running.
    enum class WhenBusy {
        replace,  // the running one is abandoned: its transfers are cancelled and it hears nothing
        refuse,   // the new one is not started
    };

    // What became of a package download. With neither a package nor a failure, a transfer
    // finished without leaving a file.
    struct PackageOutcome {
        std::optional<std::filesystem::path> package;  // with its signature beside it
        std::optional<UpdateDownloadFailure> failure;  // `cancelled` when the preparation was cancelled
    };

    struct PackageRequest {
        std::string url;
        std::int64_t sizeBytes = 0;
        std::filesystem::path destination;  // an owned path in the staging folder
    };

    using ManifestArrived = std::function<void(UpdateDownloadResult)>;
    using PackageDone = std::function<void(PackageOutcome)>;

    // Sweeps the staging folder of what earlier runs left (see UpdateStagingFolder).
    static std::shared_ptr<UpdatePreparation> make(Environment environment, UpdateStagingFolder::WallTime now);
    // The preparation of an update client, from the staging folder, downloads, connection and
    // clock its own environment names; `ownedPrefix` marks what the client stages.
    template <class ClientEnvironment>
    static std::shared_ptr<UpdatePreparation> forClient(const ClientEnvironment& client, std::string_view ownedPrefix) {
        return make({.stagingFolder = client.stagingFolder,
                     .ownedPrefix = std::string(ownedPrefix),
                     .downloads = client.downloads,
                     .connection = client.connection},
                    client.clock.now());
    }

    UpdatePreparation(const UpdatePreparation&) = delete;
    UpdatePreparation& operator=(const UpdatePreparation&) = delete;

    // Starts preparation `id` with the download of the trusted manifest URL; false when it
    // was refused because another runs. `arrived` hears the manifest while `id` is current.
    bool begin(const Uuid& id, WhenBusy whenBusy, ManifestArrived arrived);

    // Downloads the package and then its signature. `done` runs once while `id` is current;
    // `progress` hears the package's transfer while it is.
    void downloadPackage(const Uuid& id, PackageRequest request, UpdateDownload::ProgressHandler progress,
                         PackageDone done);

    // Ends preparation `id`; false when it is no longer the current one (then its result is
    // the caller's to throw away).
    bool finish(const Uuid& id);

    // Abandons the current preparation: it hears nothing more and its downloads are removed.
    void abandon();
    // Stops the current preparation's download: its completion hears `cancelled` (once) and no
    // partial file is left. A preparation between downloads does not start the next one.
    void cancel();

    bool isCurrent(const Uuid& id) const;
    bool isBusy() const;
    // The download of the trusted release manifest.
    UpdateDownloadRequest manifestRequest() const;
    std::shared_ptr<UpdateDownload> makeDownload(UpdateDownloadRequest request) const;
    const UpdateStagingFolder& staging() const { return staging_; }

    // Removes a downloaded package and the signature beside it; errors are of no use to anyone.
    static void removeDownload(const std::filesystem::path& package);

private:
    explicit UpdatePreparation(Environment environment);

    enum class Adoption { started, stale, cancelled };
    // Makes `transfer` the preparation's current download, unless the preparation has ended
    // meanwhile or was cancelled between downloads.
    Adoption adopt(const Uuid& id, const std::shared_ptr<UpdateDownload>& transfer);
    void downloadSignature(const Uuid& id, const PackageRequest& request, PackageDone done);

    const Environment environment_;
    const UpdateStagingFolder staging_;

    mutable std::mutex lock_;
    std::optional<Uuid> requestID_;
    bool cancelRequested_ = false;
    std::shared_ptr<UpdateDownload> transfer_;
};

}  // namespace quillmar::shared
