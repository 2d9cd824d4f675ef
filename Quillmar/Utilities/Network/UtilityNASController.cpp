#include "Quillmar/Utilities/Network/UtilityNASController.h"

#include <algorithm>
#include <cctype>

namespace quillmar::utilities::network {
namespace {

// The file systems that mount SMB shares on Linux.
bool isSMB(std::string type) {
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type == "cifs" || type == "smb3" || type == "smbfs" || type == "smb";
}

// Letters, digits, "-._~" and "/" stay; everything else (blanks, "?", "#", "%", "@") is
// escaped, so no part of a share's name can turn into a query or a fragment.
std::string encodePath(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 15]);
        }
    }
    return encoded;
}

bool validHost(const std::string& host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == ':' || c == '[' || c == ']';
    });
}

}  // namespace

nlohmann::json UtilityNASVolume::toJson() const {
    return {{"name", name}, {"url", url}};
}

std::optional<UtilityNASVolume> UtilityNASVolume::fromJson(const nlohmann::json& json) {
    if (!json.is_object() || !json.contains("name") || !json["name"].is_string() || !json.contains("url") ||
        !json["url"].is_string())
        return std::nullopt;
    return UtilityNASVolume{json["name"].get<std::string>(), json["url"].get<std::string>()};
}

UtilityNASController::UtilityNASController(const platform::network::MountedVolumes& volumes) : volumes_(volumes) {}

std::optional<std::string> UtilityNASController::remountURL(const std::string& source,
                                                            std::optional<std::uint16_t> port) {
    std::string address = source;
    std::replace(address.begin(), address.end(), '\\', '/');
    if (!address.starts_with("//")) return std::nullopt;
    address.erase(0, 2);
    const std::size_t slash = address.find('/');
    std::string authority = address.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : address.substr(slash);
    // "user:password@host" or "DOMAIN;user@host": only the host is kept.
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A port written into the source itself wins over none at all.
    if (!authority.starts_with('[') && std::count(authority.begin(), authority.end(), ':') == 1) {
        const std::size_t colon = authority.find(':');
        const std::string written = authority.substr(colon + 1);
        authority.erase(colon);
        if (!port && !written.empty() && written.size() <= 5 &&
            std::all_of(written.begin(), written.end(), [](unsigned char c) { return std::isdigit(c); })) {
            const unsigned long value = std::stoul(written);
            if (value > 0 && value <= 65535) port = static_cast<std::uint16_t>(value);
        }
    } else if (!authority.starts_with('[') && authority.find(':') != std::string::npos) {
        authority = "[" + authority + "]";  // a bare IPv6 address
    }
    if (!validHost(authority)) return std::nullopt;
    std::string url = "smb://" + authority;
    if (port && *port != 445) url += ":" + std::to_string(*port);
    return url + encodePath(path);
}

std::vector<UtilityNASVolume> UtilityNASController::mountedSMBVolumes() const {
    std::vector<UtilityNASVolume> shares;
    for (const auto& volume : volumes_.mountedVolumes()) {
        if (!isSMB(volume.fileSystemType)) continue;
        const auto url = remountURL(volume.source, volume.port);
        if (!url) continue;
        // A mounted share has no volume name of its own here, so it goes by its mount point.
        std::string name = volume.mountPoint.filename().string();
        if (name.empty()) name = volume.mountPoint.string();
        shares.push_back({std::move(name), *url});
    }
    return shares;
}

}  // namespace quillmar::utilities::network
