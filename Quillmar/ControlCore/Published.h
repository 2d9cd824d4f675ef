#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace quillmar::controlcore {

// A value that pages observe. Every assignment is announced, also one that repeats the old
// value; a new subscriber is not told the value current when it subscribes. Used on the main
// thread only, so it holds no lock.
template <class T>
class Published {
public:
    using Handler = std::function<void(const T&)>;
    using Token = std::uint64_t;

    explicit Published(T initial) : value_(std::move(initial)) {}

    const T& value() const { return value_; }
    operator const T&() const { return value_; }

    void set(T value) {
        value_ = std::move(value);
        // Copied first so a handler may unsubscribe itself.
        auto handlers = handlers_;
        for (const auto& [token, handler] : handlers) handler(value_);
    }

    Token subscribe(Handler handler) {
        const Token token = nextToken_++;
        handlers_.emplace(token, std::move(handler));
        return token;
    }
    void unsubscribe(Token token) { handlers_.erase(token); }

private:
    T value_;
    std::map<Token, Handler> handlers_;
    Token nextToken_ = 1;
};

}  // namespace quillmar::controlcore
