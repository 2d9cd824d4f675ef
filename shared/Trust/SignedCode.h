#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/security/SignatureCheck.h"

namespace quillmar::shared {

// The installer's code-signature questions ("codesign --verify", "codesign -dv"), answered
// from the detached signatures of the Trust layer, never from a digest alone.
//
// A single program is signed when its "<file>.qmsig" verifies. An app bundle is signed
// (deeply and strictly) when it holds "Contents/Info.plist" and at least one program in
// "Contents/MacOS", every regular file in it is sealed by its own "<file>.qmsig", all those
// signatures name one identity (identifier, team, hardened runtime), and it holds nothing
// else: no links, no special files.
class SignedCode {
public:
    struct Verdict {
        bool valid = false;
        std::optional<platform::CodeIdentity> identity;  // present when valid
        std::string detail;                              // why not, for logs
    };

    explicit SignedCode(std::filesystem::path publicKeyPath);

    // The file is opened once, without following a link at its last component; the check's
    // owner and mode come from that same descriptor.
    platform::SignatureCheck verifyProgram(const std::filesystem::path& program) const;

    Verdict verifyBundle(const std::filesystem::path& bundle) const;

    // True when the identity names exactly this identifier and team and the hardened runtime.
    static bool names(const platform::CodeIdentity& identity, std::string_view identifier, std::string_view team);

private:
    std::filesystem::path publicKeyPath_;
};

}  // namespace quillmar::shared
