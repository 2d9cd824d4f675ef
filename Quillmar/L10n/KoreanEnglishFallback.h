#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::l10n {

// English for Korean source texts that no table translates: an exact table first, then
// ordered phrase rules, then one general sentence. Read from its JSON form:
//   {"exact": [{"ko": "…", "en": "…"}, …],
//    "phraseRules": [{"anyOf": ["…"], "text": "…"}, {"allOf": ["…", "…"], "text": "…"}, …],
//    "otherwise": "…"}
class KoreanEnglishFallback {
public:
    struct PhraseRule {
        enum class Match { anyOf, allOf };
        Match match = Match::anyOf;
        std::vector<std::string> phrases;
        std::string text;
    };

    KoreanEnglishFallback() = default;

    // Never fails: whatever is malformed is left out and described in problems().
    static KoreanEnglishFallback fromJson(std::string_view json);

    // Always a text: the exact entry of the trimmed text, else the first phrase rule whose
    // case-sensitive substring test holds, else the general sentence.
    std::string englishFallbackForKoreanLiteral(std::string_view text) const;

    // The exact table in file order, duplicates included.
    const std::vector<std::pair<std::string, std::string>>& exactPairs() const { return pairs_; }
    const std::vector<PhraseRule>& phraseRules() const { return rules_; }
    const std::string& otherwise() const { return otherwise_; }
    const std::vector<std::string>& problems() const { return problems_; }

private:
    static bool matches(const PhraseRule& rule, std::string_view text);

    std::vector<std::pair<std::string, std::string>> pairs_;
    std::map<std::string, std::string, std::less<>> exact_;
    std::vector<PhraseRule> rules_;
    std::string otherwise_;
    std::vector<std::string> problems_;
};

}  // namespace quillmar::l10n
