#include "daemon/update/UpdateInstaller.h"

#include <sys/stat.h>

#include <cerrno>

#include "daemon/update/UpdateFileError.h"
#include "platform/core/InternetDate.h"

namespace quillmar::update {

UpdateInstaller::UpdateInstaller(UpdateEnvironment environment)
    : environment_(std::move(environment)),
      locations_(environment_.root),
      signedCode_(environment_.publisherKeyPath),
      installationGate_(locations_.updateTransactionMarker, environment_.privilegedUID, environment_.processID),
      installationStatus_(locations_.updateStatusURL, environment_.privilegedUID, environment_.sharedReadGID) {}

UpdateInstaller& UpdateInstaller::shared() {
    static UpdateInstaller installer(UpdateEnvironment::production());
    return installer;
}

std::string UpdateInstaller::nowText() const {
    return platform::InternetDate::format(environment_.clock->now());
}

std::filesystem::path UpdateInstaller::temporaryFolder(std::string_view prefix) const {
    std::filesystem::path folder =
        environment_.temporaryDirectory / (std::string(prefix) + shared::Uuid::random().string());
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw UpdateFileError::posix(errno, "failed to create work folder " + folder.string());
    return folder;
}

nlohmann::json UpdateInstaller::installationStateResponse() {
    // The gate's lock is released before the store's is taken: the two never nest.
    auto marker = installationGate_.readMarker();
    return installationStatus_.response(marker);
}

}  // namespace quillmar::update
