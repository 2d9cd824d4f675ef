#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "shared/Update/ManifestDecodingError.h"

namespace quillmar::shared {

// The release manifest "quillmar_release_manifest.v1" as the app and the recovery app read it. Only decoded, never
// written: the release process publishes it.
struct ReleaseManifest {
    struct Artifact {
        std::string fileName;
        std::string url;  // an absolute URL, as written
        std::string sha256;
        std::int64_t sizeBytes = 0;

        bool operator==(const Artifact&) const = default;
    };

    std::string schemaVersion;
    std::string channel;
    std::string version;
    std::string bundleVersion;
    std::string platform;
    std::string minimumMacOS;
    Artifact artifact;

    bool operator==(const ReleaseManifest&) const = default;

    // A UTF-8 JSON object with every key present and of its type ("url" a string that forms a
    // URL, "size_bytes" a 64-bit integer); other keys are ignored. No release rule is applied
    // here.
    static std::variant<ReleaseManifest, ManifestDecodingError> decode(std::string_view bytes);
};

}  // namespace quillmar::shared
