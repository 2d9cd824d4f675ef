#include "recovery/RecoveryRemovalScript.h"

#include <sys/stat.h>

#include <utility>

#include "platform/core/HostRoot.h"

namespace quillmar::recovery {

RecoveryRemovalScript::RecoveryRemovalScript(Configuration configuration) : configuration_(std::move(configuration)) {}

bool RecoveryRemovalScript::isTrusted(const std::filesystem::path& path, bool folder) const {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
    if (!configuration_.trustedOwner(info.st_uid)) return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> RecoveryRemovalScript::trustedProgram() const {
    return trustedProgram(configuration_.macPath);
}

std::optional<std::string> RecoveryRemovalScript::trustedProgram(const std::string& macPath) const {
    const auto script = platform::HostRoot(configuration_.hostRoot).resolve(macPath).lexically_normal();
    const auto root = configuration_.hostRoot.lexically_normal();
    if (!script.is_absolute() || !isTrusted(script, false)) return std::nullopt;
    // Each folder from the script's up to the host root: none may be a link or writable by
    // someone who could swap the script under it.
    for (auto folder = script.parent_path();; folder = folder.parent_path()) {
        if (!isTrusted(folder, true)) return std::nullopt;
        if (folder == root || folder == folder.root_path() || folder.relative_path().empty()) break;
    }
    return macPath;
}

}  // namespace quillmar::recovery
