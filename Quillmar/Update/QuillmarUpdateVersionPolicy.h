#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmar::settings {

// Whether a release is newer than the installed app, by number: version first, then build.
// Nothing unreadable is ever newer, so a malformed version never offers an update.
class QuillmarUpdateVersionPolicy {
public:
    QuillmarUpdateVersionPolicy() = delete;

    enum class Ordering { ascending, same, descending };

    // As the manifest policy reads a version.
    static std::optional<std::vector<std::int64_t>> numericComponents(std::string_view text);
    // Number by number, a missing one counting as 0 ([1,2] and [1,2,0] are the same).
    static Ordering compare(const std::vector<std::int64_t>& lhs, const std::vector<std::int64_t>& rhs);
    // A version of the legacy form (build "1" and the build inside a longer version, as
    // 3.1.13.0 for version 3.1 build 13.0) is compared as that version and build.
    static bool isNewer(std::string_view manifestVersion, std::string_view manifestBundleVersion,
                        std::string_view installedVersion, std::string_view installedBundleVersion);
};

}  // namespace quillmar::settings
