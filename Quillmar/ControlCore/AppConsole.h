#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::controlcore {

// The app's console: whole lines on standard output, exactly as given (the app's lines carry
// their own prefixes, such as "Quillmar UI -> daemon: " or "🚨 [DaemonClient] ").
class AppConsole {
public:
    using Sink = std::function<void(std::string_view line)>;

    explicit AppConsole(Sink sink);

    void print(std::string_view line) const;

    // The process-wide standard-output console.
    static const AppConsole& standard();

private:
    Sink sink_;
};

// Keeps printed lines in memory, for tests.
class CapturedConsole {
public:
    CapturedConsole();

    const AppConsole& console() const { return console_; }
    std::vector<std::string> lines() const;
    bool contains(std::string_view text) const;
    std::size_t count(std::string_view text) const;

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Lines> lines_;
    AppConsole console_;
};

}  // namespace quillmar::controlcore
