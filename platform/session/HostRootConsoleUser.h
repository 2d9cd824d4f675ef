#pragma once

#include <sys/types.h>

#include "platform/core/HostRoot.h"
#include "platform/session/ConsoleUser.h"

namespace quillmar::platform {

// The Mac's own rule inside a private host root: the console user is the owner of the root's
// "/dev/console", and home folders are the root's "/Users/<name>". Root reads the file's
// owner without following a link, so a link planted there cannot name someone else's file.
class HostRootConsoleUser final : public ConsoleUser {
public:
    explicit HostRootConsoleUser(HostRoot root);

    // A private root (not "/") with its own "/dev/console" entry.
    static bool appliesTo(const HostRoot& root);

    std::optional<std::string> consoleUserName() override;
    std::optional<std::filesystem::path> homeDirectory(const std::string& user) override;
    std::optional<uid_t> userID(const std::string& user) override;

private:
    std::optional<uid_t> consoleOwner() const;

    HostRoot root_;
};

}  // namespace quillmar::platform
