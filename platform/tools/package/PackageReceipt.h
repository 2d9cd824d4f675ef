#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/AtomicFile.h"
#include "platform/core/HostRoot.h"

namespace quillmar::platform {

// What the system remembers of an installed package: one property list per package
// identifier at "/var/db/receipts/<identifier>.plist" below the host root, written by the
// installer and read by `pkgutil --pkg-info-plist`.
struct PackageReceipt {
    static constexpr const char* kFolder = "/var/db/receipts";

    std::string packageIdentifier;      // "pkgid"
    std::string packageVersion;         // "pkg-version"
    std::string installLocation = "/";  // "install-location"
    std::int64_t installTime = 0;       // "install-time", Unix seconds

    // Absent for an identifier that could name a path elsewhere (see CodeSignature's rule).
    static std::optional<std::filesystem::path> pathFor(const HostRoot& root, const std::string& identifier);

    // Absent when there is no receipt or it is not a complete record.
    static std::optional<PackageReceipt> load(const HostRoot& root, const std::string& identifier,
                                              std::string* error = nullptr);
    FileResult save(const HostRoot& root) const;

    nlohmann::json toPropertyList() const;
};

}  // namespace quillmar::platform
