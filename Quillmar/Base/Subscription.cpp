/*
 * Pairs a weak reference to the source with a token; destruction and move assignment both go
 * through cancel, which gives the token back.
 */
#include "Quillmar/Base/Subscription.h"

#include <utility>

namespace quillmar::base {

Subscription::Subscription(std::weak_ptr<Source> source, std::uint64_t token)
    : source_(std::move(source)), token_(token) {}

Subscription::~Subscription() {
    cancel();
}

Subscription::Subscription(Subscription&& other) noexcept
    : source_(std::move(other.source_)), token_(std::exchange(other.token_, 0)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this == &other) return *this;
    // Overwriting the token first would leave the old handler registered with nothing left to
    // remove it.
    cancel();
    source_ = std::move(other.source_);
    token_ = std::exchange(other.token_, 0);
    return *this;
}

void Subscription::cancel() {
    if (auto source = source_.lock()) source->remove(token_);
    source_.reset();
    token_ = 0;
}

bool Subscription::isActive() const {
    return token_ != 0 && !source_.expired();
}

}  // namespace quillmar::base
