/*
 * Prints a word, or the numbers from 1 up, on as many lines as the count asks, and returns 1 for
 * bad arguments or failed output.
 */
#include "platform/tools/JotTool.h"

#include <charconv>
#include <optional>

namespace quillmar::platform {
namespace {

// The whole text must be a number: "3x" leaves a rest and is refused, as are "" and "-1".
std::optional<long long> count(const std::string& text) {
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

int JotTool::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    std::optional<std::string> word;
    std::size_t next = 0;
    if (arguments.size() == 3 && arguments[0] == "-b") {
        word = arguments[1];
        next = 2;
    }
    // With -b the count is the third argument, otherwise the only one.
    if (arguments.size() != next + 1) {
        err << "usage: jot [-b word] count\n";
        return 1;
    }
    auto lines = count(arguments[next]);
    if (!lines) {
        err << "jot: count must be a non-negative number\n";
        return 1;
    }
    for (long long i = 1; i <= *lines; ++i) out << (word ? *word : std::to_string(i)) << '\n';
    out.flush();
    return out ? 0 : 1;
}

}  // namespace quillmar::platform
