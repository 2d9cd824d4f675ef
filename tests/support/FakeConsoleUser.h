#pragma once

#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "platform/session/ConsoleUser.h"

namespace quillmar::testing {

// A console with a settable user; every known account has a home and a user id.
class FakeConsoleUser final : public platform::ConsoleUser {
public:
    std::optional<std::string> user;
    std::map<std::string, std::filesystem::path> homes;
    std::map<std::string, uid_t> ids;

    std::optional<std::string> consoleUserName() override { return user; }
    std::optional<std::filesystem::path> homeDirectory(const std::string& name) override {
        auto it = homes.find(name);
        if (it == homes.end()) return std::nullopt;
        return it->second;
    }
    std::optional<uid_t> userID(const std::string& name) override {
        auto it = ids.find(name);
        if (it == ids.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace quillmar::testing
