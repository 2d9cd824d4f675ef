/*
 * Splits an absolute URL into its written parts, refusing characters that do not belong in the
 * part where they stand. Parsing cuts from the outside in: scheme, then fragment, query,
 * authority, and what remains is the path. The character check is shared by the parts, which
 * differ only in the extra characters they allow. A failure anywhere discards the whole result, so
 * callers never see a half-filled one.
 */
#include "shared/Update/UrlComponents.h"

#include <cctype>

namespace quillmar::shared {
namespace {

bool isHexDigit(char c) {
    // The character functions are undefined for negative values, which a plain char may hold for
    // bytes above 127; hence the cast.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isUnreservedOrSubDelimiter(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=";
    return kAllowed.find(c) != std::string_view::npos;
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or part of a "%XX" escape.
bool isEncodedText(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: in "a%4" the escape starts at 1, and 1 + 2
            // reaches the size 3, so it is refused.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreservedOrSubDelimiter(c) || extra.find(c) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

bool isScheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool parseAuthority(std::string_view authority, UrlComponents& url) {
    // The last "@" ends the user part. An earlier one stays inside it and fails the check below,
    // so "a@b@h" is refused.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        if (!isEncodedText(userinfo, ":")) return false;
        const std::size_t colon = userinfo.find(':');
        url.user = std::string(userinfo.substr(0, colon));
        // "u:@h" gives an empty password, "u@h" gives none.
        if (colon != std::string_view::npos) url.password = std::string(userinfo.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::size_t portStart = std::string_view::npos;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            // After the closing bracket only a port may follow, so "[::1]x" is refused.
            if (authority[close + 1] != ':') return false;
            portStart = close + 2;
        }
        // The brackets stay in the stored host, but only the text between them is checked. Colons
        // are allowed there, and the address itself is not validated.
        if (!isEncodedText(host.substr(1, host.size() - 2), ":")) return false;
    } else {
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            portStart = colon + 1;
        }
        if (!isEncodedText(host, "")) return false;
    }
    url.host = std::string(host);
    if (portStart != std::string_view::npos) {
        const std::string_view port = authority.substr(portStart);
        // "h:" passes with an empty port that is present. "h:1:2" splits at the first colon and
        // fails here on the second.
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        url.port = std::string(port);
    }
    return true;
}

}  // namespace

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) {
    UrlComponents url;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || !isScheme(text.substr(0, colon))) return std::nullopt;
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    // The fragment goes first because it may itself hold a "?": in "s:p#a?b" the fragment is "a?b"
    // and there is no query.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!isEncodedText(fragment, ":@/?")) return std::nullopt;
        url.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!isEncodedText(query, ":@/?")) return std::nullopt;
        url.query = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (!parseAuthority(rest.substr(0, slash), url)) return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!isEncodedText(rest, ":@/")) return std::nullopt;
    url.path = std::string(rest);
    return url;
}

// Looks at characters only, not at structure, so a text accepted here may still be refused by
// parse.
bool UrlComponents::isReference(std::string_view text) {
    return isEncodedText(text, ":/?#[]@");
}

}  // namespace quillmar::shared
