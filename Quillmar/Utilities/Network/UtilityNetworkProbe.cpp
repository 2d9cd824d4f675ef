/*
 * Builds the probe's URL from a host setting and turns the HTTP answer into a network state.
 * classify looks at the path first and blocks on the transport only if it is usable; the verdict
 * itself depends on status and body alone.
 */
#include "Quillmar/Utilities/Network/UtilityNetworkProbe.h"

#include <algorithm>
#include <cctype>

#include "shared/Text/Utf8Text.h"

namespace quillmar::utilities::network::UtilityNetworkProbe {

std::optional<std::string> appleProbeURL(std::string_view host) {
    const bool plain =
        !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
            // Without '/', '@' or '?' the host cannot bring its own path, user or query:
            // "a.example:8080" passes, "a.example/x" gives nothing.
            return std::isalnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
        });
    if (!plain) return std::nullopt;
    return "http://" + std::string(host) + std::string(kProbePath);
}

UtilityNetworkState classify(const platform::network::NetworkPath& path, platform::network::HttpProbeTransport& http,
                             const std::string& url, std::chrono::milliseconds timeout) {
    if (!path.satisfied()) return UtilityNetworkState::offline;
    const auto answer = http.get(url, timeout);
    if (!answer) return UtilityNetworkState::unknown;
    return classifyResponse(answer->statusCode, answer->body);
}

UtilityNetworkState classifyResponse(int statusCode, std::string_view body) {
    // A body that is not text counts as an empty one.
    if (!shared::Utf8Text::isValid(body)) body = {};
    std::string compact;
    compact.reserve(body.size());
    // "<BODY> Success </BODY>" becomes "<body>success</body>", so one search covers all spellings.
    for (unsigned char c : body)
        if (!std::isspace(c)) compact.push_back(static_cast<char>(std::tolower(c)));
    if (statusCode == 200 && compact.find("<body>success</body>") != std::string::npos)
        return UtilityNetworkState::online;
    // A 200 with another body ends here, as does a 302; a 404 or 503 falls through to unknown.
    if (statusCode >= 200 && statusCode <= 399) return UtilityNetworkState::captivePortal;
    return UtilityNetworkState::unknown;
}

}  // namespace quillmar::utilities::network::UtilityNetworkProbe
