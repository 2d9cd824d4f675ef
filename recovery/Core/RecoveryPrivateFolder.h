#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace quillmar::recovery {

// A folder only this user may enter, made at `path` for one check of a package and removed
// with everything in it on every way out. It is made only where nothing stands yet: a path
// that is already there, or a parent that cannot be written, leaves it unmade.
class RecoveryPrivateFolder {
public:
    explicit RecoveryPrivateFolder(std::filesystem::path path) : path_(std::move(path)) {
        made_ = ::mkdir(path_.c_str(), 0700) == 0;
    }
    ~RecoveryPrivateFolder() {
        if (!made_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RecoveryPrivateFolder(const RecoveryPrivateFolder&) = delete;
    RecoveryPrivateFolder& operator=(const RecoveryPrivateFolder&) = delete;

    bool made() const { return made_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool made_ = false;
};

}  // namespace quillmar::recovery
