#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <variant>

#include "Quillmar/Update/AppVersionSource.h"
#include "Quillmar/Update/QuillmarPreparedUpdate.h"
#include "Quillmar/Update/QuillmarReleaseManifest.h"
#include "Quillmar/Update/UpdateFailure.h"
#include "Quillmar/Update/UpdatePackageVerifier.h"
#include "platform/core/Clock.h"
#include "platform/sysinfo/OperatingSystemVersion.h"
#include "shared/Update/UpdateConnectionSettings.h"
#include "shared/Update/UpdateDownload.h"
#include "shared/Update/UpdateDownloadFactory.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::settings {

// The app's update client: everything about an update that needs no root. It fetches the
// release manifest from the update server and checks it, decides whether it is newer than the
// running app, downloads the package (with its signature) into the user's private staging
// folder at exactly the advertised size, and has the root daemon verify the staged package
// before handing it over as a QuillmarPreparedUpdate. It never installs anything.
//
// One preparation runs at a time; a new one, or cancelPreparation(), abandons the one before:
// its transfers are cancelled, its completion is never called, and a package it staged is
// deleted when its result arrives. Completions run on the thread of the transfer that
// finished, never on the main thread; the daemon's verification runs there too.
class QuillmarUpdateService {
public:
    static constexpr std::string_view kOwnedStagedPrefix = "Quillmar-owned-";
    static constexpr std::string_view kStagingMacPath = "~/Library/Application Support/Quillmar/Updates";

    using ManifestResult = std::variant<QuillmarReleaseManifest, UpdateFailure>;
    using PreparedResult = std::variant<QuillmarPreparedUpdate, UpdateFailure>;
    using ManifestCompletion = std::function<void(ManifestResult)>;
    using PreparedCompletion = std::function<void(PreparedResult)>;
    using ProgressHandler = shared::UpdateDownload::ProgressHandler;

    struct Environment {
        std::filesystem::path stagingFolder;
        shared::UpdateDownloadFactory& downloads;
        UpdatePackageVerifier& verifier;
        const AppVersionSource& installed;
        const platform::OperatingSystemVersion& system;
        const platform::Clock& clock;
        // A fresh connection per download: no cookies, cache or stored credentials.
        shared::UpdateConnectionSettings connection = {};
    };

    // Sweeps the staging folder of what earlier runs left: temporary downloads older than an
    // hour and this client's staged packages older than a day.
    explicit QuillmarUpdateService(Environment environment);
    ~QuillmarUpdateService();
    QuillmarUpdateService(const QuillmarUpdateService&) = delete;
    QuillmarUpdateService& operator=(const QuillmarUpdateService&) = delete;

    // The validated manifest of the latest release. Independent of any preparation: it is
    // never cancelled and every outcome reaches the completion (while the client exists).
    void checkLatestRelease(ManifestCompletion completion);
    // A verified package of a release newer than the running app. `progress` hears the package
    // download while this preparation is the current one.
    void prepareUpdate(PreparedCompletion completion, ProgressHandler progress = {});
    void cancelPreparation();

    // Decodes and checks a manifest document: the decoder's error as it is, then
    // `untrustedManifest` for any broken rule (which one is not told).
    static ManifestResult validatedManifest(std::string_view data, const platform::OperatingSystemVersion& system);

    // The staging folder, made when missing, private to the user (0700, also when it existed).
    std::variant<std::filesystem::path, std::error_code> stagingDirectory() const;
    // Where a package named `fileName` (its last path component only) is staged:
    // "Quillmar-owned-<UUID>-<name>"; `invalidPackageName` unless the name ends in ".pkg".
    std::variant<std::filesystem::path, UpdateFailure> stagedPackageURL(std::string_view fileName) const;
    bool isCurrent(const shared::Uuid& requestID) const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace quillmar::settings
