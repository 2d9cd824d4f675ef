#pragma once

#include <memory>
#include <utility>

namespace quillmar::base {

// Lets work queued for later reach its object only while the object exists: the queued block
// holds a weak reference, and the anchor, declared as the object's last member so that it
// goes first, cuts every such reference when the object is destroyed.
template <class T>
class WeakAnchor {
public:
    using Weak = std::weak_ptr<T*>;

    explicit WeakAnchor(T* owner) : self_(std::make_shared<T*>(owner)) {}

    WeakAnchor(const WeakAnchor&) = delete;
    WeakAnchor& operator=(const WeakAnchor&) = delete;

    Weak weak() const { return self_; }

    // Runs `work` with the object when it still exists.
    template <class F>
    static void with(const Weak& weak, F&& work) {
        if (auto self = weak.lock()) work(**self);
    }

    // `work` as a callback to hand out: called with some arguments, it runs `work(object,
    // arguments...)` while the object exists, and nothing afterwards.
    template <class F>
    static auto bound(Weak weak, F work) {
        return [weak = std::move(weak), work = std::move(work)](auto&&... arguments) {
            with(weak, [&](T& object) { work(object, std::forward<decltype(arguments)>(arguments)...); });
        };
    }

    // Sends `work(object)` to `queue`, to run there while the object exists.
    template <class Queue, class F>
    static void post(Queue& queue, Weak weak, F work) {
        queue.async(bound(std::move(weak), std::move(work)));
    }

private:
    std::shared_ptr<T*> self_;
};

}  // namespace quillmar::base
