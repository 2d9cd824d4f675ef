#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quillmar::platform {

// One entry of the account database (passwd), looked up by name or by user id.
struct UserAccount {
    std::string name;
    std::filesystem::path home;
    uid_t uid = 0;

    static std::optional<UserAccount> named(const std::string& name);
    static std::optional<UserAccount> withID(uid_t uid);
};

}  // namespace quillmar::platform
