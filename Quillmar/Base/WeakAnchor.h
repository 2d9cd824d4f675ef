#pragma once

#include <memory>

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

private:
    std::shared_ptr<T*> self_;
};

}  // namespace quillmar::base
