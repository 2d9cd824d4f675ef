#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <variant>

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/sysinfo/OperatingSystemVersion.h"
#include "recovery/Core/RecoveryPackageStager.h"
#include "recovery/Core/RecoveryPackageTrust.h"
#include "recovery/Core/RecoveryReleaseManifest.h"
#include "recovery/Core/RecoveryUpdateFailure.h"
#include "shared/Update/UpdateConnectionSettings.h"
#include "shared/Update/UpdateDownloadFactory.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::recovery {

// The recovery app's verified reinstall: fetches the release manifest from the update server
// and checks it, downloads the package (with its signature) into the user's private staging
// folder, proves it against the manifest and the local trust checks, has it copied into the
// root-owned recovery folder, proves that copy again and answers with its path, ready for the
// installer. Whatever is installed, the manifest's release is prepared.
//
// One preparation at a time: another request while one runs fails at once with
// `downloadFailed`. Every accepted request completes exactly once: on the transfer's thread
// for failures before the package is checked, on the staging queue after staging.
class RecoveryUpdateService {
public:
    static constexpr std::string_view kOwnedStagedPrefix = "QuillmarRecovery-owned-";
    static constexpr std::string_view kStagingMacPath = "~/Library/Caches/QuillmarRecovery/Updates";

    // The staged package, or why there is none.
    using Result = std::variant<std::filesystem::path, RecoveryUpdateFailure>;
    using Completion = std::function<void(Result)>;

    struct Environment {
        std::filesystem::path stagingFolder;
        shared::UpdateDownloadFactory& downloads;
        const platform::OperatingSystemVersion& system;
        const platform::Clock& clock;
        const RecoveryPackageTrust& trust;
        const RecoveryPackageStager& stager;
        // Where staging runs: it waits for the administrator's password, for minutes if need
        // be, so never the queue of a window.
        platform::DispatchQueue& stagingQueue;
        // A fresh connection per download: no cookies, cache or stored credentials.
        shared::UpdateConnectionSettings connection = {};
    };

    // Sweeps the staging folder of what earlier runs left: temporary downloads older than an
    // hour and this app's staged downloads older than a day.
    explicit RecoveryUpdateService(Environment environment);
    ~RecoveryUpdateService();
    RecoveryUpdateService(const RecoveryUpdateService&) = delete;
    RecoveryUpdateService& operator=(const RecoveryUpdateService&) = delete;

    void prepareLatestInstaller(Completion completion);
    // Stops a preparation: while it downloads, its completion hears `cancelled` and no download
    // is left behind; while the administrator is being asked to stage it, the prompt is
    // dismissed and its completion hears `cancelled`. A privileged copy already under way runs
    // to its end.
    void cancel();
    bool isBusy() const;

    // The staging folder, made when missing, private to the user (0700, also when it existed).
    std::variant<std::filesystem::path, std::error_code> stagedPackageDirectory() const;
    // "QuillmarRecovery-owned-<UUID>-<name>" in the staging folder; `invalidManifest` unless the
    // name is a bare file name ending ".pkg".
    std::variant<std::filesystem::path, RecoveryUpdateFailure> stagedPackageURL(std::string_view fileName) const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace quillmar::recovery
