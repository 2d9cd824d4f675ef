#include "recovery/Core/RecoveryPackageTrust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/plist/PropertyList.h"
#include "platform/security/Sha256.h"
#include "platform/security/UniqueFd.h"
#include "platform/tools/package/InstallerPackageInfo.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::recovery {
namespace {

constexpr const char* kTeamIdentifier = "T7KXW3PJ58";
constexpr const char* kPackageIdentifier = "com.quillmar.installer";
constexpr const char* kAppIdentifier = "com.fernhollow.Quillmar";
constexpr const char* kDaemonIdentifier = "quillmar-node";
constexpr std::size_t kMaximumMetadataBytes = 4 * 1024 * 1024;

std::string trimmed(std::string_view text) {
    return shared::UnicodeText::trimmingWhitespaceAndNewlines(text);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A small file of the expanded package, read without following a link at its last component.
std::optional<std::string> readMetadata(const std::filesystem::path& file) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > kMaximumMetadataBytes)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// One text entry of the app's Info.plist ("plutil -extract KEY raw").
std::optional<std::string> infoPlistText(const std::filesystem::path& infoPlist, const char* key) {
    auto bytes = readMetadata(infoPlist);
    if (!bytes) return std::nullopt;
    auto plist = platform::PropertyList::parse(*bytes);
    if (!plist || !plist->is_object()) return std::nullopt;
    auto it = plist->find(key);
    if (it == plist->end() || !it->is_string()) return std::nullopt;
    return trimmed(it->get<std::string>());
}

// The inspection folder and everything in it go on every way out.
class InspectionFolder {
public:
    explicit InspectionFolder(std::filesystem::path path) : path_(std::move(path)) {
        made_ = ::mkdir(path_.c_str(), 0700) == 0;
    }
    ~InspectionFolder() {
        if (!made_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    InspectionFolder(const InspectionFolder&) = delete;
    InspectionFolder& operator=(const InspectionFolder&) = delete;

    bool made() const { return made_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool made_ = false;
};

}  // namespace

RecoveryPackageTrust::RecoveryPackageTrust(const RecoveryProcessRunner& processes, const shared::SignedCode& signedCode,
                                           std::filesystem::path temporaryFolder)
    : processes_(processes), signedCode_(signedCode), temporaryFolder_(std::move(temporaryFolder)) {}

std::string RecoveryPackageTrust::sha256(const std::filesystem::path& file) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    platform::Sha256 digest;
    std::string chunk(kHashingChunkBytes, '\0');
    for (;;) {
        ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
        if (got == 0) break;
        digest.update(chunk.data(), static_cast<std::size_t>(got));
    }
    return digest.finishHex();
}

bool RecoveryPackageTrust::trustedApplication(const std::filesystem::path& app, std::string_view identifier) const {
    const shared::SignedCode::Verdict verdict = signedCode_.verifyBundle(app);
    return verdict.valid && shared::SignedCode::names(*verdict.identity, identifier, kTeamIdentifier);
}

bool RecoveryPackageTrust::trustedDaemon(const std::filesystem::path& program) const {
    const platform::SignatureCheck check = signedCode_.verifyProgram(program);
    return check.valid() && shared::SignedCode::names(*check.identity, kDaemonIdentifier, kTeamIdentifier);
}

bool RecoveryPackageTrust::locallyTrustedPackage(const std::filesystem::path& package,
                                                 const RecoveryReleaseManifest& manifest) const {
    const std::string path = package.string();
    const auto assessment = processes_.runProcess("/usr/sbin/spctl", {"-a", "-vv", "-t", "install", path}, 60);
    if (assessment.exitCode != 0 || !contains(assessment.output, "accepted") ||
        !contains(assessment.output, "Notarized Developer ID"))
        return false;

    const auto signature = processes_.runProcess("/usr/sbin/pkgutil", {"--check-signature", path}, 60);
    const std::string teamSuffix = "(" + std::string(kTeamIdentifier) + ")";
    const auto lines = RecoveryProcessRunner::outputLines(signature.output);
    const bool installerSigned = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return contains(line, "Developer ID Installer:") && line.ends_with(teamSuffix);
    });
    if (!installerSigned || signature.exitCode != 0) return false;

    const InspectionFolder inspect(temporaryFolder_ /
                                   (std::string(kInspectFolderPrefix) + shared::Uuid::random().string()));
    if (!inspect.made()) return false;
    return packageContentsMatch(package, inspect.path(), manifest);
}

bool RecoveryPackageTrust::packageContentsMatch(const std::filesystem::path& package,
                                                const std::filesystem::path& inspect,
                                                const RecoveryReleaseManifest& manifest) const {
    const std::filesystem::path expanded = inspect / "expanded";
    const auto expansion =
        processes_.runProcess("/usr/sbin/pkgutil", {"--expand-full", package.string(), expanded.string()}, 120);
    if (expansion.exitCode != 0) return false;

    const auto infoText = readMetadata(expanded / platform::InstallerPackageInfo::kMemberName);
    const auto info = infoText ? platform::InstallerPackageInfo::parse(*infoText) : std::nullopt;
    if (!info || trimmed(info->identifier) != kPackageIdentifier) return false;
    if (trimmed(info->version) != manifest.version + "." + manifest.bundleVersion) return false;

    const std::filesystem::path app = expanded / "Payload" / "Applications" / "Quillmar.app";
    const std::filesystem::path infoPlist = app / "Contents" / "Info.plist";
    if (infoPlistText(infoPlist, "CFBundleIdentifier") != kAppIdentifier) return false;
    if (infoPlistText(infoPlist, "CFBundleShortVersionString") != manifest.version) return false;
    if (infoPlistText(infoPlist, "CFBundleVersion") != manifest.bundleVersion) return false;

    if (!trustedApplication(app, kAppIdentifier)) return false;
    return trustedDaemon(expanded / "Payload" / "usr" / "local" / "quillmar" / "quillmar-node");
}

}  // namespace quillmar::recovery
