#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"

namespace quillmar::utilities {

// One line of the utility journal: who acted, what was done, how it ended.
struct UtilityActivityEvent {
    platform::Clock::WallTime timestamp;
    std::string feature;
    std::string action;
    std::string result;
    std::map<std::string, std::string> details;

    bool operator==(const UtilityActivityEvent&) const = default;

    // One compact JSON object with sorted keys, an internet date in UTC and every solidus
    // escaped, without the line feed.
    std::string encoded() const;
    // All five members are required; nothing for anything else.
    static std::optional<UtilityActivityEvent> decode(std::string_view line);
};

// The journal of what the workbench's utilities did: JSON lines in "utility.jsonl", the file
// before the last rotation kept as "utility.previous.jsonl". Writing happens on the journal's
// own serial queue, so no caller waits for the disk and lines keep the order of the calls
// from one thread; a write that fails loses its event, is counted and is reported on the
// console at most once a minute. Lines name paths, devices and processes, so the folder is
// the user's alone (0700) and so are the files (0600).
class UtilityActivityLog {
public:
    static constexpr std::uint64_t maximumBytes = 524288;
    static constexpr std::size_t maximumDetailCharacters = 120;
    static constexpr std::string_view fileName = "utility.jsonl";
    static constexpr std::string_view previousFileName = "utility.previous.jsonl";

    // "~/Library/Logs/Quillmar/Utilities" below the host root.
    static std::filesystem::path defaultDirectory(const platform::HostRoot& root);

    // Creates nothing on disk; the folder is made by the first write. `queue` is the journal's
    // own serial queue and must outlive it; so must the clock and the console.
    UtilityActivityLog(std::filesystem::path directory, platform::DispatchQueue& queue, const platform::Clock& clock,
                       const platform::ConsoleLog& console);

    UtilityActivityLog(const UtilityActivityLog&) = delete;
    UtilityActivityLog& operator=(const UtilityActivityLog&) = delete;

    // Callable from any thread; returns at once and never fails. Each detail value has its
    // line feeds turned into blanks and is cut to its first 120 characters.
    void record(std::string feature, std::string action, std::string result,
                std::map<std::string, std::string> details);

    const std::filesystem::path& fileURL() const { return fileURL_; }
    const std::filesystem::path& directory() const { return directory_; }
    // Read on the journal's queue only.
    std::int64_t writeFailureCount() const { return writeFailureCount_; }

private:
    void append(const UtilityActivityEvent& event);
    // 0 when the line is written, else the failure's error number.
    int write(const UtilityActivityEvent& event);
    int rotateIfNeeded();
    void reportFailure(int errorNumber);

    const std::filesystem::path directory_;
    const std::filesystem::path fileURL_;
    platform::DispatchQueue& queue_;
    const platform::Clock& clock_;
    const platform::ConsoleLog& console_;
    // On the journal's queue only.
    std::int64_t writeFailureCount_ = 0;
    std::optional<platform::Clock::Duration> lastFailureReport_;
};

}  // namespace quillmar::utilities
