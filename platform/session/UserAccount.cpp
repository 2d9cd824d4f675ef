/*
 * Reads accounts from the passwd database, by name or by user id, through one shared helper, and
 * derives an account's groups from its name and primary group.
 */
#include "platform/session/UserAccount.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace quillmar::platform {
namespace {

std::optional<UserAccount> lookup(const char* name, uid_t uid) {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no size, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    const int error = name ? ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                           : ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error != 0 || !found) return std::nullopt;
    // The strings in the entry point into the local buffer, so they are copied before it goes
    // away.
    UserAccount result;
    result.name = found->pw_name ? found->pw_name : "";
    result.home = found->pw_dir ? found->pw_dir : "";
    result.uid = found->pw_uid;
    result.gid = found->pw_gid;
    return result;
}

}  // namespace

std::optional<UserAccount> UserAccount::named(const std::string& name) {
    if (name.empty()) return std::nullopt;
    return lookup(name.c_str(), 0);
}

std::optional<UserAccount> UserAccount::withID(uid_t uid) {
    return lookup(nullptr, uid);
}

std::vector<gid_t> UserAccount::groups() const {
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    while (::getgrouplist(name.c_str(), gid, groups.data(), &count) < 0) {
        // A list too small normally raises count to the number needed; where it does not, doubling
        // (32 to 64) keeps the loop moving.
        if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

}  // namespace quillmar::platform
