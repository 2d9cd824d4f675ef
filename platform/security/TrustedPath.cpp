/*
 * Walks an absolute path down from "/" and refuses it at the first component that fails a check. A
 * queue holds the components still to visit, next to the folder reached so far and its lstat
 * result. A link puts its target's components at the front of the queue, so they pass the same
 * checks as the rest. Only a regular file as the last component can give true.
 */
#include "platform/security/TrustedPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

namespace quillmar::platform {
namespace {

constexpr int kMostLinks = 40;  // as the kernel: a path through more links is a loop

// Group write counts as well, so a folder with mode 0775 is refused unless the sticky exception
// applies.
bool othersCanWrite(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The components of a path after its root, in order.
std::deque<std::string> componentsOf(const std::filesystem::path& path) {
    std::deque<std::string> parts;
    for (const auto& part : path.relative_path()) {
        // A trailing slash yields an empty last part, which is dropped.
        if (!part.empty()) parts.push_back(part.string());
    }
    return parts;
}

std::string linkTarget(const std::filesystem::path& link, const struct stat& info) {
    // Some file systems, such as /proc, report size 0 for a link, hence the fallback. The extra
    // byte reveals truncation, which readlink does not report: for size 7 the buffer has 8 bytes,
    // and a result of 8 means the target may be longer, so it is refused.
    std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

bool TrustedPath::isTrusted(const std::filesystem::path& path, const OwnerCheck& trustedOwner, Kind kind) {
    if (!path.is_absolute()) return false;
    auto folderIsTrusted = [&](const struct stat& info) {
        if (!S_ISDIR(info.st_mode) || !trustedOwner(info.st_uid)) return false;
        // Root's /tmp with mode 1777 passes; the same mode under another trusted owner does not.
        const bool stickyRootFolder = (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0;
        return !othersCanWrite(info) || stickyRootFolder;
    };
    std::filesystem::path current = "/";
    struct stat currentInfo {};
    // The loop checks only what lies below "/", so the root folder is checked here.
    if (::lstat("/", &currentInfo) != 0 || !folderIsTrusted(currentInfo)) return false;
    std::deque<std::string> pending = componentsOf(path);
    if (pending.empty()) return false;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            // `current` holds no link, so its parent is the folder ".." names.
            current = current.parent_path();
            // The parent was checked on the way down, but its info must be fetched again because
            // the link check below reads it.
            if (::lstat(current.c_str(), &currentInfo) != 0) return false;
            continue;
        }
        const std::filesystem::path next = current / name;
        struct stat info {};
        if (::lstat(next.c_str(), &info) != 0) return false;
        if (S_ISLNK(info.st_mode)) {
            // The count runs over the whole walk, so links that point at each other end at the
            // 41st.
            if (++links > kMostLinks || !trustedOwner(info.st_uid) || othersCanWrite(currentInfo)) return false;
            const std::string target = linkTarget(next, info);
            if (target.empty()) return false;
            std::deque<std::string> resolved = componentsOf(target);
            // With "run" still pending, a link to "b/c" leaves b, c, run. A relative target
            // continues from the folder holding the link, an absolute one from "/".
            pending.insert(pending.begin(), resolved.begin(), resolved.end());
            if (target.front() == '/') {
                current = "/";
                if (::lstat("/", &currentInfo) != 0) return false;
            }
            continue;
        }
        if (pending.empty()) {
            return S_ISREG(info.st_mode) && trustedOwner(info.st_uid) && !othersCanWrite(info) &&
                   (kind == Kind::file || (info.st_mode & S_IXUSR) != 0);
        }
        if (!folderIsTrusted(info)) return false;
        current = next;
        currentInfo = info;
    }
    // Reached when the walk ends on a folder, as with "/usr/bin/.." or a last link to "/".
    return false;
}

}  // namespace quillmar::platform
