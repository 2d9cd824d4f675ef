#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "Quillmar/Settings/Update/ManifestDecodingError.h"

namespace quillmar::settings {

// The release manifest "quillmar_release_manifest.v1" as the app reads it. Only decoded, never
// written: the release process publishes it.
struct QuillmarReleaseManifest {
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

    bool operator==(const QuillmarReleaseManifest&) const = default;

    // A UTF-8 JSON object with every key present and of its type ("url" a string that forms a
    // URL, "size_bytes" a 64-bit integer); other keys are ignored. No release rule is applied
    // here.
    static std::variant<QuillmarReleaseManifest, ManifestDecodingError> decode(std::string_view bytes);
};

}  // namespace quillmar::settings
