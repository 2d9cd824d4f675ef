/*
 * Compiles a requirement text into the identifiers it demands and checks signatures against them.
 * The text is split into tokens, the tokens are cut into clauses at each "and", and each clause
 * must match one of a few fixed forms; anchor and certificate field clauses are accepted but store
 * nothing. A check first asks whether the signature is valid, then compares its identity with what
 * was stored and reports the first mismatch.
 */
#include "platform/security/CodeRequirement.h"

#include <algorithm>

#include "platform/security/CodeSignature.h"

namespace quillmar::platform {
namespace {

// The quoted flag keeps a string such as "and" from being taken for the keyword of the same
// spelling.
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits at white space; a double-quoted string (no escapes) is one token.
std::optional<std::vector<Token>> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '"') {
            std::size_t end = text.find('"', i + 1);
            // An unclosed quote fails the whole text.
            if (end == std::string_view::npos) return std::nullopt;
            tokens.push_back({std::string(text.substr(i + 1, end - i - 1)), true});
            i = end + 1;
            continue;
        }
        // A bare word also ends at a quote, so identifier"com.x" gives two tokens. An equals sign
        // is not split off: without a space before it, it stays part of the word and the clause no
        // longer matches.
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r' &&
               text[end] != '"') {
            ++end;
        }
        tokens.push_back({std::string(text.substr(i, end - i)), false});
        i = end;
    }
    return tokens;
}

bool isWord(const Token& token, std::string_view word) {
    return !token.quoted && token.text == word;
}

bool isDigits(std::string_view text) {
    // all_of is true for an empty range, so emptiness has to be ruled out separately.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "leaf", "root" or a chain position, then "[field." and a dotted number, then "]".
bool isCertificateField(const Token& token) {
    if (token.quoted) return false;
    std::string_view text = token.text;
    std::size_t open = text.find('[');
    if (open == std::string_view::npos || !text.ends_with(']')) return false;
    std::string_view certificate = text.substr(0, open);
    if (certificate != "leaf" && certificate != "root" && !isDigits(certificate)) return false;
    // For leaf[field.1.2.3] this is field.1.2.3, and the loop below then takes 1, 2 and 3 in turn.
    std::string_view field = text.substr(open + 1, text.size() - open - 2);
    if (!field.starts_with("field.")) return false;
    field.remove_prefix(6);
    for (;;) {
        std::size_t dot = field.find('.');
        // With no dot left, substr takes the whole rest. An empty part is not a number, so "1..2"
        // and "1." both fail.
        if (!isDigits(field.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        field.remove_prefix(dot + 1);
    }
}

}  // namespace

std::string_view describe(RequirementStatus status) {
    switch (status) {
        case RequirementStatus::satisfied:
            return "requirement satisfied";
        case RequirementStatus::notSigned:
            return "not validly signed";
        case RequirementStatus::bundleMismatch:
            return "bundle identifier does not match";
        case RequirementStatus::teamMismatch:
            return "team identifier does not match";
        case RequirementStatus::runtimeMissing:
            return "hardened runtime missing";
    }
    return "unknown";
}

CodeRequirement::CodeRequirement(std::vector<std::string> bundleIdentifiers, std::optional<std::string> teamIdentifier,
                                 bool hardenedRuntime)
    : bundleIdentifiers_(std::move(bundleIdentifiers)),
      teamIdentifier_(std::move(teamIdentifier)),
      hardenedRuntime_(hardenedRuntime) {}

std::optional<CodeRequirement> CodeRequirement::compile(std::string_view text) {
    auto tokens = tokenize(text);
    if (!tokens || tokens->empty()) return std::nullopt;

    // Cut the token list into clauses at every unquoted "and".
    std::vector<std::vector<Token>> clauses(1);
    for (auto& token : *tokens) {
        if (isWord(token, "and")) {
            // A leading, trailing or doubled "and" leaves an empty clause, which matches no form
            // below and fails the text.
            clauses.emplace_back();
            continue;
        }
        clauses.back().push_back(std::move(token));
    }

    CodeRequirement requirement;
    for (const auto& clause : clauses) {
        const std::size_t n = clause.size();
        if (n == 3 && isWord(clause[0], "anchor") && isWord(clause[1], "apple") && isWord(clause[2], "generic"))
            continue;
        if (n == 2 && isWord(clause[0], "anchor") && isWord(clause[1], "apple")) continue;
        if (n == 3 && isWord(clause[0], "certificate") && isCertificateField(clause[1]) && isWord(clause[2], "exists"))
            continue;
        if (n == 2 && isWord(clause[0], "identifier") && CodeSignature::isValidIdentifier(clause[1].text)) {
            // A second identifier fails even when it repeats the first: the stored list means "one
            // of these", whereas clauses joined by "and" must all hold.
            if (!requirement.bundleIdentifiers_.empty()) return std::nullopt;
            requirement.bundleIdentifiers_.push_back(clause[1].text);
            continue;
        }
        if (n == 4 && isWord(clause[0], "certificate") && isWord(clause[1], "leaf[subject.OU]") &&
            isWord(clause[2], "=") && CodeSignature::isValidIdentifier(clause[3].text)) {
            if (requirement.teamIdentifier_) return std::nullopt;
            requirement.teamIdentifier_ = clause[3].text;
            continue;
        }
        // An unfamiliar clause fails the whole text; skipping it would accept signatures that the
        // text rules out.
        return std::nullopt;
    }
    // No clause form asks for the hardened runtime, so a compiled requirement leaves it optional;
    // only the constructor can demand it.
    return requirement;
}

RequirementStatus CodeRequirement::check(const CodeIdentity& identity) const {
    // Looks at the identity alone and takes its validity as settled; the overload for a
    // SignatureCheck tests that first. When several things differ, the bundle is reported before
    // the team, and the team before the runtime.
    if (!bundleIdentifiers_.empty() && std::find(bundleIdentifiers_.begin(), bundleIdentifiers_.end(),
                                                 identity.bundleIdentifier) == bundleIdentifiers_.end()) {
        return RequirementStatus::bundleMismatch;
    }
    if (teamIdentifier_ && *teamIdentifier_ != identity.teamIdentifier) return RequirementStatus::teamMismatch;
    if (hardenedRuntime_ && !identity.hardenedRuntime) return RequirementStatus::runtimeMissing;
    return RequirementStatus::satisfied;
}

RequirementStatus CodeRequirement::check(const SignatureCheck& signature) const {
    // The identity is optional, so it is tested before being dereferenced; a valid result without
    // one counts as not signed.
    if (!signature.valid() || !signature.identity) return RequirementStatus::notSigned;
    return check(*signature.identity);
}

}  // namespace quillmar::platform
