#pragma once

#include <optional>
#include <string>

namespace quillmar::settings {

// The signed-in account on whose behalf usage activity is uploaded: the usage service's
// address and the bearer token. How it signs in and renews the token is its own affair.
class QuillmarActivityAccountSession {
public:
    struct Credentials {
        std::string baseURL;
        std::string token;  // never logged; empty sends no authorisation
    };

    virtual ~QuillmarActivityAccountSession() = default;

    // Absent when no usable session exists (not signed in, the secret store failed).
    virtual std::optional<Credentials> credentials() = 0;
};

}  // namespace quillmar::settings
