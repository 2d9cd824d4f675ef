#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/security/SignatureCheck.h"

namespace quillmar::platform {

enum class RequirementStatus {
    satisfied,
    notSigned,       // the signature itself is not valid (see the SignatureCheck for why)
    bundleMismatch,  // valid, but for another bundle identifier
    teamMismatch,    // valid, but for another team identifier
    runtimeMissing,  // valid, but without the hardened runtime the requirement asks for
};

std::string_view describe(RequirementStatus status);

// What a caller demands of a verified signature: one of a set of bundle identifiers, a team
// identifier and, where asked, the hardened runtime. Every signature we accept is anchored in
// the publisher key, so anchor and certificate clauses need no further check.
class CodeRequirement {
public:
    CodeRequirement() = default;
    CodeRequirement(std::vector<std::string> bundleIdentifiers, std::optional<std::string> teamIdentifier,
                    bool hardenedRuntime = false);

    // Reads a requirement text of the form the apps' requirements are written in, e.g.
    // `anchor apple generic and certificate leaf[field.1.2.3] exists and identifier "com.x"
    // and certificate leaf[subject.OU] = "TEAM"`. Clauses are joined by "and"; anything
    // outside that form does not compile (absent), and so is satisfied by nothing.
    static std::optional<CodeRequirement> compile(std::string_view text);

    RequirementStatus check(const CodeIdentity& identity) const;
    RequirementStatus check(const SignatureCheck& signature) const;
    bool isSatisfiedBy(const SignatureCheck& signature) const {
        return check(signature) == RequirementStatus::satisfied;
    }

    const std::vector<std::string>& bundleIdentifiers() const { return bundleIdentifiers_; }
    const std::optional<std::string>& teamIdentifier() const { return teamIdentifier_; }
    bool requiresHardenedRuntime() const { return hardenedRuntime_; }

private:
    std::vector<std::string> bundleIdentifiers_;  // empty: any
    std::optional<std::string> teamIdentifier_;   // absent: any
    bool hardenedRuntime_ = false;
};

}  // namespace quillmar::platform
