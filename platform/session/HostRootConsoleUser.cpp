#include "platform/session/HostRootConsoleUser.h"

#include <sys/stat.h>

#include "platform/session/UserAccount.h"

namespace quillmar::platform {

HostRootConsoleUser::HostRootConsoleUser(HostRoot root) : root_(std::move(root)) {}

bool HostRootConsoleUser::appliesTo(const HostRoot& root) {
    if (root.root() == "/") return false;
    struct stat info {};
    return ::lstat(root.resolve("/dev/console").c_str(), &info) == 0;
}

std::optional<uid_t> HostRootConsoleUser::consoleOwner() const {
    struct stat info {};
    if (::lstat(root_.resolve("/dev/console").c_str(), &info) != 0) return std::nullopt;
    // Only the entry itself counts: a link's owner says nothing about who sits at the console.
    if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) return std::nullopt;
    return info.st_uid;
}

std::optional<std::string> HostRootConsoleUser::consoleUserName() {
    const auto owner = consoleOwner();
    if (!owner) return std::nullopt;
    // Owned by root is the login window, as on a Mac.
    if (*owner == 0) return std::string("root");
    const auto account = UserAccount::withID(*owner);
    if (!account || account->name.empty()) return std::nullopt;
    return account->name;
}

std::optional<std::filesystem::path> HostRootConsoleUser::homeDirectory(const std::string& user) {
    // The name becomes a path component: only a real account's name, never one that climbs.
    if (user.empty() || user == "." || user == ".." || user.find('/') != std::string::npos) return std::nullopt;
    if (!UserAccount::named(user)) return std::nullopt;
    return root_.resolve("/Users/" + user);
}

std::optional<uid_t> HostRootConsoleUser::userID(const std::string& user) {
    const auto account = UserAccount::named(user);
    if (!account) return std::nullopt;
    return account->uid;
}

}  // namespace quillmar::platform
