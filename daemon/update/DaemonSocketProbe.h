#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::update {

// One request to the daemon over its socket, the way any client sends one: the request,
// then end of writing, then the reply until the daemon closes.
class DaemonSocketProbe {
public:
    virtual ~DaemonSocketProbe() = default;

    // The reply's bytes, or nothing when the socket cannot be reached, the listener does not
    // run as `daemonUID` (kernel peer credentials), or no complete reply comes within `timeout`.
    virtual std::optional<std::string> exchange(const std::filesystem::path& socket, std::string_view request,
                                                std::chrono::seconds timeout, uid_t daemonUID) = 0;
};

}  // namespace quillmar::update
