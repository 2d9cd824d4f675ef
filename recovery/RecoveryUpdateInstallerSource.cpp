/*
 * Adapts the update service's result to the answer an installer source gives: a failure becomes
 * its localized text, a success passes on the package path.
 */
#include "recovery/RecoveryUpdateInstallerSource.h"

#include <utility>

namespace quillmar::recovery {

void RecoveryUpdateInstallerSource::prepareLatestInstaller(std::function<void(Prepared)> completion) {
    service_.prepareLatestInstaller([completion = std::move(completion)](RecoveryUpdateService::Result result) {
        if (const auto* failure = std::get_if<RecoveryUpdateFailure>(&result)) {
            completion(Failure{localizedDescription(*failure)});
            return;
        }
        // std::get throws if the result holds anything but a path.
        completion(std::get<std::filesystem::path>(std::move(result)));
    });
}

}  // namespace quillmar::recovery
