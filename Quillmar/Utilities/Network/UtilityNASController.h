#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/network/MountedVolumes.h"

namespace quillmar::utilities::network {

// A mounted network share: its name and the address to mount it again, which never holds a
// user name, a password, a query or a fragment.
struct UtilityNASVolume {
    std::string name;
    std::string url;  // "smb://host[:port]/share/…", path percent-encoded

    bool operator==(const UtilityNASVolume&) const = default;
    const std::string& id() const { return url; }

    nlohmann::json toJson() const;  // {"name", "url"}
    static std::optional<UtilityNASVolume> fromJson(const nlohmann::json& json);
};

// Which SMB shares are mounted now.
class UtilityNASController {
public:
    explicit UtilityNASController(const platform::network::MountedVolumes& volumes);

    // In the mount table's order; a volume whose address cannot be made clean is left out.
    // Callable from any thread; never fails.
    std::vector<UtilityNASVolume> mountedSMBVolumes() const;

    // The share address of an SMB mount source ("//host/share/folder"), without whatever
    // names the account; nothing when the source names no host.
    static std::optional<std::string> remountURL(const std::string& source, std::optional<std::uint16_t> port);

private:
    const platform::network::MountedVolumes& volumes_;
};

}  // namespace quillmar::utilities::network
