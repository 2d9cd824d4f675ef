#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quillmar::recovery {

// The person who runs the recovery app, as the removal script receives them.
struct RecoveryUser {
    uid_t uid = 0;
    std::string name;
    std::string home;

    // The real user id's password entry, when it is an ordinary login account (`floor` or
    // above) with a name and a home folder.
    static std::optional<RecoveryUser> current(uid_t floor);
    // The lowest id of an ordinary account: UID_MIN of the system's login definitions,
    // 1000 when they do not say.
    static uid_t loginUidFloor(const std::filesystem::path& loginDefinitions = "/etc/login.defs");
};

}  // namespace quillmar::recovery
