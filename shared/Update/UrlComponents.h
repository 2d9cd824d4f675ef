#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::shared {

// An absolute URL split into its parts exactly as written (RFC 3986), without resolving it
// against anything and without normalising letter case or percent-encoding. A part that is
// present but empty ("https://h/p?" has an empty query) is told apart from one that is absent,
// which is what the release rules need: they refuse a bare "?", "#" or "@".
struct UrlComponents {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::string path;  // percent-encoded, as written
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Absent unless the text is a URL with a scheme, made only of characters a URL may hold.
    // A reference without a scheme is no URL here.
    static std::optional<UrlComponents> parse(std::string_view text);

    // Whether the text is a URL reference at all, absolute or relative: made only of the
    // characters a URL may hold, every "%" starting an escape.
    static bool isReference(std::string_view text);
};

}  // namespace quillmar::shared
