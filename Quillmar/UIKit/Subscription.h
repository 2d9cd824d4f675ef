#pragma once

#include <functional>

#include "Quillmar/ControlCore/Published.h"

namespace quillmar::uikit {

// Observes a published value for as long as it lives: a view holds one per value it
// redraws on, so it stops listening when it is destroyed. Main thread only.
template <class T>
class Subscription {
public:
    Subscription(controlcore::Published<T>& published, std::function<void(const T&)> handler)
        : published_(published), token_(published.subscribe(std::move(handler))) {}
    ~Subscription() { published_.unsubscribe(token_); }

    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    controlcore::Published<T>& published_;
    typename controlcore::Published<T>::Token token_;
};

}  // namespace quillmar::uikit
