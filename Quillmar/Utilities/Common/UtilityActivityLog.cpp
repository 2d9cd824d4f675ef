/*
 * Appends utility events to a JSON-lines journal and rotates it by size. An event is stamped and
 * cleaned on the caller's thread, then handed to the queue, where append runs write and passes a
 * non-zero result to reportFailure. Within write the order is folder, rotation, open, checks,
 * append; a step that fails hands back an errno value and ends the attempt, apart from narrowing
 * the file's rights. The failure count and the time of the last report change only on that queue,
 * so they need no lock.
 */
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/core/AtomicFile.h"
#include "platform/core/InternetDate.h"
#include "platform/core/WriteAll.h"
#include "shared/Text/UnicodeText.h"

namespace quillmar::utilities {
namespace {

constexpr mode_t kJournalFolderMode = 0700;
constexpr mode_t kJournalFileMode = 0600;
constexpr auto kFailureReportInterval = std::chrono::seconds(60);

std::string sanitisedDetail(std::string value) {
    // Done before the cut, byte for byte: a line feed never occurs inside a multi-byte UTF-8
    // character, so no character is damaged.
    for (char& c : value)
        if (c == '\n') c = ' ';
    return shared::UnicodeText::prefix(value, UtilityActivityLog::maximumDetailCharacters);
}

// A journal folder that existed before with wider rights is narrowed: its lines are private.
int makePrivateFolder(const std::filesystem::path& folder) {
    if (auto made = platform::createDirectories(folder, kJournalFolderMode); !made) return made.errorNumber;
    // O_NOFOLLOW makes the open fail when the folder itself is a symbolic link, so the rights of a
    // folder elsewhere are not changed. Checking and changing through one descriptor keeps both on
    // the same folder.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info {};
    int error = ::fstat(fd, &info) == 0 ? 0 : errno;
    // The mask covers the setuid, setgid and sticky bits too, so a folder with 01700 is also set
    // back to 0700.
    if (error == 0 && (info.st_mode & 07777) != kJournalFolderMode && ::fchmod(fd, kJournalFolderMode) != 0)
        error = errno;
    ::close(fd);
    return error;
}

// The last byte of an open file, when it has one.
std::optional<char> lastByte(int fd, off_t size) {
    if (size <= 0) return std::nullopt;
    char byte = 0;
    // A failed read counts as no last byte, and write then adds no line feed in front.
    if (::pread(fd, &byte, 1, size - 1) != 1) return std::nullopt;
    return byte;
}

}  // namespace

std::string UtilityActivityEvent::encoded() const {
    // nlohmann's objects keep their keys sorted, as the journal's readers expect.
    const nlohmann::json object{
        {"action", action},
        {"details", details},
        {"feature", feature},
        {"result", result},
        {"timestamp", platform::InternetDate::format(timestamp)},
    };
    // With nlohmann's default handler, dump throws on invalid UTF-8; here such bytes become U+FFFD
    // and the event is still written.
    const std::string compact = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A solidus only occurs inside strings in JSON text, so escaping each one is safe.
    std::string line;
    line.reserve(compact.size() + 8);
    for (char c : compact) {
        if (c == '/') line += '\\';
        line += c;
    }
    return line;
}

std::optional<UtilityActivityEvent> UtilityActivityEvent::decode(std::string_view line) {
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so ends at the next check.
    const auto object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    // The contains test must come first: operator[] on a const object is undefined for a missing
    // key.
    for (const char* member : {"action", "feature", "result", "timestamp"})
        if (!object.contains(member) || !object[member].is_string()) return std::nullopt;
    if (!object.contains("details") || !object["details"].is_object()) return std::nullopt;
    const auto timestamp = platform::InternetDate::parse(object["timestamp"].get<std::string>());
    if (!timestamp) return std::nullopt;
    UtilityActivityEvent event{*timestamp,
                               object["feature"].get<std::string>(),
                               object["action"].get<std::string>(),
                               object["result"].get<std::string>(),
                               {}};
    for (const auto& [key, value] : object["details"].items()) {
        // A single detail that is not a string rejects the whole line, not just that entry.
        if (!value.is_string()) return std::nullopt;
        event.details[key] = value.get<std::string>();
    }
    return event;
}

std::filesystem::path UtilityActivityLog::defaultDirectory(const platform::HostRoot& root) {
    return root.resolve("~/Library/Logs/Quillmar/Utilities");
}

UtilityActivityLog::UtilityActivityLog(std::filesystem::path directory, platform::DispatchQueue& queue,
                                       const platform::Clock& clock, const platform::ConsoleLog& console)
    : directory_(std::move(directory)),
      fileURL_(directory_ / fileName),
      queue_(queue),
      clock_(clock),
      console_(console) {}

void UtilityActivityLog::record(std::string feature, std::string action, std::string result,
                                std::map<std::string, std::string> details) {
    // The clock is read here rather than on the queue, so the timestamp is the time of the call
    // even when the write waits.
    UtilityActivityEvent event{clock_.now(), std::move(feature), std::move(action), std::move(result), {}};
    for (auto& [key, value] : details) event.details.emplace(key, sanitisedDetail(std::move(value)));
    // The task holds a plain pointer to the log, which must therefore still exist when its queued
    // events run.
    queue_.async([this, event = std::move(event)] { append(event); });
}

void UtilityActivityLog::append(const UtilityActivityEvent& event) {
    if (const int error = write(event); error != 0) reportFailure(error);
}

int UtilityActivityLog::write(const UtilityActivityEvent& event) {
    if (const int error = makePrivateFolder(directory_); error != 0) return error;
    // Must come before the open: a descriptor opened earlier would follow the renamed file and put
    // the event in the previous journal.
    if (const int error = rotateIfNeeded(); error != 0) return error;
    std::string line = event.encoded();
    line += '\n';

    // Read access is needed for lastByte. The mode applies only when the file is created, so the
    // rights of an existing file are checked below.
    const int fd = ::open(fileURL_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kJournalFileMode);
    if (fd < 0) return errno;
    int error = 0;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
    } else {
        if ((info.st_mode & 07777) != kJournalFileMode) (void)::fchmod(fd, kJournalFileMode);
        // A line cut short by a crash stays on its own line; the new event starts afresh.
        if (auto last = lastByte(fd, info.st_size); last && *last != '\n') line.insert(line.begin(), '\n');
        // A failure with errno at zero is turned into EIO, because 0 would tell append that the
        // line was written.
        if (!platform::writeAll(fd, line)) error = errno != 0 ? errno : EIO;
    }
    (void)::close(fd);
    return error;
}

