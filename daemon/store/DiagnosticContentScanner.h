#pragma once

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmar::store {

// Finds text that must never leave the machine in a diagnostic bundle: bearer tokens, API
// keys, webhook addresses, shell history. A bundle whose events contain any of it is not
// written at all.
class DiagnosticContentScanner {
public:
    // Case-sensitive substrings, tested in this order.
    static constexpr std::array<std::string_view, 13> kForbiddenPatterns = {
        "Bearer ",
        "sk_live_",
        "sk-",
        "api_key=",
        "webhook_secret",
        "webhook_url",
        "discord.com/api/webhooks/",
        "hooks.slack.com/services/",
        "api.telegram.org/bot",
        "OPENAI_API_KEY",
        "AWS_SECRET_ACCESS_KEY",
        ".zsh_history",
        "https://token@",
    };

    // True when any pattern occurs in the text as it stands; stops at the first match.
    static bool containsForbiddenContent(std::string_view text);

    // Looks at every key and text of a JSON value after decoding, so that an address written
    // "https:\/\/…" or a word spelt with \u escapes is seen as what it says. A text that is
    // itself a JSON object or array (an event's payload) is decoded and looked into as well.
    static bool containsForbiddenContent(const nlohmann::json& value);

private:
    static bool containsForbiddenContent(const nlohmann::json& value, int nestedDocuments);
};

}  // namespace quillmar::store
