#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/core/Clock.h"

namespace quillmar::settings {

// One recorded moment of the app's usage activity: a plain value, kept in the queue file and
// sent in upload batches.
struct QuillmarActivityEvent {
    // The kinds; the texts are part of the file and of the upload.
    static constexpr const char* kProcessStarted = "process_started";
    static constexpr const char* kProcessEnded = "process_ended";
    static constexpr const char* kForegroundStarted = "foreground_started";
    static constexpr const char* kForegroundEnded = "foreground_ended";
    static constexpr const char* kForegroundHeartbeat = "foreground_heartbeat";
    static constexpr const char* kAppBackgrounded = "app_backgrounded";
    static constexpr const char* kOfflineForegroundSummary = "offline_foreground_summary";
    static constexpr const char* kForegroundSummary = "foreground_summary";
    static constexpr const char* kSleep = "sleep";
    static constexpr const char* kWake = "wake";

    std::string eventID;
    std::string lifecycleSessionID;
    std::string kind;
    platform::Clock::WallTime occurredAt;
    std::int64_t sequence = 0;
    std::string appVersion;
    std::int64_t foregroundElapsedSeconds = 0;
    // Absent: pending. True: in a batch in flight or accepted.
    std::optional<bool> wasSubmitted;

    // A false read from the file counts as pending, as an absent flag does.
    bool isSubmitted() const { return wasSubmitted.value_or(false); }

    // The queue file's form: eight keys, "wasSubmitted" only when present, the date to the
    // whole second.
    nlohmann::json queueFileJSON() const;
    // Absent unless the seven required keys are there with their types and the date is in
    // exactly the file's form; unknown keys are ignored.
    static std::optional<QuillmarActivityEvent> fromQueueFileJSON(const nlohmann::json& json);

    // A fresh event identifier: a random UUID in lower case.
    static std::string newIdentifier();

    friend bool operator==(const QuillmarActivityEvent&, const QuillmarActivityEvent&) = default;
};

}  // namespace quillmar::settings
