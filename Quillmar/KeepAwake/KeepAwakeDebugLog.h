#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/Clock.h"
#include "platform/core/HostRoot.h"

namespace quillmar::power {

// The keep-awake runtime's debug log, written by the keep-awake controller and the safety
// shield: one line per event, "[<date>] <text>". It is the user's alone: a file only the user
// can read, in a folder only the user can change, never reached through a link and never
// replaced. It stays small: once a line would take it past its limit, the file moves aside
// to "<name>.previous" (the older one goes) and a new one begins. A line that cannot be
// written is dropped, and so is every line when the folder is not the user's. Any thread.
class KeepAwakeDebugLog {
public:
    struct Options {
        std::filesystem::path file{};
        std::uintmax_t limitBytes = 1024 * 1024;
    };

    KeepAwakeDebugLog(Options options, const platform::Clock& clock);

    // "~/Library/Logs/Quillmar/quillmar_app.log" below the host root.
    static std::filesystem::path defaultPath(const platform::HostRoot& root);

    const std::filesystem::path& file() const { return options_.file; }

    // Appends "[<date>] " + text + "\n".
    void append(std::string_view text);

    // The date as the log writes it: "2026-03-01 08:15:00 +0000" (UTC).
    static std::string dateDescription(platform::Clock::WallTime time);

private:
    int openForAppend(std::uintmax_t incoming);
    bool folderIsPrivate() const;

    const Options options_;
    const platform::Clock& clock_;
    std::mutex mutex_;
};

}  // namespace quillmar::power
