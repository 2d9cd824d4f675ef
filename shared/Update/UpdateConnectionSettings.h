#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::shared {

// How a download connects: a fresh connection with no cookies, cache or stored credentials,
// HTTPS with the server's certificate and name checked against the system's authorities.
struct UpdateConnectionSettings {
    enum class Proxy { fromEnvironment, none };

    // Certificate authorities to trust instead of the system's (a test's own authority).
    // Checking is never switched off.
    std::optional<std::filesystem::path> certificateAuthorities;
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": reach a host at another address while the
    // URL, the certificate check and every rule stay those of the named host (tests).
    std::vector<std::string> connectTo;
    // A connection that cannot be made, or that receives nothing, for this long ends the
    // download as failed: a stalled server never holds an update forever.
    std::chrono::seconds idleTimeout{60};
    Proxy proxy = Proxy::fromEnvironment;
};

}  // namespace quillmar::shared
