#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/HostRoot.h"

namespace quillmar::platform {

// Who sits at the machine's console. On a Mac that is the owner of /dev/console; here it is
// the user of logind's active session on the main seat. "root" means nobody is logged in
// at the console (the login window), as it does on a Mac.
class ConsoleUser {
public:
    virtual ~ConsoleUser() = default;

    // The console user's name; "root" when nobody is logged in; absent when it cannot be told.
    virtual std::optional<std::string> consoleUserName() = 0;
    // The account's home folder and user id; absent for an unknown name.
    virtual std::optional<std::filesystem::path> homeDirectory(const std::string& user) = 0;
    virtual std::optional<uid_t> userID(const std::string& user) = 0;

    // The source for this host: the owner of "/dev/console" under a private host root that
    // has one (so the demo and the tests can seat a user without logind), else logind.
    static std::shared_ptr<ConsoleUser> forHost(const HostRoot& root = HostRoot::fromEnvironment());
};

// logind through sd-login, and the account database for homes and ids.
class LogindConsoleUser final : public ConsoleUser {
public:
    explicit LogindConsoleUser(std::string seat = "seat0");

    std::optional<std::string> consoleUserName() override;
    std::optional<std::filesystem::path> homeDirectory(const std::string& user) override;
    std::optional<uid_t> userID(const std::string& user) override;

private:
    std::string seat_;
};

}  // namespace quillmar::platform
