/*
 * Maps each signature status to a short fixed phrase, returned as a view of a string literal and
 * so valid for the whole run of the program.
 */
#include "platform/security/SignatureCheck.h"

namespace quillmar::platform {

std::string_view describe(SignatureStatus status) {
    // There is no default case, so compilers can warn when a new status lacks a phrase; the return
    // below the switch serves values outside the enumeration.
    switch (status) {
        case SignatureStatus::valid:
            return "valid signature";
        case SignatureStatus::fileUnavailable:
            return "file unavailable";
        case SignatureStatus::executableUnavailable:
            return "process executable unavailable";
        case SignatureStatus::signatureMissing:
            return "not signed";
        case SignatureStatus::signatureMalformed:
            return "signature file malformed";
        case SignatureStatus::publicKeyUnavailable:
            return "publisher key unavailable";
        case SignatureStatus::unknownKey:
            return "signed with an unknown key";
        case SignatureStatus::badSignature:
            return "signature does not match its record";
        case SignatureStatus::sizeMismatch:
            return "signature belongs to a file of another size";
        case SignatureStatus::digestMismatch:
            return "file content differs from the signed content";
    }
    return "unknown";
}

}  // namespace quillmar::platform
