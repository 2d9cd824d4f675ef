#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "daemon/hardware/DiskEjectWarningPreferenceError.h"
#include "daemon/hardware/DiskEjectWarningPreferenceState.h"

namespace quillmar::hardware {

// The system's disk-eject warning, switched through the one key "DADisableEjectNotification"
// of the disk arbitration service's root-owned preference file. Every other entry of the
// file is kept; the file is replaced atomically and read back after each write.
class DiskEjectWarningPreferenceStore {
public:
    // A state, or why there is none.
    using Result = std::variant<DiskEjectWarningPreferenceState, DiskEjectWarningPreferenceError>;

    static constexpr const char* kSystemPreferencePath =
        "/Library/Preferences/SystemConfiguration/com.apple.DiskArbitration.diskarbitrationd.plist";
    static constexpr const char* kKey = "DADisableEjectNotification";

    // With `enforceSystemPermissions` the written file gets mode 0644 so the system service
    // can read it; without, it stays private to the daemon's user (0600). An empty path is a
    // system without the warning: every call answers `unsupported` and no file is touched.
    DiskEjectWarningPreferenceStore(std::filesystem::path preferenceURL, bool enforceSystemPermissions);

    Result state();
    Result setSuppressed(bool suppressed);

    // Exercises a store on a file of its own in `folder` (the temporary folder by default):
    // reads, suppresses, allows again and checks that an unrelated entry survived. Touches
    // no system file and always removes its file.
    static bool runSmokeTest();
    static bool runSmokeTest(const std::filesystem::path& folder);

    const std::filesystem::path& preferenceURL() const { return preferenceURL_; }
    const std::string& key() const { return key_; }

private:
    const std::filesystem::path preferenceURL_;
    const bool enforceSystemPermissions_;
    const std::string key_ = kKey;
    std::mutex lock_;
};

}  // namespace quillmar::hardware
