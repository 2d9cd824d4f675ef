/*
 * Reduces a pid, a pid with its start time, a socket peer or an opened executable to one signature
 * check, then tests that check against a requirement text. The overloads feed one another: a
 * lookup gives the executable, the verifier gives its signature, and the last overload compiles
 * the text and decides. No state is kept apart from the two app requirement texts.
 */
#include "daemon/update/UpdatePeerAuthorizer.h"

#include <optional>

#include "platform/security/CodeRequirement.h"

namespace quillmar::update {
namespace {

// Every clause is joined by "and", so identifier, team and certificate conditions must hold
// together. The identifier is put between the quotes as it is and must not contain a quote itself.
std::string appRequirement(std::string_view bundleIdentifier) {
    std::string text =
        "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
        "leaf[field.1.2.840.113635.100.6.1.13] exists";
    text += " and identifier \"";
    text += bundleIdentifier;
    text += "\" and certificate leaf[subject.OU] = \"";
    text += UpdatePeerAuthorizer::kTeamIdentifier;
    text += "\"";
    return text;
}

// A lookup without an executable ends in a refusal, before any signature work.
bool satisfiesLookup(std::string_view requirement, const platform::ProcessLookup& lookup,
                     const platform::SignatureVerifier& verifier) {
    if (!lookup.executable) return false;
    return UpdatePeerAuthorizer::satisfiesRequirement(requirement, *lookup.executable, verifier);
}

}  // namespace

// Built on the first call and kept for the life of the process, so the reference stays valid.
const std::string& UpdatePeerAuthorizer::productionAppRequirement() {
    static const std::string text = appRequirement(kProductionAppBundleIdentifier);
    return text;
}

const std::string& UpdatePeerAuthorizer::debugAppRequirement() {
    static const std::string text = appRequirement(kDebugAppBundleIdentifier);
    return text;
}

bool UpdatePeerAuthorizer::satisfiesRequirement(std::string_view requirement, pid_t pid,
                                                const platform::SignatureVerifier& verifier,
                                                const platform::ProcessInspector& inspector) {
    // Zero and negative numbers name no single process and are refused before the inspector is
    // asked.
    if (pid <= 0) return false;
    return satisfiesLookup(requirement, inspector.openExecutable(pid), verifier);
}

bool UpdatePeerAuthorizer::satisfiesRequirement(std::string_view requirement, pid_t pid,
                                                std::uint64_t expectedStartTime,
                                                const platform::SignatureVerifier& verifier,
                                                const platform::ProcessInspector& inspector) {
    if (pid <= 0) return false;
    return satisfiesLookup(requirement, inspector.openExecutable(pid, expectedStartTime), verifier);
}

bool UpdatePeerAuthorizer::satisfiesRequirement(std::string_view requirement, const platform::PeerIdentity& peer,
                                                const platform::SignatureVerifier& verifier) {
    if (!peer.pid() || !peer.executable()) return false;
    return satisfiesRequirement(requirement, *peer.executable(), verifier);
}

bool UpdatePeerAuthorizer::satisfiesRequirement(std::string_view requirement,
                                                const platform::ProcessExecutable& executable,
                                                const platform::SignatureVerifier& verifier) {
    return satisfiesRequirement(requirement, verifier.verifyExecutable(executable));
}

// The text is compiled on each call; one that does not compile satisfies nothing.
bool UpdatePeerAuthorizer::satisfiesRequirement(std::string_view requirement,
                                                const platform::SignatureCheck& signature) {
    std::optional<platform::CodeRequirement> compiled = platform::CodeRequirement::compile(requirement);
    if (!compiled) return false;
    return compiled->isSatisfiedBy(signature);
}

}  // namespace quillmar::update
