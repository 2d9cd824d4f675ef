#pragma once

#include <filesystem>
#include <string>

#include "platform/core/HostRoot.h"

namespace quillmar::selftest {

// A private folder (0700, unpredictable name) for one smoke run's scratch files, so that no
// other local user can plant or read them at a guessable path in the shared temporary folder.
// Removed with its content when the object goes, unless kept.
class SmokeScratchFolder {
public:
    // Below `parent`. Check `ok()`.
    SmokeScratchFolder(const std::string& prefix, const std::filesystem::path& parent);
    ~SmokeScratchFolder();

    SmokeScratchFolder(const SmokeScratchFolder&) = delete;
    SmokeScratchFolder& operator=(const SmokeScratchFolder&) = delete;

    // The host root's "/tmp", created when missing; where the self-tests' folders go.
    static std::filesystem::path hostTemporaryFolder(const platform::HostRoot& root);

    bool ok() const { return !path_.empty(); }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

    // Leaves the folder in place when the object goes.
    void keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    std::string error_;
    bool keep_ = false;
};

}  // namespace quillmar::selftest
