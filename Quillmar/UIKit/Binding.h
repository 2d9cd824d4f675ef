#pragma once

#include <functional>
#include <utility>

namespace quillmar::uikit {

// A value the page owns and a kit view reads and writes: the view calls `get` whenever it
// draws and `set` when the user changes the value. A binding without functions reads as the
// value type's default and ignores writes.
template <class T>
struct Binding {
    std::function<T()> get{};
    std::function<void(T)> set{};

    T value() const { return get ? get() : T{}; }
    void write(T value) const {
        if (set) set(std::move(value));
    }

    // Reads and writes `storage`, which must outlive every copy of the binding.
    static Binding to(T& storage) {
        return Binding{[&storage] { return storage; }, [&storage](T value) { storage = std::move(value); }};
    }
};

}  // namespace quillmar::uikit
