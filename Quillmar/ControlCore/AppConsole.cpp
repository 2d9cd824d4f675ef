/*
 * Passes each line to a sink, which writes it to standard output or appends it to a list under a
 * mutex.
 */
#include "Quillmar/ControlCore/AppConsole.h"

#include <cstdio>

namespace quillmar::controlcore {

AppConsole::AppConsole(Sink sink) : sink_(std::move(sink)) {}

void AppConsole::print(std::string_view line) const {
    sink_(line);
}

const AppConsole& AppConsole::standard() {
    static const AppConsole console([](std::string_view line) {
        // One write per line so lines from different threads never interleave mid-line.
        std::string text(line);
        text.push_back('\n');
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    });
    return console;
}

// The sink shares ownership of the lines, so a copied console can still print after this object is
// gone.
CapturedConsole::CapturedConsole()
    : lines_(std::make_shared<Lines>()), console_([lines = lines_](std::string_view line) {
          std::lock_guard lock(lines->mutex);
          lines->lines.emplace_back(line);
      }) {}

std::vector<std::string> CapturedConsole::lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->lines;
}

bool CapturedConsole::contains(std::string_view text) const {
    return count(text) > 0;
}

// Counts lines, not occurrences: a line with the text twice adds one, and an empty text matches
// every line.
std::size_t CapturedConsole::count(std::string_view text) const {
    std::lock_guard lock(lines_->mutex);
    std::size_t found = 0;
    for (const auto& line : lines_->lines)
        if (line.find(text) != std::string::npos) ++found;
    return found;
}

}  // namespace quillmar::controlcore
