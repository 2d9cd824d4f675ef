/*
 * Reads a small part of the sudoers format and answers whether one exact command line is
 * permitted. parse() first makes logical lines, then sorts them into aliases and rules, silently
 * skipping what it does not understand, so an unknown form grants nothing. Aliases stay as names
 * until permits() looks them up, so a rule may stand before the alias it uses.
 */
#include "platform/tools/SudoersRules.h"

#include <algorithm>
#include <sstream>

namespace quillmar::platform {
namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Runs of spaces and tabs as one space, as sudo compares a command and its arguments.
std::string normalised(const std::string& text) {
    // Stream extraction also drops blanks at both ends, so "  /bin/x   a " becomes "/bin/x a".
    std::istringstream words(text);
    std::string out;
    for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

std::vector<std::string> listOf(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream parts(text);
    for (std::string part; std::getline(parts, part, ',');) {
        part = normalised(part);
        if (!part.empty()) items.push_back(part);
    }
    return items;
}

// The logical lines: comments dropped, continued lines joined.
std::vector<std::string> logicalLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream input(text);
    std::string pending;
    for (std::string line; std::getline(input, line);) {
        // The comment goes before the backslash is looked for, so a backslash inside a comment
        // does not continue the line.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const bool continued = !line.empty() && line.back() == '\\';
        if (continued) line.pop_back();
        // The added space keeps the last word of one line apart from the first word of the next.
        pending += line + " ";
        if (continued) continue;
        if (auto whole = trimmed(pending); !whole.empty()) lines.push_back(whole);
        pending.clear();
    }
    // A file that ends in a continued line still has its text in `pending`.
    if (auto whole = trimmed(pending); !whole.empty()) lines.push_back(whole);
    return lines;
}

}  // namespace

SudoersRules SudoersRules::parse(const std::string& text) {
    SudoersRules rules;
    for (const auto& line : logicalLines(text)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::istringstream head(line.substr(0, equals));
        std::string first;
        std::string second;
        head >> first >> second;
        std::string rest;
        head >> rest;
        // A third word before the '=' is a form not handled here, so the whole line is dropped.
        if (!rest.empty()) continue;
        const std::string body = trimmed(line.substr(equals + 1));
        if (first == "Cmnd_Alias") {
            // A later definition of the same name replaces the earlier one.
            if (!second.empty()) rules.aliases_[second] = listOf(body);
            continue;
        }
        // "user ALL = (root) NOPASSWD: commands": root only, never with a password.
        if (second != "ALL") continue;
        static const std::string kRunAsRoot = "(root)";
        static const std::string kNoPassword = "NOPASSWD:";
        std::string commands = body;
        // "(root)" may be left out. Another user, as in "(alice) NOPASSWD:", stays in front and
        // fails the next test.
        if (commands.starts_with(kRunAsRoot)) commands = trimmed(commands.substr(kRunAsRoot.size()));
        if (!commands.starts_with(kNoPassword)) continue;
        commands = commands.substr(kNoPassword.size());
        rules.rules_.emplace_back(first, listOf(commands));
    }
    return rules;
}

bool SudoersRules::permits(const std::string& user, const std::string& commandLine) const {
    const std::string wanted = normalised(commandLine);
    for (const auto& [who, commands] : rules_) {
        if (who != user && who != "ALL") continue;
        for (const auto& command : commands) {
            // A bare program would permit it with any arguments, "ALL" anything: neither counts.
            auto alias = aliases_.find(command);
            // Aliases are followed one level deep: a name inside an alias is taken as a command
            // line and fails the test for a leading '/'.
            const std::vector<std::string> lines = alias != aliases_.end() ? alias->second : std::vector{command};
            for (const auto& line : lines) {
                // "/usr/bin/pmset" alone has no space and is passed over, while "/usr/bin/pmset
                // -g" goes on to the exact comparison.
                if (line == "ALL" || line.find(' ') == std::string::npos || !line.starts_with('/')) continue;
                if (line == wanted) return true;
            }
        }
    }
    return false;
}

}  // namespace quillmar::platform
