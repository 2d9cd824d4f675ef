#pragma once

#include <cstdint>
#include <string>

namespace quillmar::update {

// An installed release: the app's version and build, its daemon program's digest and the
// recovery protocol that program reports.
struct PriorRelease {
    std::string version;
    std::string bundleVersion;
    std::string daemonSHA256;
    std::int64_t recoveryProtocol = 0;
    bool operator==(const PriorRelease&) const = default;
};

}  // namespace quillmar::update
