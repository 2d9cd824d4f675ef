#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/core/HostRoot.h"

namespace quillmar::platform {

// A system version as major, minor and patch (14.2 is 14.2.0).
struct OperatingSystemVersionNumber {
    std::int64_t majorVersion = 0;
    std::int64_t minorVersion = 0;
    std::int64_t patchVersion = 0;

    friend auto operator<=>(const OperatingSystemVersionNumber&, const OperatingSystemVersionNumber&) = default;
};

// The running system's version, the stand-in for the platform's own version query.
class OperatingSystemVersion {
public:
    virtual ~OperatingSystemVersion() = default;

    // Absent when the version cannot be told.
    virtual std::optional<OperatingSystemVersionNumber> operatingSystemVersion() const = 0;

    // False when the version cannot be told: an unknown system is never taken to be new enough.
    bool isOperatingSystemAtLeast(const OperatingSystemVersionNumber& version) const;
};

// The version the simulated Mac reports: "ProductVersion" of
// "/System/Library/CoreServices/SystemVersion.plist" below the host root, as a Mac keeps it.
// A missing, unreadable or malformed file leaves the version unknown.
class SystemVersionPlist final : public OperatingSystemVersion {
public:
    static constexpr const char* kMacPath = "/System/Library/CoreServices/SystemVersion.plist";

    explicit SystemVersionPlist(std::filesystem::path file);
    static SystemVersionPlist at(const HostRoot& root) { return SystemVersionPlist(root.resolve(kMacPath)); }

    std::optional<OperatingSystemVersionNumber> operatingSystemVersion() const override;

    // "14", "14.2" or "14.2.1", digits only; absent for anything else.
    static std::optional<OperatingSystemVersionNumber> parseProductVersion(std::string_view text);

private:
    std::filesystem::path file_;
};

}  // namespace quillmar::platform
