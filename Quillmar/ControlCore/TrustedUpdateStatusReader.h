#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::controlcore {

// Reads the daemon's update status file directly, for when the daemon does not answer. The
// file is believed only when the daemon's user owns it and nobody else can have written it.
class TrustedUpdateStatusReader {
public:
    struct Ownership {
        uid_t ownerUid = 0;                // the daemon's user
        std::vector<gid_t> allowedGroups;  // the file's group must be one of these
    };

    // The status record with "status" "ok" and "source" "durable_local_update_status", or
    // absent when any check fails. A symbolic link at the path is refused, not followed.
    static std::optional<nlohmann::json> read(const std::filesystem::path& path, const Ownership& ownership);

    // The installation states the app accepts from the file.
    static bool isAcceptedState(std::string_view state);

    static constexpr std::size_t maximumFileSize = 65536;
};

}  // namespace quillmar::controlcore
