#pragma once

#include <sys/types.h>

#include <filesystem>

#include "platform/security/PeerIdentity.h"
#include "platform/security/ProcessInspector.h"
#include "platform/security/SignatureCheck.h"

namespace quillmar::platform {

// Answers "is this signed by the publisher, and as what?" for files, processes and socket
// peers. The publisher key is read at every check, so a key installed or replaced while the
// daemon runs takes effect at once.
class SignatureVerifier {
public:
    // The Mac path the publisher key is installed at (a build setting), resolved through the
    // host root.
    static std::filesystem::path defaultPublicKeyPath();
    // That Mac path itself, for a program that resolves it below a host root of its own.
    static const char* publicKeyMacPath();

    explicit SignatureVerifier(std::filesystem::path publicKeyPath = defaultPublicKeyPath());

    const std::filesystem::path& publicKeyPath() const { return publicKeyPath_; }

    // Opens the file once (a link at its last component is refused) and checks it against
    // "<path>.qmsig".
    SignatureCheck verifyFile(const std::filesystem::path& path) const;

    // Checks an open descriptor's content against the given signature file.
    SignatureCheck verifyDescriptor(int fd, const std::filesystem::path& signaturePath) const;

    // The executable a peer was identified with, from the descriptor opened at that time.
    SignatureCheck verifyPeer(const PeerIdentity& peer) const;

    // A process known only by its pid; refused when the pid changes hands during the check.
    SignatureCheck verifyProcess(pid_t pid, const ProcessInspector& inspector = ProcessInspector()) const;

    SignatureCheck verifyExecutable(const ProcessExecutable& executable) const;

private:
    std::filesystem::path publicKeyPath_;
};

}  // namespace quillmar::platform
