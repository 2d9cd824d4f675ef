#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quillmar::testing {

// A user account that exists only for one test: made with useradd under a fresh name and
// removed with userdel when the object goes. Never one that existed before. Only root can make
// one; `create` answers nothing elsewhere (or when the tools are missing), and the test skips.
class ThrowawayUser {
public:
    // `home`: the account's home folder as the password database names it; not created.
    static std::optional<ThrowawayUser> create(const std::filesystem::path& home = "/nonexistent");
    ~ThrowawayUser();
    ThrowawayUser(ThrowawayUser&& other) noexcept;
    ThrowawayUser& operator=(ThrowawayUser&& other) noexcept;
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    ThrowawayUser(std::string name, uid_t uid, gid_t gid) : name_(std::move(name)), uid_(uid), gid_(gid) {}

    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace quillmar::testing
