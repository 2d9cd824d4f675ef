#pragma once

#include <cstdint>
#include <string>

namespace quillmar::update {

// What a trusted daemon program says of itself ("--update-recovery-identity").
struct DaemonReleaseIdentity {
    std::int64_t recoveryProtocol = 0;
    std::string version;
    std::string bundleVersion;
    bool operator==(const DaemonReleaseIdentity&) const = default;
};

}  // namespace quillmar::update
