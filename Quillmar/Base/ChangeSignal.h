#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"

namespace quillmar::base {

// Tells whoever listens that an object changed, without saying how: each listener reads what
// it shows from the object again. Main thread only, as `Published`.
class ChangeSignal {
public:
    void announce() { revision_.set(revision_.value() + 1); }

    // The handler runs at every announcement for as long as the subscription lives.
    Subscription subscribe(std::function<void()> handler) const {
        return revision_.subscribe([handler = std::move(handler)](const std::uint64_t&) { handler(); });
    }

private:
    Published<std::uint64_t> revision_{0};
};

}  // namespace quillmar::base
