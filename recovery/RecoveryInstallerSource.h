#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

namespace quillmar::recovery {

// Where the verified reinstall gets its package: the update service, behind this face so the
// runner's tests answer without a download.
class RecoveryInstallerSource {
public:
    // The staged, verified package, or the message that says why there is none.
    struct Failure {
        std::string message;
    };
    using Prepared = std::variant<std::filesystem::path, Failure>;

    virtual ~RecoveryInstallerSource() = default;
    // Calls `completion` exactly once, on any thread, possibly before returning.
    virtual void prepareLatestInstaller(std::function<void(Prepared)> completion) = 0;
    // Stops a preparation under way (a stalled download); its completion still comes, as a failure.
    virtual void cancel() = 0;
};

}  // namespace quillmar::recovery
