/*
 * Finds the account the process runs under, and the lowest user id that counts as an ordinary
 * login. The caller passes that floor to current(), which yields nothing rather than a partly
 * filled user.
 */
#include "recovery/RecoveryUser.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace quillmar::recovery {

std::optional<RecoveryUser> RecoveryUser::current(uid_t floor) {
    const uid_t uid = ::getuid();
    if (uid < floor) return std::nullopt;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    // No matching entry is reported as 0 with a null result, so both are checked. The entry's
    // strings point into buffer and must be copied out before it goes.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    if (!found->pw_name || !*found->pw_name || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return RecoveryUser{uid, found->pw_name, found->pw_dir};
}

uid_t RecoveryUser::loginUidFloor(const std::filesystem::path& loginDefinitions) {
    constexpr uid_t fallback = 1000;
    std::ifstream in(loginDefinitions);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        std::string value;
        if (!(words >> key >> value) || key != "UID_MIN") continue;
        uid_t floor = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), floor);
        // The whole word must be a positive number: "1000" is returned, while "1000x", "0" or an
        // overflowing value is skipped and the search goes on.
        if (error == std::errc() && end == value.data() + value.size() && floor > 0) return floor;
    }
    return fallback;
}

}  // namespace quillmar::recovery
