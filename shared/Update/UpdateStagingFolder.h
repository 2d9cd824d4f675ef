#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace quillmar::shared {

// The user's folder where an update client downloads packages before root takes them over.
// It is private to the user: what lies there is handed to root, so nobody else may put
// anything beside it or read it. Each client names its own staged files with its own prefix,
// so that one never sweeps away what the other staged.
class UpdateStagingFolder {
public:
    using WallTime = std::chrono::system_clock::time_point;

    UpdateStagingFolder(std::filesystem::path folder, std::string_view ownedPrefix);

    // The folder, made when missing; its mode is made exactly 0700, also when an older run
    // left it otherwise.
    std::variant<std::filesystem::path, std::error_code> directory() const;
    // "<prefix><UUID>-<packageName>" in the folder. `packageName` is a bare file name the
    // client has already accepted.
    std::variant<std::filesystem::path, std::error_code> ownedPath(std::string_view packageName) const;
    // Removes what earlier runs left: temporary downloads older than an hour and this client's
    // staged packages older than a day, counted back from `now`. A folder that cannot be made
    // private is left alone.
    void removeAbandonedFiles(WallTime now) const;

private:
    std::filesystem::path folder_;
    std::string ownedPrefix_;
};

}  // namespace quillmar::shared
