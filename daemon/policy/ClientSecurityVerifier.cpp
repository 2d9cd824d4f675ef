/*
 * Compares an already filled-in identity with a fixed team and bundle list; matching is exact and
 * case-sensitive, and one mismatch refuses the client.
 */
#include "daemon/policy/ClientSecurityVerifier.h"

namespace quillmar::policy {

const std::set<std::string>& ClientSecurityVerifier::allowedBundleIds() {
    static const std::set<std::string> ids{"com.orvel.quillmar", "com.quillmar.app", "com.quillmar.node"};
    return ids;
}

bool ClientSecurityVerifier::isTrusted(const ClientIdentity& identity) {
    return identity.teamId == kTeamId && allowedBundleIds().count(identity.bundleId) > 0 && identity.hardenedRuntime;
}

}  // namespace quillmar::policy
