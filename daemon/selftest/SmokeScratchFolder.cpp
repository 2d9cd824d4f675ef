/*
 * Creates a uniquely named folder on construction and deletes it with its content on destruction.
 * A failed creation leaves the path empty, which ok() reports and which makes the destructor do
 * nothing.
 */
#include "daemon/selftest/SmokeScratchFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace quillmar::selftest {

std::filesystem::path SmokeScratchFolder::hostTemporaryFolder(const platform::HostRoot& root) {
    auto folder = root.resolve("/tmp");
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);  // a private host root may lack it
    return folder;
}

SmokeScratchFolder::SmokeScratchFolder(const std::string& prefix, const std::filesystem::path& parent) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so the pattern holds the real path only
    // after success.
    if (!::mkdtemp(pattern.data())) {
        error_ = "cannot create a private folder in " + parent.string() + ": " + std::strerror(errno);
        return;
    }
    path_ = pattern;
}

SmokeScratchFolder::~SmokeScratchFolder() {
    if (path_.empty() || keep_) return;
    // Removal errors are dropped because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace quillmar::selftest
