#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quillmar::testing {

// A copy of one of the build's programs made set-group-ID, as the apps are installed, for the
// tests that start a program for real in secure-execution mode. No group is created: root gives
// the copy a group nobody uses, anyone else one of their own supplementary groups.
struct SetGroupIDCopy {
    std::filesystem::path program;
    gid_t group = 0;

    // The copy, in `folder` (opened to everybody), set-group-ID to a group other than
    // `notGroup` (the group of the user who will start it); absent, with the reason in `why`,
    // where this account or mount cannot make one.
    static std::optional<SetGroupIDCopy> make(const std::filesystem::path& original,
                                              const std::filesystem::path& folder, std::string* why,
                                              std::optional<gid_t> notGroup = std::nullopt);
};

}  // namespace quillmar::testing
