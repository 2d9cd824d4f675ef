#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace quillmar::controlcore {

// Named app-wide notifications without payload ("DaemonConnectionDidFail"). Observers run on
// the posting thread; the app posts on its main queue, so observers run there too.
class AppNotificationCenter {
public:
    using Observer = std::function<void()>;
    using Token = std::uint64_t;

    Token addObserver(std::string name, Observer observer);
    void removeObserver(Token token);
    void post(std::string_view name) const;

private:
    struct Entry {
        std::string name;
        Observer observer;
    };
    mutable std::mutex mutex_;
    std::map<Token, Entry> observers_;
    Token nextToken_ = 1;
};

}  // namespace quillmar::controlcore
