#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "Quillmar/Utilities/Network/UtilityNetworkState.h"
#include "platform/network/HttpProbeTransport.h"
#include "platform/network/NetworkPath.h"

namespace quillmar::utilities::network {

// Whether a working path reaches the internet, sits behind a captive portal or cannot be
// told: one plain-HTTP GET of a page that says "success", classified and never shown.
namespace UtilityNetworkProbe {

inline constexpr std::chrono::milliseconds kTimeout{5000};
inline constexpr std::string_view kProbePath = "/hotspot-detect.html";

// "http://<host>/hotspot-detect.html"; nothing for a host that is not a plain host name or
// address with an optional port, so a setting can never point the probe at another scheme,
// a path or a user.
std::optional<std::string> appleProbeURL(std::string_view host);

// Without a usable path: offline, without sending anything. Otherwise the answer of `url`
// classified; no answer at all is unknown. Blocks for up to `timeout`.
UtilityNetworkState classify(const platform::network::NetworkPath& path, platform::network::HttpProbeTransport& http,
                             const std::string& url, std::chrono::milliseconds timeout = kTimeout);

// 200 with "<body>success</body>" (any case, white space anywhere) is online; any other
// 200…399 a captive portal; everything else unknown.
UtilityNetworkState classifyResponse(int statusCode, std::string_view body);

}  // namespace UtilityNetworkProbe

}  // namespace quillmar::utilities::network
