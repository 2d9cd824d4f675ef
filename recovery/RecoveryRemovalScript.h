#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillmar::recovery {

// The product's removal script, run as root. Root runs it only from where no user can have
// put or changed it: a regular file (not a link) and every folder above it, up to the host
// root, owned by a trusted owner and writable by nobody else.
class RecoveryRemovalScript {
public:
    static constexpr const char* kMacPath = "/Applications/Quillmar-Recovery.app/Contents/Resources/remove-quillmar.sh";

    struct Configuration {
        std::string macPath = kMacPath;
        std::filesystem::path hostRoot = "/";  // the last folder checked
        // Root, and under a private host root the account the tests run as.
        std::function<bool(uid_t)> trustedOwner;
    };

    explicit RecoveryRemovalScript(Configuration configuration);

    // The script's Mac path (for the prompt to run) when it may be run as root; absent otherwise.
    std::optional<std::string> trustedProgram() const;
    // The same for another program that root runs from the recovery app (its privileged helper).
    std::optional<std::string> trustedProgram(const std::string& macPath) const;

private:
    bool isTrusted(const std::filesystem::path& path, bool folder) const;

    Configuration configuration_;
};

}  // namespace quillmar::recovery
