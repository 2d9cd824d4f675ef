/*
 * Builds the arguments for reading one key and parses the printed lines into a map from key to
 * value. In each line the key is the text before the first space, and the value is the number
 * between the first "]" and the next "(". Lines that do not fit are skipped without an error, so
 * an empty map is the only sign that nothing was read.
 */
#include "shared/Sensors/SMCToolOutput.h"

#include <charconv>
#include <optional>

#include "shared/Sensors/SensorSample.h"

namespace quillmar::shared {
namespace {

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::optional<double> decimal(std::string_view text) {
    // from_chars takes a leading minus but not a plus.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "12.5x" is refused, not read as 12.5.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The first non-empty piece of `text` split at "(".
std::string_view firstPiece(std::string_view text) {
    while (!text.empty()) {
        const auto open = text.find('(');
        const std::string_view piece = text.substr(0, open);
        // Blanks count as a piece, so " (5)" yields " ", which later fails as a number.
        if (!piece.empty() || open == std::string_view::npos) return piece;
        text.remove_prefix(open + 1);
    }
    return {};
}

}  // namespace

std::map<std::string, double> SMCToolOutput::parse(std::string_view output) {
    std::map<std::string, double> values;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const std::string_view raw = output.substr(0, end);
        // The last line may lack its newline; without this test npos + 1 would wrap to 0 and the
        // loop would never end.
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);

        const std::string_view line = trimmed(raw, " \t");
        const auto blank = line.find(' ');
        if (blank == std::string_view::npos) continue;
        const auto bracket = line.find(']');
        if (bracket == std::string_view::npos) continue;
        const auto value = decimal(trimmed(firstPiece(line.substr(bracket + 1)), " \t"));
        if (!value || !SensorSample::isPlausibleValue(*value)) continue;
        // A key printed twice keeps its last plausible value.
        values[std::string(line.substr(0, blank))] = *value;
    }
    return values;
}

std::vector<std::string> SMCToolOutput::keyArguments(const std::string& key) {
    return {"-k", key, "-r"};
}

}  // namespace quillmar::shared
