/*
 * Establishes which release an app bundle, a daemon program or a package receipt belongs to. For
 * bundles, the version comes from Info.plist and is handed out by the trusted variants only after
 * the signature names the expected identifier and team. For the daemon program, the file is
 * checked and then run with a probe argument, and its "key=value" answer is parsed.
 * trustedRemainingRelease joins both paths and demands that they agree. Bundle checks and hashing
 * throw, while the daemon and receipt queries turn failures into an absent value or false.
 */
#include "daemon/update/UpdateReleaseIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateIdentifiers.h"
#include "daemon/update/UpdateInstallerError.h"
#include "platform/plist/PropertyList.h"
#include "platform/security/Sha256.h"
#include "platform/security/UniqueFd.h"
#include "shared/Update/UpdateTrustPolicy.h"

namespace quillmar::update {
namespace {

// Accepts "2" and "+2" as 2; gives nothing for "", "0", "-1", "++2" or a number too large for 64
// bits.
std::optional<std::int64_t> positiveInteger(std::string_view text) {
    // std::from_chars does not accept a leading plus sign, so one is taken off here.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

using IdentityWords = std::map<std::string, std::string, std::less<>>;

// Whether a word with an empty key or value counts ("version=" is such a word).
enum class EmptyKeyOrValue { skip, keep };

// The "key=value" words of the identity probe's answer, apart by white space; words without
// "=" are passed over. A genuine program names each key once: an answer that repeats one is
// not well formed.
std::optional<IdentityWords> identityWords(std::string_view output, EmptyKeyOrValue emptyKeyOrValue) {
    // "protocol=2 ready version=1.0" yields two entries, as "ready" has no "=". The split is at
    // the first "=", so "a=b=c" maps "a" to "b=c".
    IdentityWords words;
    std::size_t i = 0;
    while (i < output.size()) {
        while (i < output.size() && std::isspace(static_cast<unsigned char>(output[i]))) ++i;
        const std::size_t start = i;
        while (i < output.size() && !std::isspace(static_cast<unsigned char>(output[i]))) ++i;
        std::string_view word = output.substr(start, i - start);
        const std::size_t equals = word.find('=');
        // The word is empty when the output ends in white space, such as the usual final newline.
        if (word.empty() || equals == std::string_view::npos) continue;
        // Skipped before the duplicate test, so the mode matters for "version= version=1.0": skip
        // yields 1.0, while keep sees the key twice and rejects the whole answer.
        if (emptyKeyOrValue == EmptyKeyOrValue::skip && (equals == 0 || equals + 1 == word.size())) continue;
        // emplace leaves an existing key alone and reports false, which is how a repeat is
        // noticed, even one with the same value.
        if (!words.emplace(std::string(word.substr(0, equals)), std::string(word.substr(equals + 1))).second)
            return std::nullopt;
    }
    return words;
}

// An absent key counts as a mismatch, not as an empty value.
bool fieldIs(const IdentityWords& fields, std::string_view key, std::string_view value) {
    auto it = fields.find(key);
    return it != fields.end() && it->second == value;
}

}  // namespace

UpdateReleaseIdentity::UpdateReleaseIdentity(const UpdateEnvironment& environment, const UpdateLocations& locations,
                                             const shared::SignedCode& signedCode, const UpdateToolRunner& tools)
    : environment_(environment), locations_(locations), signedCode_(signedCode), tools_(tools) {}

// Every path must throw, as [[noreturn]] promises. The cases that break, including none, reach the
// metadata error at the end.
void UpdateReleaseIdentity::throwAppInfoFailure(shared::AppBundleInfo::Failure failure, int errorNumber,
                                                const std::string& infoPlist) {
    using Failure = shared::AppBundleInfo::Failure;
    switch (failure) {
        case Failure::none:
            break;
        case Failure::missing:
            throw UpdateFileError::file(UpdateFileError::noSuchFile, "no such file: " + infoPlist);
        case Failure::unreadable:
            throw UpdateFileError::file(UpdateFileError::readUnknown,
                                        "cannot read " + infoPlist + ": " + std::strerror(errorNumber));
        case Failure::notPropertyList:
            throw UpdateFileError::file(UpdateFileError::readCorruptFile, "not a property list: " + infoPlist);
        case Failure::fieldsMissing:
            break;
    }
    throw UpdateInstallerError::invalidPackageMetadata("app Info.plist fields missing");
}

AppInfo UpdateReleaseIdentity::appInfo(const std::filesystem::path& app) {
    auto reading = shared::AppBundleInfo::read(app);
    // The call never returns, so reading.info is known to hold a value on the next line.
    if (!reading.info) throwAppInfoFailure(reading.failure, reading.errorNumber, reading.file.string());
    return AppInfo{reading.info->identifier, reading.info->version, reading.info->bundleVersion};
}

// Stricter than appInfo, which passes empty fields on to its caller.
AppVersion UpdateReleaseIdentity::appVersion(const std::filesystem::path& app) {
    AppInfo info = appInfo(app);
    if (info.version.empty() || info.bundleVersion.empty())
        throw UpdateInstallerError::invalidPackageMetadata("app version fields missing");
    return AppVersion{info.version, info.bundleVersion};
}

// The checks run from the bundle's claim to its proof: the Info.plist identifier, a valid
// signature, then the identifier and team named in that signature. The version read at the start
// is returned only when all three pass. identityFailure words the last error alone, which is the
// only way the two public callers differ in reporting.
AppVersion UpdateReleaseIdentity::trustedBundleVersion(const std::filesystem::path& app,
                                                       std::string_view bundleIdentifier,
                                                       std::string_view identityFailure) const {
    AppInfo info = appInfo(app);
    if (info.bundleID != bundleIdentifier)
        throw UpdateInstallerError::packageIdentityRejected("installed app bundle identifier invalid");
    shared::SignedCode::Verdict signature = signedCode_.verifyBundle(app);
    if (!signature.valid) throw UpdateInstallerError::packageIdentityRejected("installed app signature invalid");
    // signature.identity is dereferenced here, so this must stay behind the validity test above.
    if (!shared::SignedCode::names(*signature.identity, bundleIdentifier, UpdateIdentifiers::kTeamIdentifier))
        throw UpdateInstallerError::packageIdentityRejected(std::string(identityFailure));
    return AppVersion{info.version, info.bundleVersion};
}

AppVersion UpdateReleaseIdentity::trustedInstalledAppVersion() const {
    return trustedBundleVersion(locations_.installedAppURL, UpdateIdentifiers::kAppBundleIdentifier,
                                "installed app identity or hardened runtime invalid");
}

AppVersion UpdateReleaseIdentity::trustedAppVersion(const std::filesystem::path& app,
                                                    std::string_view bundleIdentifier) const {
    return trustedBundleVersion(app, bundleIdentifier, "installed app identity invalid");
}

std::string UpdateReleaseIdentity::sha256(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; O_CLOEXEC keeps
    // the descriptor out of programs started later.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) throw UpdateFileError::file(UpdateFileError::noSuchFile, "no such file: " + file.string());
        throw UpdateFileError::posix(errno, "failed to open " + file.string());
    }
    std::string error;
    auto digest = platform::Sha256::hexOfDescriptor(fd.get(), nullptr, &error);
    if (!digest) throw UpdateFileError::file(UpdateFileError::readUnknown, error + ": " + file.string());
    return *digest;
}

bool UpdateReleaseIdentity::trustedTool(const std::filesystem::path& file) const {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link fails the regular-file test below even if
    // its target would pass.
    if (::lstat(file.c_str(), &info) != 0) return false;
    // The mask 022 covers the write bits of group and others: 0755 & 022 is 0 and passes, 0775 &
    // 022 is 020 and fails.
    auto safe = [&](uid_t owner, mode_t mode) { return owner == environment_.privilegedUID && (mode & 022) == 0; };
    if (!S_ISREG(info.st_mode) || !safe(info.st_uid, info.st_mode)) return false;
    // Owner and mode again from the descriptor that was verified, so a file swapped in after
    // the look above is not the one vouched for.
    platform::SignatureCheck check = signedCode_.verifyProgram(file);
    // A check that could not report owner or mode is refused too; the optionals are dereferenced
    // only after they are known to be set.
    if (!check.valid() || !check.fileOwner || !check.fileMode || !safe(*check.fileOwner, *check.fileMode)) return false;
    return shared::SignedCode::names(*check.identity, UpdateIdentifiers::kDaemonIdentifier,
                                     UpdateIdentifiers::kTeamIdentifier);
}

std::optional<DaemonReleaseIdentity> UpdateReleaseIdentity::parseReleaseIdentity(std::string_view output) {
    auto words = identityWords(output, EmptyKeyOrValue::skip);
    if (!words) return std::nullopt;
    const IdentityWords& values = *words;
    auto protocol = values.find("protocol");
    auto version = values.find("version");
    auto build = values.find("build");
    if (protocol == values.end() || version == values.end() || build == values.end()) return std::nullopt;
    auto number = positiveInteger(protocol->second);
    if (!number || !shared::UpdateTrustPolicy::isDottedNumber(version->second, 2) ||
        !shared::UpdateTrustPolicy::isDottedNumber(build->second, 1))
        return std::nullopt;
    return DaemonReleaseIdentity{*number, version->second, build->second};
}

std::optional<DaemonReleaseIdentity> UpdateReleaseIdentity::trustedDaemonReleaseIdentity(
    const std::filesystem::path& program) const {
    // Must come before the probe: the program is run only once its owner, mode and signature have
    // passed.
    if (!trustedTool(program)) return std::nullopt;
    try {
        auto probe = tools_.runProgramAt(program, {"--update-recovery-identity"}, std::nullopt, 10);
        if (probe.exitCode != 0) return std::nullopt;
        return parseReleaseIdentity(probe.standardOutput);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Gives a release only when the app and the daemon program name the same version and build, so a
// half-replaced pair, say an app at 1.2.0 beside a daemon at 1.3.0, counts as none. The hash and
// the protocol number are the daemon program's, as the app supplies only the version to compare.
std::optional<PriorRelease> UpdateReleaseIdentity::trustedRemainingRelease(
    const std::filesystem::path& recoveryApp, const std::filesystem::path& daemonProgram) const {
    struct stat info {};
    // As lstat does not follow links, a symbolic link to a folder is turned down here.
    if (::lstat(recoveryApp.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != environment_.privilegedUID || (info.st_mode & 022) != 0)
        return std::nullopt;
    try {
        AppVersion recovery = trustedAppVersion(recoveryApp, UpdateIdentifiers::kRecoveryAppBundleIdentifier);
        auto identity = trustedDaemonReleaseIdentity(daemonProgram);
        if (!identity || identity->version != recovery.version || identity->bundleVersion != recovery.bundleVersion)
            return std::nullopt;
        // sha256 throws when the program can no longer be read; the catch below turns that into no
        // release.
        return PriorRelease{recovery.version, recovery.bundleVersion, sha256(daemonProgram),
                            identity->recoveryProtocol};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> UpdateReleaseIdentity::receiptVersion() const {
    try {
        auto query = tools_.runAllowingFailure(
            "/usr/sbin/pkgutil", {"--pkg-info-plist", std::string(UpdateIdentifiers::kInstallerPackageIdentifier)},
            std::nullopt, UpdateToolRunner::kToolTimeoutSeconds);
        // pkgutil exits with a failure status when the package has no receipt, an ordinary case
        // that is reported as absent.
        if (query.exitCode != 0) return std::nullopt;
        auto plist = platform::PropertyList::parse(query.standardOutput);
        if (!plist || !plist->is_object()) return std::nullopt;
        auto version = plist->find("pkg-version");
        if (version == plist->end() || !version->is_string()) return std::nullopt;
        return version->get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// daemonReleaseIdentityMatches holds both the release it is asked about and the probe's answer
// against these values, so changing one changes which installed daemon counts as a match.
DaemonReleaseIdentity UpdateReleaseIdentity::ownReleaseIdentity() {
    return DaemonReleaseIdentity{2, "0.0.1", "20260923.1"};
}

bool UpdateReleaseIdentity::daemonReleaseIdentityMatches(const AppVersion& release) const {
    const DaemonReleaseIdentity own = ownReleaseIdentity();
    // Settled before the probe, so no process is started for a release that cannot match.
    if (release.version != own.version || release.bundleVersion != own.bundleVersion) return false;
    try {
        auto probe =
            tools_.runProgramAt(locations_.canonicalDaemonURL, {"--update-recovery-identity"}, std::nullopt, 10);
        if (probe.exitCode != 0) return false;
        // Empty values are kept so that they take part in the duplicate test: "version=
        // version=0.0.1" is refused here, though parseReleaseIdentity would accept that pair.
        auto fields = identityWords(probe.standardOutput, EmptyKeyOrValue::keep);
        // The protocol is compared as text, so with protocol 2 only "2" matches; "+2" or "02",
        // which parseReleaseIdentity reads as 2, does not.
        return fields && fieldIs(*fields, "protocol", std::to_string(own.recoveryProtocol)) &&
               fieldIs(*fields, "version", release.version) && fieldIs(*fields, "build", release.bundleVersion);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quillmar::update
