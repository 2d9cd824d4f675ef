/*
 * Pairs the base URL fixed at construction with a token read from the secret store at each call,
 * so a token stored later is picked up by the next one.
 */
#include "Quillmar/Telemetry/SecretStoreAccountSession.h"

#include <utility>

namespace quillmar::settings {

std::string SecretStoreAccountSession::configuredBaseURL() {
    return QUILLMAR_USAGE_SERVICE_URL;
}

SecretStoreAccountSession::SecretStoreAccountSession(std::string baseURL, platform::SecretStore& secrets)
    : baseURL_(std::move(baseURL)), secrets_(secrets) {}

std::optional<QuillmarActivityAccountSession::Credentials> SecretStoreAccountSession::credentials() {
    auto token = secrets_.read(kService, kAccount);
    // Any status other than ok counts as having no session, whatever the cause.
    if (token.status != platform::SecretStore::Status::ok) return std::nullopt;
    return Credentials{.baseURL = baseURL_, .token = std::move(token.value)};
}

}  // namespace quillmar::settings
