#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/HostRoot.h"
#include "platform/core/PrivilegedUser.h"

namespace quillmar::recovery {

// The recovery app's own staging of a checked download, as root runs it when no trusted
// recovery actor is installed. The download and its signature lie in the user's folder, where
// the user can swap either for a link or a file of someone else's at any moment: root opens
// each with nothing but the rights of the user who asked and without following a link, checks
// the open file, and copies from that descriptor into the root-owned recovery folder, hashing
// what it copies. The copy is published under its staged name only when that digest is the
// manifest's and root's own check of the copy passes; a failed staging leaves nothing behind.
class RecoveryFallbackStaging {
public:
    static constexpr const char* kProductFolder = "/Library/Application Support/Quillmar";
    static constexpr const char* kRecoveryFolder = "/Library/Application Support/Quillmar/RecoveryPackages";
    // The largest release package and detached signature the update server publishes.
    static constexpr std::uint64_t kMaximumPackageBytes = 500 * 1'048'576;
    static constexpr std::uint64_t kMaximumSignatureBytes = 64 * 1024;

    struct Environment {
        platform::HostRoot root;
        // Who owns what root owns.
        platform::PrivilegedUser owner;
        // The user who asked: the download must be theirs, and is read with their rights only.
        uid_t caller = 0;
    };

    // Root's check of the copy (its signature beside it) before it is published, in the
    // recovery folder; nothing when it passes, else why not.
    using CopyCheck = std::function<std::optional<std::string>(const std::filesystem::path& copy,
                                                               const std::filesystem::path& recoveryFolder)>;

    explicit RecoveryFallbackStaging(Environment environment);

    // The staged copy ("Quillmar-<lower-case UUID>.pkg" in the recovery folder, the owner's,
    // mode 0644, with its signature beside it), or why there is none.
    std::variant<std::filesystem::path, std::string> stage(const std::filesystem::path& package,
                                                           std::string_view expectedSHA256,
                                                           const CopyCheck& checkCopy) const;

    // The staged copy `path` names, resolved, when it is one: directly in the recovery folder,
    // named "Quillmar-<lower-case UUID>.pkg", a regular file (not a link) owned by `owner` with
    // mode 0644.
    static std::optional<std::filesystem::path> stagedCopy(std::string_view path, const platform::HostRoot& root,
                                                           uid_t owner);

private:
    Environment environment_;
};

}  // namespace quillmar::recovery
