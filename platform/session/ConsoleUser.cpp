#include "platform/session/ConsoleUser.h"

#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quillmar::platform {
namespace {

struct PasswdEntry {
    std::string name;
    std::filesystem::path home;
    uid_t uid = 0;
};

std::optional<PasswdEntry> lookup(const char* name, std::optional<uid_t> uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = name ? ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                     : ::getpwuid_r(*uid, &entry, buffer.data(), buffer.size(), &found);
    if (error != 0 || !found) return std::nullopt;
    PasswdEntry result;
    result.name = found->pw_name ? found->pw_name : "";
    result.home = found->pw_dir ? found->pw_dir : "";
    result.uid = found->pw_uid;
    return result;
}

}  // namespace

LogindConsoleUser::LogindConsoleUser(std::string seat) : seat_(std::move(seat)) {}

std::optional<std::string> LogindConsoleUser::consoleUserName() {
    char* session = nullptr;
    uid_t uid = 0;
    const int result = ::sd_seat_get_active(seat_.c_str(), &session, &uid);
    std::free(session);
    // A seat without an active session is the login screen: nobody at the console.
    if (result == -ENXIO || result == -ENODATA || result == -ENOENT) return std::string("root");
    if (result < 0) return std::nullopt;
    auto entry = lookup(nullptr, uid);
    if (!entry || entry->name.empty()) return std::nullopt;
    return entry->name;
}

std::optional<std::filesystem::path> LogindConsoleUser::homeDirectory(const std::string& user) {
    if (user.empty()) return std::nullopt;
    auto entry = lookup(user.c_str(), std::nullopt);
    if (!entry || entry->home.empty()) return std::nullopt;
    return entry->home;
}

std::optional<uid_t> LogindConsoleUser::userID(const std::string& user) {
    if (user.empty()) return std::nullopt;
    auto entry = lookup(user.c_str(), std::nullopt);
    if (!entry) return std::nullopt;
    return entry->uid;
}

}  // namespace quillmar::platform
