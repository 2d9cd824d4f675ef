/*
 * Turns the sandbox's write log, recorded command lines and JSON results into small values a case
 * can compare. The log helpers fetch the writes of one key and look at the first, the last or the
 * number of them. The JSON helpers check the object, the member and its type before reading, so a
 * wrong shape gives an absent value and not an exception.
 */
#include "daemon/selftest/SmokeChecks.h"

#include <algorithm>

namespace quillmar::selftest::checks {

std::optional<std::string> lastValue(VirtualSMCSandbox& sandbox, const std::string& key) {
    const auto writes = sandbox.writes(key);
    if (writes.empty()) return std::nullopt;
    return writes.back().value;
}

// Counts attempts, so writes that were made to fail are included.
std::size_t count(VirtualSMCSandbox& sandbox, const std::string& key) {
    return sandbox.writes(key).size();
}

// Three answers: absent when the key was never written, otherwise true or false. A comparison with
// false therefore does not pass for a write that never happened.
std::optional<bool> firstSucceeded(VirtualSMCSandbox& sandbox, const std::string& key) {
    const auto writes = sandbox.writes(key);
    if (writes.empty()) return std::nullopt;
    return writes.front().success;
}

std::optional<bool> lastSucceeded(VirtualSMCSandbox& sandbox, const std::string& key) {
    const auto writes = sandbox.writes(key);
    if (writes.empty()) return std::nullopt;
    return writes.back().success;
}

std::vector<VirtualSMCWrite> commandWrites(const std::vector<std::string>& lines) {
    std::vector<VirtualSMCWrite> writes;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Keys are numbered from zero by position: two lines become CMD0 and CMD1, with the line
        // as the value. Each is marked successful, as the lines carry no result of their own.
        writes.push_back({"CMD" + std::to_string(i), lines[i], true, "mock-command"});
    }
    return writes;
}

std::vector<std::string> toolLines(const std::vector<std::string>& lines) {
    std::vector<std::string> tool;
    for (const auto& line : lines) {
        // The trailing space in the prefix keeps out longer names, such as "/mock/battery2
        // status", and also the bare command without arguments.
        if (line.starts_with("/mock/battery ")) tool.push_back(line);
    }
    return tool;
}

// One match is enough: some line has to contain some one of the texts, not all of them. No lines
// or no texts gives false, while an empty text matches whichever line is there.
bool anyLineContains(const std::vector<std::string>& lines, std::initializer_list<std::string_view> texts) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](std::string_view text) { return line.find(text) != std::string::npos; });
    });
}

bool anyLineEquals(const std::vector<std::string>& lines, std::string_view text) {
    return countLinesEqual(lines, text) > 0;
}

std::size_t countLinesEqual(const std::vector<std::string>& lines, std::string_view text) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    // No conversion is made: the number 1 is not the text "1" and gives an absent value.
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> flag(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

std::string describe(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return "nil";
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return "nil";
    // dump() writes JSON, so texts keep their quotes: 5 shows as Optional(5) and "5" as
    // Optional("5").
    return "Optional(" + found->dump() + ")";
}

}  // namespace quillmar::selftest::checks
