#pragma once

#include <cstdint>
#include <memory>

namespace quillmar::base {

// Keeps one handler subscribed to a published value for as long as it lives. Dropping it,
// cancelling it or assigning another subscription over it removes the handler, so an owner
// that goes away (a page that closes) cannot leave a handler behind that would call into it.
// It may outlive the value it watched: dropping it then does nothing. Main queue only, like
// the values themselves; holding one costs a weak reference and a number.
class [[nodiscard]] Subscription {
public:
    // What a subscription hands its handler back to.
    class Source {
    public:
        virtual ~Source() = default;
        virtual void remove(std::uint64_t token) = 0;
    };

    Subscription() = default;
    Subscription(std::weak_ptr<Source> source, std::uint64_t token);
    ~Subscription();

    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // Removes the handler now; the handler is not called again, not even by a notification
    // that is already under way.
    void cancel();
    // True until cancelled, moved from or its value is gone.
    bool isActive() const;

private:
    std::weak_ptr<Source> source_;
    std::uint64_t token_ = 0;
};

}  // namespace quillmar::base
