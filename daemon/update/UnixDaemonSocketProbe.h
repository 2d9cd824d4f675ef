#pragma once

#include "daemon/update/DaemonSocketProbe.h"

namespace quillmar::update {

// The probe over the daemon's socket, through the client every program of the product uses.
class UnixDaemonSocketProbe final : public DaemonSocketProbe {
public:
    std::optional<std::string> exchange(const std::filesystem::path& socket, std::string_view request,
                                        std::chrono::seconds timeout, uid_t daemonUID) override;
};

}  // namespace quillmar::update
