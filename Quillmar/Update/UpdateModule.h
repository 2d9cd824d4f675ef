#pragma once

#include <filesystem>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/Update/DaemonClientUpdates.h"
#include "Quillmar/Update/InfoPlistAppVersion.h"
#include "Quillmar/Update/QuillmarStartupUpdateController.h"
#include "Quillmar/Update/QuillmarUpdateService.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/sysinfo/OperatingSystemVersion.h"
#include "shared/Update/UpdateDownloadTransfer.h"

namespace quillmar::settings {

// What the app's update client takes from the app. Everything referred to outlives the module.
struct UpdateServices {
    platform::DispatchQueue& mainQueue;
    const platform::Clock& clock;
    controlcore::DaemonClient& daemon;  // checks and installs the packages
    const platform::OperatingSystemVersion& system;
    // The running app's bundle, whose description names the installed version.
    std::filesystem::path appBundle;
    // The private folder downloads are staged in.
    std::filesystem::path stagingFolder;
};

// The app's update client: the installed version, the update service with its downloads, the
// daemon's package checks and installation, and the start-up check.
class UpdateModule {
public:
    explicit UpdateModule(UpdateServices services);

    UpdateModule(const UpdateModule&) = delete;
    UpdateModule& operator=(const UpdateModule&) = delete;

    const InfoPlistAppVersion& installedVersion() const { return installedVersion_; }
    DaemonClientUpdates& daemon() { return daemonUpdates_; }
    QuillmarUpdateService& service() { return service_; }
    QuillmarStartupUpdateController& startupUpdate() { return startupUpdate_; }

private:
    InfoPlistAppVersion installedVersion_;
    DaemonClientUpdates daemonUpdates_;
    shared::UpdateDownloadTransfer::Factory downloads_;
    QuillmarUpdateService service_;
    QuillmarStartupUpdateController startupUpdate_;
};

}  // namespace quillmar::settings
