/*
 * Finds the user at the console and looks up that account's home and id. forHost picks the source,
 * and the logind one turns the seat's active uid into a name that the two lookups accept. An
 * absent result means the answer is not known, which callers must keep apart from "root".
 */
#include "platform/session/ConsoleUser.h"

#include <systemd/sd-login.h>

#include <cerrno>
#include <cstdlib>

#include "platform/session/HostRootConsoleUser.h"
#include "platform/session/UserAccount.h"

namespace quillmar::platform {

std::shared_ptr<ConsoleUser> ConsoleUser::forHost(const HostRoot& root) {
    // A host root of "/" falls through to logind even where /dev/console exists, because appliesTo
    // turns it down.
    if (HostRootConsoleUser::appliesTo(root)) return std::make_shared<HostRootConsoleUser>(root);
    return std::make_shared<LogindConsoleUser>();
}

LogindConsoleUser::LogindConsoleUser(std::string seat) : seat_(std::move(seat)) {}

std::optional<std::string> LogindConsoleUser::consoleUserName() {
    char* session = nullptr;
    uid_t uid = 0;
    const int result = ::sd_seat_get_active(seat_.c_str(), &session, &uid);
    // sd-login allocates the session id and leaves freeing it to the caller; after a failure it is
    // still null, which free ignores.
    std::free(session);
    // A seat without an active session is the login screen: nobody at the console.
    if (result == -ENXIO || result == -ENODATA || result == -ENOENT) return std::string("root");
    if (result < 0) return std::nullopt;
    auto entry = UserAccount::withID(uid);
    if (!entry || entry->name.empty()) return std::nullopt;
    return entry->name;
}

std::optional<std::filesystem::path> LogindConsoleUser::homeDirectory(const std::string& user) {
    if (user.empty()) return std::nullopt;
    auto entry = UserAccount::named(user);
    // An account without a home folder is answered like an unknown name.
    if (!entry || entry->home.empty()) return std::nullopt;
    return entry->home;
}

std::optional<uid_t> LogindConsoleUser::userID(const std::string& user) {
    if (user.empty()) return std::nullopt;
    auto entry = UserAccount::named(user);
    if (!entry) return std::nullopt;
    return entry->uid;
}

}  // namespace quillmar::platform
