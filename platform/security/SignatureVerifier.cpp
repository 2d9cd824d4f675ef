/*
 * Decides whether a file or a running process's executable carries a genuine signature of the
 * publisher. The entry points differ in how they get a descriptor and the signature's path;
 * verifyDescriptor then does the whole check. It goes from the signature file to its parsed
 * record, the publisher key, the record's signature, the size and at last the content hash, and
 * the first step that fails sets the status. Owner, mode and content come from the same
 * descriptor, so they describe one file.
 */
#include "platform/security/SignatureVerifier.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/core/AtomicFile.h"
#include "platform/core/HostRoot.h"
#include "platform/security/CodeSignature.h"
#include "platform/security/PublisherKey.h"
#include "platform/security/Sha256.h"
#include "platform/security/UniqueFd.h"

#ifndef QUILLMAR_PUBLISHER_PUBLIC_KEY
// A build may define another path; this one applies only when none was given.
#define QUILLMAR_PUBLISHER_PUBLIC_KEY "/usr/local/quillmar/trust/publisher.pub"
#endif

namespace quillmar::platform {
namespace {

// Bounds what is read into memory from a file that another account may have put there.
constexpr std::size_t kMaxSignatureFileBytes = 64 * 1024;

// Text is set when the file was read; otherwise error says why not, and missing marks the one case
// in which no such file exists.
struct SignatureFile {
    std::optional<std::string> text;
    bool missing = false;
    std::string error;
};

// Non-blocking open: a signature path lies beside an executable that may sit in a folder
// its owner controls, and a FIFO planted there must not stall the daemon.
SignatureFile readSignatureFile(const std::filesystem::path& path) {
    SignatureFile result;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        // Only an absent file counts as unsigned; a failure such as denied permission is reported
        // through error and ends as signatureMalformed.
        result.missing = errno == ENOENT;
        result.error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return result;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::size_t>(info.st_size) > kMaxSignatureFileBytes) {
        result.error = "not a signature file: " + path.string();
        return result;
    }
    result.text = readDescriptor(fd.get(), static_cast<std::size_t>(info.st_size));
    return result;
}

// Takes the check by value and changes only status, identity and detail, so an owner and mode
// recorded earlier still reach the caller. Clearing the identity keeps it absent for each failure.
SignatureCheck failed(SignatureCheck check, SignatureStatus status, std::string detail) {
    check.status = status;
    check.identity.reset();
    check.detail = std::move(detail);
    return check;
}

}  // namespace

const char* SignatureVerifier::publicKeyMacPath() {
    return QUILLMAR_PUBLISHER_PUBLIC_KEY;
}

std::filesystem::path SignatureVerifier::defaultPublicKeyPath() {
    return hostPath(QUILLMAR_PUBLISHER_PUBLIC_KEY);
}

SignatureVerifier::SignatureVerifier(std::filesystem::path publicKeyPath) : publicKeyPath_(std::move(publicKeyPath)) {}

SignatureCheck SignatureVerifier::verifyFile(const std::filesystem::path& path) const {
    // Non-blocking so that a FIFO planted at the path cannot stall the caller.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // A symbolic link as the last component also ends up here, because O_NOFOLLOW makes the open
    // fail.
    if (!fd) {
        SignatureCheck check;
        check.path = path;
        return failed(std::move(check), SignatureStatus::fileUnavailable,
                      "cannot open " + path.string() + ": " + std::strerror(errno));
    }
    SignatureCheck check = verifyDescriptor(fd.get(), CodeSignature::pathFor(path));
    check.path = path;
    return check;
}

SignatureCheck SignatureVerifier::verifyPeer(const PeerIdentity& peer) const {
    if (!peer.executable()) {
        SignatureCheck check;
        return failed(std::move(check), SignatureStatus::executableUnavailable, peer.detail());
    }
    return verifyExecutable(*peer.executable());
}

