/*
 * Makes a uniquely named folder for a run and removes it with its contents on destruction, unless
 * it is to be kept. A failed creation leaves a message in error_ and path_ empty.
 */
#include "daemon/node/SmokeScratchFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/core/HostRoot.h"

namespace quillmar::node {

SmokeScratchFolder::SmokeScratchFolder(const std::string& prefix, std::filesystem::path parent) {
    if (parent.empty()) {
        parent = platform::hostPath("/tmp");
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);  // a private host root may lack it
    }
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X in place, so pattern then holds the real name.
    if (!::mkdtemp(pattern.data())) {
        error_ = "cannot create a private folder in " + parent.string() + ": " + std::strerror(errno);
        return;
    }
    path_ = pattern;
}

SmokeScratchFolder::~SmokeScratchFolder() {
    if (path_.empty() || keep_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace quillmar::node
