#pragma once

#include <string>

#include "Quillmar/Telemetry/QuillmarActivityAccountSession.h"
#include "platform/security/SecretStore.h"

namespace quillmar::settings {

// The account session of this build: the usage service's address is configured, the account
// token is kept in the user's secret store (never in the defaults, never in a log), placed
// there when the user signs in. Without a stored token there is no session.
class SecretStoreAccountSession final : public QuillmarActivityAccountSession {
public:
    static constexpr const char* kService = "com.quillmar.activity-telemetry";
    static constexpr const char* kAccount = "account-session-token";

    // The usage service's address this build was configured with.
    static std::string configuredBaseURL();

    SecretStoreAccountSession(std::string baseURL, platform::SecretStore& secrets);

    std::optional<Credentials> credentials() override;

private:
    const std::string baseURL_;
    platform::SecretStore& secrets_;
};

}  // namespace quillmar::settings
