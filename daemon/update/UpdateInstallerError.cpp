/*
 * Builds the update installer's errors and their English messages. Each factory fixes a case and
 * passes its text to the private constructor, which composes the message once through describe()
 * and keeps it for description() and what(). A new case needs an enumerator, a factory and a
 * branch in describe(), or its message comes out empty.
 */
#include "daemon/update/UpdateInstallerError.h"

namespace quillmar::update {
namespace {

// Nine cases append the text they were given, and only the checksum case also uses `actual`. The
// last four have fixed messages and ignore both strings.
std::string describe(UpdateInstallerError::Case errorCase, const std::string& text, const std::string& actual) {
    using Case = UpdateInstallerError::Case;
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // out a case added without a message.
    switch (errorCase) {
        // With an expected digest "aa" and an actual one "bb", the message ends in "expected aa,
        // got bb".
        case Case::checksumMismatch:
            return "update package checksum mismatch: expected " + text + ", got " + actual;
        case Case::spctlRejected:
            return "Gatekeeper rejected update package: " + text;
        case Case::signatureRejected:
            return "update package signature rejected: " + text;
        case Case::invalidPackageMetadata:
            return "update package metadata invalid: " + text;
        case Case::packageIdentityRejected:
            return "update package identity rejected: " + text;
        case Case::manifestVersionMismatch:
            return "update package version does not match manifest: " + text;
        case Case::downgradeRejected:
            return "update package is not newer than the installed app: " + text;
        case Case::recoveryActorUnavailable:
            return "verified update recovery service is unavailable: " + text;
        case Case::installerLaunchFailed:
            return "installer launch failed: " + text;
        case Case::missingPackage:
            return "update package not found";
        case Case::invalidPackagePath:
            return "update package must be a local .pkg file in an allowed staging directory";
        case Case::invalidChecksum:
            return "expected_sha256 must be a 64-character hex digest";
        case Case::installationInProgress:
            return "another update installation or interrupted-update recovery is already in progress";
    }
    // Reached only by a value that matches none of the branches above; the error then has an empty
    // message.
    return {};
}

}  // namespace

UpdateInstallerError::UpdateInstallerError(Case errorCase, std::string text, std::string actual)
    : case_(errorCase), text_(std::move(text)), actual_(std::move(actual)) {
    // Composed from the members, not the parameters, because the parameters have already been
    // moved from.
    description_ = describe(case_, text_, actual_);
}

// The order matters: the expected digest becomes text() and the computed one actual(). Both are
// strings, so swapping them would compile and only the message would be wrong.
UpdateInstallerError UpdateInstallerError::checksumMismatch(std::string expected, std::string actual) {
    return {Case::checksumMismatch, std::move(expected), std::move(actual)};
}
UpdateInstallerError UpdateInstallerError::spctlRejected(std::string text) {
    return {Case::spctlRejected, std::move(text)};
}
UpdateInstallerError UpdateInstallerError::signatureRejected(std::string text) {
    return {Case::signatureRejected, std::move(text)};
}
UpdateInstallerError UpdateInstallerError::invalidPackageMetadata(std::string text) {
    return {Case::invalidPackageMetadata, std::move(text)};
}
UpdateInstallerError UpdateInstallerError::packageIdentityRejected(std::string text) {
    return {Case::packageIdentityRejected, std::move(text)};
}
UpdateInstallerError UpdateInstallerError::manifestVersionMismatch(std::string text) {
    return {Case::manifestVersionMismatch, std::move(text)};
}
UpdateInstallerError UpdateInstallerError::downgradeRejected(std::string text) {
    return {Case::downgradeRejected, std::move(text)};
}
UpdateInstallerError UpdateInstallerError::recoveryActorUnavailable(std::string text) {
    return {Case::recoveryActorUnavailable, std::move(text)};
}
UpdateInstallerError UpdateInstallerError::installerLaunchFailed(std::string text) {
    return {Case::installerLaunchFailed, std::move(text)};
}
// This and the factories after it take no text, since their messages are fixed; text() and
// actual() stay empty.
UpdateInstallerError UpdateInstallerError::missingPackage() {
    return {Case::missingPackage, {}};
}
UpdateInstallerError UpdateInstallerError::invalidPackagePath() {
    return {Case::invalidPackagePath, {}};
}
UpdateInstallerError UpdateInstallerError::invalidChecksum() {
    return {Case::invalidChecksum, {}};
}
UpdateInstallerError UpdateInstallerError::installationInProgress() {
    return {Case::installationInProgress, {}};
}

}  // namespace quillmar::update
