/*
 * Supplies an English sentence for a Korean text, from data read out of JSON. fromJson() reads the
 * three sections independently, so an error in one leaves the others usable, and it collects a
 * message for what it rejects. A lookup trims the text and then goes from the most exact source to
 * the most general: exact pairs, phrase rules in file order, closing sentence.
 */
#include "Quillmar/L10n/KoreanEnglishFallback.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "shared/Text/UnicodeText.h"

namespace quillmar::l10n {
namespace {

// A missing member reaches this as JSON null, which fails the string test and so counts as
// malformed.
bool isNonEmptyText(const nlohmann::json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

}  // namespace

KoreanEnglishFallback KoreanEnglishFallback::fromJson(std::string_view json) {
    KoreanEnglishFallback fallback;
    auto& problems = fallback.problems_;
    // The last argument turns exceptions off: broken JSON comes back as a discarded value.
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        problems.push_back("not a JSON object");
        return fallback;
    }

    const auto exact = document.find("exact");
    if (exact == document.end() || !exact->is_array()) {
        problems.push_back("\"exact\" must be an array");
    } else {
        for (const auto& pair : *exact) {
            if (!pair.is_object() || !isNonEmptyText(pair.value("ko", nlohmann::json())) ||
                !pair.value("en", nlohmann::json()).is_string()) {
                problems.push_back("an exact pair without \"ko\" and \"en\" texts");
                continue;
            }
            auto source = pair["ko"].get<std::string>();
            auto english = pair["en"].get<std::string>();
            fallback.pairs_.emplace_back(source, english);
            // emplace() keeps the first English text of a repeated source, while pairs_ holds
            // both.
            if (!fallback.exact_.emplace(source, english).second) {
                problems.push_back("duplicate source text \"" + source + "\"");
            }
        }
    }

    const auto rules = document.find("phraseRules");
    if (rules == document.end() || !rules->is_array()) {
        problems.push_back("\"phraseRules\" must be an array");
    } else {
        for (const auto& entry : *rules) {
            PhraseRule rule;
            const bool anyOf = entry.is_object() && entry.contains("anyOf");
            const bool allOf = entry.is_object() && entry.contains("allOf");
            // Equal flags mean both keys, neither, or an entry that is no object. This test must
            // come first, since value() throws on anything but an object.
            if (anyOf == allOf || !isNonEmptyText(entry.value("text", nlohmann::json()))) {
                problems.push_back("a phrase rule needs one of \"anyOf\"/\"allOf\" and a text");
                continue;
            }
            rule.match = anyOf ? PhraseRule::Match::anyOf : PhraseRule::Match::allOf;
            const auto& phrases = entry[anyOf ? "anyOf" : "allOf"];
            if (phrases.is_array()) {
                for (const auto& phrase : phrases) {
                    // A phrase skipped here makes the counts below differ, so the whole rule is
                    // dropped: three phrases with one empty leave 2 against 3. Keeping the rest
                    // would loosen an allOf rule.
                    if (isNonEmptyText(phrase)) rule.phrases.push_back(phrase.get<std::string>());
                }
            }
            // An empty phrase would match every text and hide all later rules.
            if (rule.phrases.empty() || !phrases.is_array() || rule.phrases.size() != phrases.size()) {
                problems.push_back("a phrase rule with a missing or empty phrase");
                continue;
            }
            rule.text = entry["text"].get<std::string>();
            fallback.rules_.push_back(std::move(rule));
        }
    }

    const auto otherwise = document.find("otherwise");
    if (otherwise == document.end() || !isNonEmptyText(*otherwise)) {
        problems.push_back("\"otherwise\" must be a text");
    } else {
        fallback.otherwise_ = otherwise->get<std::string>();
    }
    return fallback;
}

bool KoreanEnglishFallback::matches(const PhraseRule& rule, std::string_view text) {
    auto occurs = [text](const std::string& phrase) { return text.find(phrase) != std::string_view::npos; };
    return rule.match == PhraseRule::Match::anyOf ? std::any_of(rule.phrases.begin(), rule.phrases.end(), occurs)
                                                  : std::all_of(rule.phrases.begin(), rule.phrases.end(), occurs);
}

std::string KoreanEnglishFallback::englishFallbackForKoreanLiteral(std::string_view text) const {
    const std::string source = shared::UnicodeText::trimmingWhitespaceAndNewlines(text);
    if (auto hit = exact_.find(source); hit != exact_.end()) return hit->second;
    // The first match wins, so file order matters: an anyOf rule for "ab" placed before an allOf
    // rule for "ab" and "cd" hides the second one.
    for (const auto& rule : rules_) {
        if (matches(rule, source)) return rule.text;
    }
    return otherwise_;
}

}  // namespace quillmar::l10n
