#include "daemon/update/UnixDaemonSocketProbe.h"

#include "shared/DaemonLink/DaemonSocketExchange.h"

namespace quillmar::update {
namespace {

// The health replies are small; a status reply with its readings stays far below this.
constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

}  // namespace

std::optional<std::string> UnixDaemonSocketProbe::exchange(const std::filesystem::path& socketPath,
                                                           std::string_view request, std::chrono::seconds timeout,
                                                           uid_t daemonUID) {
    const shared::DaemonSocketExchange::Endpoint endpoint{socketPath, {daemonUID}, kMaxReplyBytes};
    auto result = shared::DaemonSocketExchange::exchange(endpoint, request, timeout);
    if (!result.answered()) return std::nullopt;
    return std::move(result.reply);
}

}  // namespace quillmar::update
