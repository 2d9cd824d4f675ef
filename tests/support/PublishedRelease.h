#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/Update/QuillmarUpdateManifestPolicy.h"
#include "tests/support/LocalHttpsServer.h"

namespace quillmar::testing {

// The release manifest the update server publishes for a package `fileName` of `sizeBytes`
// bytes with the digest `sha256`, at its place on the release host.
inline nlohmann::json releaseManifestJson(const std::string& version, const std::string& build,
                                          const std::string& fileName, const std::string& sha256,
                                          std::uint64_t sizeBytes) {
    const std::string url = "https://" + shared::QuillmarUpdateManifestPolicy::releaseHost() + "/downloads/" + fileName;
    return {{"schema_version", "quillmar_release_manifest.v1"},
            {"channel", "stable"},
            {"version", version},
            {"bundle_version", build},
            {"platform", "macos"},
            {"minimum_macos", "13.0"},
            {"artifact", {{"file_name", fileName}, {"url", url}, {"sha256", sha256}, {"size_bytes", sizeBytes}}}};
}

// Puts `manifest` on the update server, and the package `name` with its signature beside it
// (the manifest may name another file: a test of a manifest that lies).
inline void publishRelease(LocalHttpsServer& server, const nlohmann::json& manifest, const std::string& name,
                           std::string package, std::string signature) {
    LocalHttpsServer::Response answer;
    answer.body = manifest.dump();
    server.respond("/downloads/latest.json", answer);
    answer.body = std::move(package);
    server.respond("/downloads/" + name, answer);
    answer.body = std::move(signature);
    server.respond("/downloads/" + name + ".qmsig", answer);
}

}  // namespace quillmar::testing
