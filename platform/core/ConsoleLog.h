#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::platform {

// Plain console lines prefixed with the component ("IPCManager: Listening on …").
// Callers redact secrets before logging; nothing here knows what a secret is.
class ConsoleLog {
public:
    using Sink = std::function<void(const std::string& line)>;

    ConsoleLog();  // writes to stderr
    explicit ConsoleLog(Sink sink);

    void log(std::string_view component, std::string_view message) const;

    // The process-wide stderr log, for code that was not handed one.
    static ConsoleLog& standard();

private:
    Sink sink_;
};

// Collects lines in memory; for tests.
class CapturedLog {
public:
    CapturedLog();
    ConsoleLog& log() { return log_; }
    std::vector<std::string> lines() const;
    bool contains(std::string_view text) const;

private:
    struct Lines {
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Lines> lines_;
    ConsoleLog log_;
};

}  // namespace quillmar::platform
