/*
 * Defines the exception that the installer's checks throw, carrying a case for code to branch on
 * and a ready message for people to read. Errors are made only through the named factories, which
 * give each case the strings it needs. The message is composed at construction, so reading it
 * later does no work.
 */
#pragma once

#include <exception>
#include <string>

namespace quillmar::update {

// The update installer's refusals, each with the English text that reaches the app as the
// "message" of a socket error reply.
class UpdateInstallerError : public std::exception {
public:
    // The message for each case is chosen in describe(), so a new enumerator needs a branch there
    // too.
    enum class Case {
        checksumMismatch,
        spctlRejected,
        signatureRejected,
        invalidPackageMetadata,
        packageIdentityRejected,
        manifestVersionMismatch,
        downgradeRejected,
        recoveryActorUnavailable,
        installerLaunchFailed,
        missingPackage,
        invalidPackagePath,
        invalidChecksum,
        installationInProgress,
    };

    static UpdateInstallerError checksumMismatch(std::string expected, std::string actual);
    static UpdateInstallerError spctlRejected(std::string text);
    static UpdateInstallerError signatureRejected(std::string text);
    static UpdateInstallerError invalidPackageMetadata(std::string text);
    static UpdateInstallerError packageIdentityRejected(std::string text);
    static UpdateInstallerError manifestVersionMismatch(std::string text);
    static UpdateInstallerError downgradeRejected(std::string text);
    static UpdateInstallerError recoveryActorUnavailable(std::string text);
    static UpdateInstallerError installerLaunchFailed(std::string text);
    static UpdateInstallerError missingPackage();
    static UpdateInstallerError invalidPackagePath();
    static UpdateInstallerError invalidChecksum();
    static UpdateInstallerError installationInProgress();

    Case errorCase() const { return case_; }
    // The payload text (for checksumMismatch: the expected digest).
    const std::string& text() const { return text_; }
    const std::string& actual() const { return actual_; }  // checksumMismatch only
    const std::string& description() const { return description_; }
    // The pointer refers to this object's own string, so it is valid only while the exception
    // lives; copy the text to keep it longer.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    // Private, so that a case cannot be paired with the wrong strings from outside.
    UpdateInstallerError(Case errorCase, std::string text, std::string actual = {});

    Case case_;
    std::string text_;
    std::string actual_;
    std::string description_;
};

}  // namespace quillmar::update
