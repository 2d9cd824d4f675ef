/*
 * Checks the requested identifiers, hashes the file, signs the claims with the key it holds and
 * writes the record beside the file. The write comes last, so a failure in an earlier step leaves
 * a signature file that already exists as it was.
 */
#include "platform/security/CodeSigner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/security/CodeSignature.h"
#include "platform/security/Sha256.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::platform {

CodeSigner::CodeSigner(SigningKey key) : key_(std::move(key)) {}

FileResult CodeSigner::sign(const std::filesystem::path& file, const SigningRequest& request) const {
    if (!CodeSignature::isValidIdentifier(request.bundleIdentifier)) {
        return FileResult{"invalid bundle identifier \"" + request.bundleIdentifier + "\"", EINVAL};
    }
    if (!CodeSignature::isValidIdentifier(request.teamIdentifier)) {
        return FileResult{"invalid team identifier \"" + request.teamIdentifier + "\"", EINVAL};
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the check on the
    // descriptor then refuses it as not a regular file.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return FileResult{"cannot open " + file.string() + ": " + std::strerror(errno), errno};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return FileResult{"not a regular file: " + file.string(), EINVAL};
    }
    CodeSignature signature;
    signature.bundleIdentifier = request.bundleIdentifier;
    signature.teamIdentifier = request.teamIdentifier;
    signature.hardenedRuntime = request.hardenedRuntime;
    signature.keyId = key_.publicKey().keyId();
    std::string error;
    // The call gets signature.size to fill in along with the digest. Both must be in place before
    // signedMessage() is built, or the signature would cover the wrong values.
    auto digest = Sha256::hexOfDescriptor(fd.get(), &signature.size, &error);
    if (!digest) return FileResult{error + ": " + file.string(), EIO};
    signature.sha256 = *digest;
    auto bytes = key_.sign(signature.signedMessage());
    if (!bytes) return FileResult{"signing failed for " + file.string(), EIO};
    signature.signature = std::move(*bytes);

    FileWriteOptions options;
    options.mode = 0644;
    // The folder exists already, as the file was just opened in it.
    options.createParentDirectories = false;
    return writeFileAtomically(CodeSignature::pathFor(file), signature.toJson(), options);
}

}  // namespace quillmar::platform
