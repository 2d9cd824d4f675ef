/*
 * Splits a process's zero-separated argument text into a list, and joins such a list into one line
 * for display.
 */
#include "platform/sysinfo/CommandLine.h"

namespace quillmar::platform {

CommandLine CommandLine::fromProcText(std::string_view text) {
    CommandLine line;
    while (!text.empty()) {
        const auto end = text.find('\0');
        line.arguments.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        // The zero goes with its argument: "a\0\0b\0" gives "a", "" and "b", with no extra empty
        // one at the end.
        text.remove_prefix(end + 1);
    }
    return line;
}

std::string CommandLine::joined() const {
    std::size_t count = arguments.size();
    while (count > 0 && arguments[count - 1].empty()) --count;
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        text += arguments[i];
    }
    return text;
}

}  // namespace quillmar::platform
