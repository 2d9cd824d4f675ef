#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform {

// One entry of the account database (passwd), looked up by name or by user id.
struct UserAccount {
    std::string name;
    std::filesystem::path home;
    uid_t uid = 0;
    gid_t gid = 0;  // the primary group

    static std::optional<UserAccount> named(const std::string& name);
    static std::optional<UserAccount> withID(uid_t uid);

    // Every group the account belongs to, the primary one included (what a login would give).
    std::vector<gid_t> groups() const;
};

}  // namespace quillmar::platform
