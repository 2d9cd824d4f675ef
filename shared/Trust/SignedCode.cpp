/*
 * Checks signatures of a single program or a whole bundle against the public key at the stored
 * path. The bundle check walks the folder tree, verifies each regular file other than signature
 * files, and requires one identity throughout. It stops at the first refusal, whose reason goes
 * into the verdict's detail. A good verdict shows that the files agree with one another, and
 * names() tells whether that identity is a particular one.
 */
#include "shared/Trust/SignedCode.h"

#include <sys/stat.h>

#include "platform/security/CodeSignature.h"
#include "platform/security/SignatureVerifier.h"

namespace quillmar::shared {
namespace {

SignedCode::Verdict refused(std::string detail) {
    return SignedCode::Verdict{false, std::nullopt, std::move(detail)};
}

// These three fields alone decide whether two files belong together.
bool sameIdentity(const platform::CodeIdentity& a, const platform::CodeIdentity& b) {
    return a.bundleIdentifier == b.bundleIdentifier && a.teamIdentifier == b.teamIdentifier &&
           a.hardenedRuntime == b.hardenedRuntime;
}

}  // namespace

SignedCode::SignedCode(std::filesystem::path publicKeyPath) : publicKeyPath_(std::move(publicKeyPath)) {}

platform::SignatureCheck SignedCode::verifyProgram(const std::filesystem::path& program) const {
    return platform::SignatureVerifier(publicKeyPath_).verifyFile(program);
}

bool SignedCode::names(const platform::CodeIdentity& identity, std::string_view identifier, std::string_view team) {
    // An identity without the hardened runtime never matches, even when both names do.
    return identity.bundleIdentifier == identifier && identity.teamIdentifier == team && identity.hardenedRuntime;
}

SignedCode::Verdict SignedCode::verifyBundle(const std::filesystem::path& bundle) const {
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a bundle is refused too.
    if (::lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return refused("not a bundle folder");
    const platform::SignatureVerifier verifier(publicKeyPath_);
    const std::filesystem::path infoPlist = bundle / "Contents" / "Info.plist";
    const std::filesystem::path programs = bundle / "Contents" / "MacOS";
    bool sawInfoPlist = false;
    bool sawProgram = false;
    std::optional<platform::CodeIdentity> identity;

    std::error_code error;
    std::filesystem::recursive_directory_iterator it(bundle, error), end;
    for (; !error && it != end; it.increment(error)) {
        const std::filesystem::path& item = it->path();
        if (::lstat(item.c_str(), &info) != 0) return refused("cannot read " + item.string());
        if (S_ISDIR(info.st_mode)) continue;
        // Refuses symbolic links, sockets and devices anywhere in the tree, as only a regular
        // file's content can be verified here.
        if (!S_ISREG(info.st_mode)) return refused("not a file or folder: " + item.string());
        if (item.extension() == platform::CodeSignature::kFileSuffix) continue;
        platform::SignatureCheck check = verifier.verifyFile(item);
        if (!check.valid()) return refused(item.string() + ": " + std::string(platform::describe(check.status)));
        if (identity && !sameIdentity(*identity, *check.identity))
            return refused(item.string() + " is signed as another identity");
        // The first verified file sets the identity for the rest. Walk order is unspecified, but
        // any mismatch refuses the bundle, so the order affects only which file is named.
        if (!identity) identity = check.identity;
        sawInfoPlist = sawInfoPlist || item == infoPlist;
        // Only a file directly in Contents/MacOS counts; one in a subfolder is verified but does
        // not meet this requirement.
        sawProgram = sawProgram || item.parent_path() == programs;
    }
    // Comes before the two presence checks because a failed listing also ends the loop, and a
    // partly walked bundle must not pass or be reported as lacking a part.
    if (error) return refused("cannot list " + bundle.string() + ": " + error.message());
    if (!sawInfoPlist) return refused("bundle has no Contents/Info.plist");
    if (!sawProgram) return refused("bundle has no program in Contents/MacOS");
    return Verdict{true, identity, {}};
}

}  // namespace quillmar::shared
