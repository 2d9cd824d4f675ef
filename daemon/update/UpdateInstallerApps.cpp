/*
 * Reads an app bundle's identifier, version and build from its Contents/Info.plist, and vouches
 * for an installed app's version only once its code signature backs the identifier. appInfo does
 * the reading and throws when the file cannot be read or parsed or a field is missing; appVersion
 * adds a check for empty strings. The two trusted lookups share trustedBundleVersion and differ in
 * the app, the identifier and the text of the last refusal.
 */
#include <cstring>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateInstaller.h"
#include "daemon/update/UpdateInstallerError.h"
#include "platform/plist/PropertyList.h"

namespace quillmar::update {
namespace {

constexpr std::size_t kMaxInfoPlistBytes = 4 * 1024 * 1024;

}  // namespace

UpdateInstaller::AppInfo UpdateInstaller::appInfo(const std::filesystem::path& app) {
    const std::filesystem::path plistPath = app / "Contents" / "Info.plist";
    auto read = UpdateFiles::read(plistPath, kMaxInfoPlistBytes);
    // An absent file and a failed read get different error codes, so a caller can tell them apart;
    // the second also carries the system's error text.
    if (!read.data) {
        if (read.missing)
            throw UpdateFileError::file(UpdateFileError::noSuchFile, "no such file: " + plistPath.string());
        throw UpdateFileError::file(UpdateFileError::readUnknown,
                                    "cannot read " + plistPath.string() + ": " + std::strerror(read.errorNumber));
    }
    auto plist = platform::PropertyList::parse(*read.data);
    if (!plist)
        throw UpdateFileError::file(UpdateFileError::readCorruptFile, "not a property list: " + plistPath.string());
    // A root that is not a dictionary, an absent key and a value of another type all answer
    // nothing and so end in the same metadata error below. An empty string still passes.
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (!plist->is_object()) return std::nullopt;
        auto it = plist->find(key);
        if (it == plist->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto bundleID = text("CFBundleIdentifier");
    auto version = text("CFBundleShortVersionString");
    auto build = text("CFBundleVersion");
    if (!bundleID || !version || !build)
        throw UpdateInstallerError::invalidPackageMetadata("app Info.plist fields missing");
    return AppInfo{*bundleID, *version, *build};
}

UpdateInstaller::AppVersion UpdateInstaller::appVersion(const std::filesystem::path& app) {
    AppInfo info = appInfo(app);
    if (info.version.empty() || info.bundleVersion.empty())
        throw UpdateInstallerError::invalidPackageMetadata("app version fields missing");
    return AppVersion{info.version, info.bundleVersion};
}

UpdateInstaller::AppVersion UpdateInstaller::trustedBundleVersion(const std::filesystem::path& app,
                                                                  std::string_view bundleIdentifier,
                                                                  std::string_view identityFailure) const {
    AppInfo info = appInfo(app);
    // The plist's identifier is only the bundle's own claim. Comparing it first spares a signature
    // check on the wrong app, but a match alone proves nothing.
    if (info.bundleID != bundleIdentifier)
        throw UpdateInstallerError::packageIdentityRejected("installed app bundle identifier invalid");
    SignedCode::Verdict signature = signedCode_.verifyBundle(app);
    if (!signature.valid) throw UpdateInstallerError::packageIdentityRejected("installed app signature invalid");
    // The signature's identity is read only after the verdict is valid, and must name both the
    // expected identifier and the team.
    if (!SignedCode::names(*signature.identity, bundleIdentifier, kTeamIdentifier))
        throw UpdateInstallerError::packageIdentityRejected(std::string(identityFailure));
    return AppVersion{info.version, info.bundleVersion};
}

UpdateInstaller::AppVersion UpdateInstaller::trustedInstalledAppVersion() const {
    return trustedBundleVersion(locations_.installedAppURL, kAppBundleIdentifier,
                                "installed app identity or hardened runtime invalid");
}

UpdateInstaller::AppVersion UpdateInstaller::trustedAppVersion(const std::filesystem::path& app,
                                                               std::string_view bundleIdentifier) const {
    return trustedBundleVersion(app, bundleIdentifier, "installed app identity invalid");
}

}  // namespace quillmar::update