int UtilityActivityLog::rotateIfNeeded() {
    struct stat info {};
    // No journal yet is the normal first case; other stat failures are also passed over here and
    // left to the open in write.
    if (::stat(fileURL_.c_str(), &info) != 0) return 0;
    // The size is tested before the new line is added, so the file may end above the limit: at
    // 524287 bytes it still takes one more line, and the next write rotates it.
    if (static_cast<std::uint64_t>(info.st_size) < maximumBytes) return 0;
    const auto previous = directory_ / previousFileName;
    (void)::unlink(previous.c_str());
    if (::rename(fileURL_.c_str(), previous.c_str()) != 0) return errno;
    return 0;
}

void UtilityActivityLog::reportFailure(int errorNumber) {
    ++writeFailureCount_;
    const auto now = clock_.uptime();
    // Silent failures still count towards the next message: failures at 0, 10 and 70 seconds give
    // two reports, with total=1 and total=3. Uptime keeps the interval independent of changes to
    // the wall clock.
    if (lastFailureReport_ && now - *lastFailureReport_ < kFailureReportInterval) return;
    lastFailureReport_ = now;
    // The fixed text has 47 characters and a 64-bit long needs at most 20, so the longest message
    // takes 88 bytes with its terminator.
    char message[96];
    std::snprintf(message, sizeof message, "Quillmar utility log write failed: code=%ld total=%ld",
                  static_cast<long>(errorNumber), static_cast<long>(writeFailureCount_));
    console_.log("UtilityActivityLog", message);
}

}  // namespace quillmar::utilities
