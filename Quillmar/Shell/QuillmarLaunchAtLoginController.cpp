#include "Quillmar/Shell/QuillmarLaunchAtLoginController.h"

#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"

namespace quillmar::shell {
namespace {

std::filesystem::path standardized(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    // "…/Quillmar.app/" names the same folder as "…/Quillmar.app".
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

}  // namespace

bool QuillmarLaunchAtLoginController::isCanonicalProductionBundle(const AppBundle& bundle,
                                                                  const platform::HostRoot& root) {
    if (bundle.bundleIdentifier != QuillmarRuntimeEnvironment::kProductionBundleIdentifier) return false;
    return standardized(bundle.url) == standardized(root.resolve(kCanonicalBundlePath));
}

std::int32_t QuillmarLaunchAtLoginController::runLaunchctl(const std::vector<std::string>& arguments,
                                                           platform::ProcessRunner& runner) {
    platform::ProcessRequest request;
    request.executable = "/bin/launchctl";
    request.arguments = arguments;
    const auto result = runner.run(request);
    if (!result.launched || result.timedOut || result.terminationSignal != 0) return -1;
    return result.exitStatus;
}

}  // namespace quillmar::shell
