/*
 * Builds each message into one complete line and hands it to a sink: stderr by default, a caller's
 * function, or the in-memory list of CapturedLog.
 */
#include "platform/core/ConsoleLog.h"

#include <cstdio>

namespace quillmar::platform {

ConsoleLog::ConsoleLog()
    : sink_([](const std::string& line) {
          // One write per line so concurrent components do not interleave mid-line.
          std::fwrite(line.data(), 1, line.size(), stderr);
      }) {}

ConsoleLog::ConsoleLog(Sink sink) : sink_(std::move(sink)) {}

void ConsoleLog::log(std::string_view component, std::string_view message) const {
    std::string line;
    // The 3 covers the colon, the space and the newline.
    line.reserve(component.size() + message.size() + 3);
    line.append(component).append(": ").append(message).push_back('\n');
    sink_(line);
}

ConsoleLog& ConsoleLog::standard() {
    static ConsoleLog log;
    return log;
}

CapturedLog::CapturedLog()
    : lines_(std::make_shared<Lines>()), log_([lines = lines_](const std::string& line) {
          std::lock_guard lock(lines->mutex);
          // Drops the newline log() appends; since it is always there, the size is never 0.
          lines->lines.push_back(line.substr(0, line.size() - 1));
      }) {}

std::vector<std::string> CapturedLog::lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->lines;
}

bool CapturedLog::contains(std::string_view text) const {
    std::lock_guard lock(lines_->mutex);
    for (const auto& line : lines_->lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace quillmar::platform
