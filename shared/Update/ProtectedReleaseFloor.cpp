/*
 * Stores a release floor as a property list, reads it back and compares releases with it. `read`
 * vets the file through its open descriptor before using any byte, then passes the content to
 * `decode` and checks the schema itself. A file that fails any step is reported as untrusted,
 * which callers can tell apart from having no floor.
 */
#include "shared/Update/ProtectedReleaseFloor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/plist/PropertyList.h"
#include "platform/security/UniqueFd.h"
#include "shared/Update/UpdateTrustPolicy.h"

namespace quillmar::shared {

bool ProtectedReleaseFloor::admits(std::string_view releaseVersion, std::string_view releaseBundleVersion) const {
    // The same release means both texts match exactly; every other pair is left to the strict
    // comparison.
    if (releaseVersion == version && releaseBundleVersion == bundleVersion) return true;
    return UpdateTrustPolicy::isStrictlyNewer(releaseVersion, releaseBundleVersion, version, bundleVersion);
}

std::optional<std::string> ProtectedReleaseFloor::propertyList() const {
    // These four keys must stay in step with those `decode` demands, or a written floor could not
    // be read back.
    return platform::PropertyList::xml(nlohmann::json{{"schema_version", schemaVersion},
                                                      {"version", version},
                                                      {"bundle_version", bundleVersion},
                                                      {"updated_at_utc", updatedAtUTC}});
}

std::optional<ProtectedReleaseFloor> ProtectedReleaseFloor::decode(std::string_view bytes) {
    auto plist = platform::PropertyList::parse(bytes);
    if (!plist || !plist->is_object()) return std::nullopt;
    ProtectedReleaseFloor floor;
    for (auto [key, into] :
         {std::pair{"schema_version", &floor.schemaVersion}, std::pair{"version", &floor.version},
          std::pair{"bundle_version", &floor.bundleVersion}, std::pair{"updated_at_utc", &floor.updatedAtUTC}}) {
        auto it = plist->find(key);
        if (it == plist->end() || !it->is_string()) return std::nullopt;
        *into = it->get<std::string>();
    }
    return floor;
}

ProtectedReleaseFloor::Reading ProtectedReleaseFloor::read(const std::filesystem::path& file, uid_t owner) {
    using State = Reading::State;
    // O_NONBLOCK avoids waiting on a FIFO, and O_NOCTTY keeps a terminal at this path from
    // becoming the controlling one.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        struct stat info {};
        // lstat looks at the link itself, so even a dangling link is untrusted. Only a path that
        // does not exist, a missing parent directory included, is absent.
        return {::lstat(file.c_str(), &info) != 0 && errno == ENOENT ? State::absent : State::untrusted, {}};
    }
    struct stat info {};
    // The mask covers all group and other bits: 0600 passes, while 0644 leaves 0044 and is
    // refused.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != owner || (info.st_mode & 0077) != 0 ||
        info.st_size < 0 || static_cast<std::size_t>(info.st_size) > kMaximumBytes)
        return {State::untrusted, {}};
    // The spare byte reveals growth past the limit after fstat: for a file of 65536 bytes the
    // buffer holds 65537, and filling it fails the check below. A file that shrank is cut to what
    // was read.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {State::untrusted, {}};
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    if (have > kMaximumBytes) return {State::untrusted, {}};
    bytes.resize(have);
    auto floor = decode(bytes);
    if (!floor || floor->schemaVersion != kSchemaVersion) return {State::untrusted, {}};
    return {State::present, std::move(floor)};
}

}  // namespace quillmar::shared
