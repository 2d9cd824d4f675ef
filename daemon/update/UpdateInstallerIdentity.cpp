/*
 * Establishes which release a daemon program, a recovery app or the installer receipt stands for.
 * A daemon is trusted first, then run with a switch that prints its identity, and the printed
 * words are parsed strictly. trustedRemainingRelease goes further and requires the recovery app
 * and the daemon to name the same version and build. Except for a few parsing helpers, a doubtful
 * result is answered as nothing, so callers see one kind of failure.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "daemon/update/UpdateInstaller.h"
#include "platform/plist/PropertyList.h"

namespace quillmar::update {
namespace {

// One or more (at least `minimumPieces`) "."-separated runs of decimal digits.
bool isDottedNumber(std::string_view text, std::size_t minimumPieces) {
    // Empty pieces are refused, so "1.4" counts two pieces while "1.", ".4" and "1..4" all fail.
    std::size_t pieces = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('.', start);
        std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        ++pieces;
        if (end == std::string_view::npos) return pieces >= minimumPieces;
        start = end + 1;
    }
}

// Accepts one leading plus sign, so "+3" gives 3; "0", "-3", "3a" and a number too large for 64
// bits give nothing.
std::optional<std::int64_t> positiveInteger(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<UpdateInstaller::DaemonReleaseIdentity> UpdateInstaller::parseReleaseIdentity(std::string_view output) {
    std::map<std::string, std::string, std::less<>> values;
    std::size_t i = 0;
    while (i < output.size()) {
        while (i < output.size() && std::isspace(static_cast<unsigned char>(output[i]))) ++i;
        std::size_t start = i;
        while (i < output.size() && !std::isspace(static_cast<unsigned char>(output[i]))) ++i;
        std::string_view word = output.substr(start, i - start);
        std::size_t equals = word.find('=');
        if (word.empty() || equals == std::string_view::npos || equals == 0 || equals + 1 == word.size()) continue;
        // A genuine program names each key once; an answer that repeats one is not well formed.
        if (!values.emplace(std::string(word.substr(0, equals)), std::string(word.substr(equals + 1))).second)
            return std::nullopt;
    }
    auto protocol = values.find("protocol");
    auto version = values.find("version");
    auto build = values.find("build");
    if (protocol == values.end() || version == values.end() || build == values.end()) return std::nullopt;
    auto number = positiveInteger(protocol->second);
    // A version needs at least two numeric pieces, a build only one: "1.4" with "87" passes, "1"
    // with "87" does not.
    if (!number || !isDottedNumber(version->second, 2) || !isDottedNumber(build->second, 1)) return std::nullopt;
    return DaemonReleaseIdentity{*number, version->second, build->second};
}

std::optional<UpdateInstaller::DaemonReleaseIdentity> UpdateInstaller::trustedDaemonReleaseIdentity(
    const std::filesystem::path& program) const {
    // This check must stay ahead of the run below, because asking for the identity means executing
    // the program.
    if (!trustedTool(program)) return std::nullopt;
    try {
        auto probe = runProgramAt(program, {"--update-recovery-identity"}, std::nullopt, 10);
        if (probe.exitCode != 0) return std::nullopt;
        return parseReleaseIdentity(probe.standardOutput);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<UpdateInstaller::PriorRelease> UpdateInstaller::trustedRemainingRelease(
    const std::filesystem::path& recoveryApp, const std::filesystem::path& daemonProgram) const {
    struct stat info {};
    // The app must be a real directory, not a link to one, owned by the privileged user and not
    // writable by group or others. Mode 0755 masked with 022 leaves 0 and passes; 0775 leaves 020
    // and is refused.
    if (::lstat(recoveryApp.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != environment_.privilegedUID || (info.st_mode & 022) != 0)
        return std::nullopt;
    try {
        AppVersion recovery = trustedAppVersion(recoveryApp, kRecoveryAppBundleIdentifier);
        auto identity = trustedDaemonReleaseIdentity(daemonProgram);
        // App and daemon must agree on both fields, since a mixed pair is not one release that
        // could be described by a single record.
        if (!identity || identity->version != recovery.version || identity->bundleVersion != recovery.bundleVersion)
            return std::nullopt;
        return PriorRelease{recovery.version, recovery.bundleVersion, sha256(daemonProgram),
                            identity->recoveryProtocol};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> UpdateInstaller::receiptVersion() const {
    try {
        auto query =
            runAllowingFailure("/usr/sbin/pkgutil", {"--pkg-info-plist", std::string(kInstallerPackageIdentifier)},
                               std::nullopt, kToolTimeoutSeconds);
        // A failed query, output that is not a dictionary and a version that is not a string all
        // mean that no receipt version is known.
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

}  // namespace quillmar::update
