/*
 * Loads an app's Info.plist in one pass: open, check the file type, read to the end, parse, then
 * pick out three text fields. Each step that fails ends the reading with its own failure kind.
 * `info` is set only once all three texts are found, so it is empty after any failure.
 */
#include "shared/Update/AppBundleInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/plist/PropertyList.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::shared {
namespace {

// An Info.plist is a few kilobytes; this leaves room for any the build makes.
constexpr std::size_t kMaximumInfoPlistBytes = 4 * 1024 * 1024;

}  // namespace

AppBundleInfo::Reading AppBundleInfo::read(const std::filesystem::path& app) {
    Reading reading;
    reading.file = app / "Contents" / "Info.plist";
    auto fail = [&reading](Failure failure, int errorNumber = 0) {
        reading.failure = failure;
        reading.errorNumber = errorNumber;
        return reading;
    };

    // O_NONBLOCK keeps the open from hanging when a FIFO stands at this path. A link fails with
    // ELOOP, so it is reported as unreadable, not missing.
    platform::UniqueFd fd(::open(reading.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return fail(errno == ENOENT ? Failure::missing : Failure::unreadable, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return fail(Failure::unreadable, EINVAL);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(Failure::unreadable, errno);
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // Checked after each chunk, so the text never exceeds the limit by more than one 64 KiB
        // buffer; exactly 4 MiB still passes.
        if (bytes.size() > kMaximumInfoPlistBytes) return fail(Failure::unreadable, EFBIG);
    }

    const auto plist = platform::PropertyList::parse(bytes);
    if (!plist) return fail(Failure::notPropertyList);
    // Numbers are not converted: an integer CFBundleVersion counts as missing.
    auto text = [&plist](const char* key) -> std::optional<std::string> {
        if (!plist->is_object()) return std::nullopt;
        const auto found = plist->find(key);
        if (found == plist->end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    auto identifier = text("CFBundleIdentifier");
    auto version = text("CFBundleShortVersionString");
    auto bundleVersion = text("CFBundleVersion");
    if (!identifier || !version || !bundleVersion) return fail(Failure::fieldsMissing);
    reading.info = AppBundleInfo{std::move(*identifier), std::move(*version), std::move(*bundleVersion)};
    return reading;
}

}  // namespace quillmar::shared
