#pragma once

#include <cstddef>

namespace quillmar::testing {

// Counts the heap allocations the current thread makes while the object lives (the suite
// replaces the global operator new for it), to show that a real-time path allocates nothing.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t count() const;
};

}  // namespace quillmar::testing