SignatureCheck SignatureVerifier::verifyProcess(pid_t pid, const ProcessInspector& inspector) const {
    ProcessLookup lookup = inspector.openExecutable(pid);
    // The lookup's own status is folded into one result: whether the process is gone, changed or
    // unreadable can be told only from the detail.
    if (!lookup.executable) return failed(SignatureCheck{}, SignatureStatus::executableUnavailable, lookup.detail);
    return verifyExecutable(*lookup.executable);
}

SignatureCheck SignatureVerifier::verifyExecutable(const ProcessExecutable& executable) const {
    // A lookup that only described the executable has a null descriptor and is refused here, since
    // the path is no substitute for the file that is running.
    if (!executable.descriptor || !*executable.descriptor) {
        return failed(SignatureCheck{}, SignatureStatus::executableUnavailable, "no executable descriptor");
    }
    // The path serves only to find the signature file and to label the result; the bytes that get
    // hashed come from the descriptor.
    SignatureCheck check = verifyDescriptor(executable.descriptor->get(), CodeSignature::pathFor(executable.path));
    check.path = executable.path;
    return check;
}

SignatureCheck SignatureVerifier::verifyDescriptor(int fd, const std::filesystem::path& signaturePath) const {
    SignatureCheck check;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return failed(std::move(check), SignatureStatus::fileUnavailable, "not a regular file");
    }
    check.fileOwner = info.st_uid;
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100755
    // becomes 0755.
    check.fileMode = info.st_mode & 07777;

    SignatureFile file = readSignatureFile(signaturePath);
    if (file.missing) {
        return failed(std::move(check), SignatureStatus::signatureMissing,
                      "no signature file " + signaturePath.string());
    }
    if (!file.text) return failed(std::move(check), SignatureStatus::signatureMalformed, file.error);
    std::string reason;
    auto signature = CodeSignature::parse(*file.text, &reason);
    if (!signature) {
        return failed(std::move(check), SignatureStatus::signatureMalformed, reason + ": " + signaturePath.string());
    }

    // Loaded anew for each check, so a replaced key file takes effect without building a new
    // verifier.
    auto key = PublisherKey::load(publicKeyPath_, &reason);
    if (!key) return failed(std::move(check), SignatureStatus::publicKeyUnavailable, reason);
    // Compared before the signature is tried, so a record made with a foreign key is told apart
    // from an altered one.
    if (signature->keyId != key->keyId()) {
        return failed(std::move(check), SignatureStatus::unknownKey, "signed with key " + signature->keyId);
    }
    if (!key->verify(signature->signedMessage(), signature->signature)) {
        return failed(std::move(check), SignatureStatus::badSignature,
                      "signature check failed for " + signaturePath.string());
    }
    // Only now, with the record proven genuine, is its size worth comparing and the file
    // worth hashing.
    if (static_cast<std::uint64_t>(info.st_size) != signature->size) {
        return failed(
            std::move(check), SignatureStatus::sizeMismatch,
            "file has " + std::to_string(info.st_size) + " bytes, signed were " + std::to_string(signature->size));
    }
    // Counts the bytes actually hashed, as the file may change length after fstat. If 1000 bytes
    // were signed and seen there but 1200 are hashed, the test below reports digestMismatch.
    std::uint64_t hashed = 0;
    auto digest = Sha256::hexOfDescriptor(fd, &hashed, &reason);
    if (!digest) return failed(std::move(check), SignatureStatus::fileUnavailable, reason);
    if (hashed != signature->size || *digest != signature->sha256) {
        return failed(std::move(check), SignatureStatus::digestMismatch,
                      "file digest " + *digest + " differs from the signed one");
    }
    // Reached only after each test has passed; the identity is copied from the record whose
    // signature was verified.
    check.status = SignatureStatus::valid;
    check.identity = CodeIdentity{signature->bundleIdentifier, signature->teamIdentifier, signature->sha256,
                                  signature->size, signature->hardenedRuntime};
    return check;
}

}  // namespace quillmar::platform
