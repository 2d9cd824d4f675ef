#pragma once

#include <cstddef>
#include <vector>

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeConfiguration.h"

namespace quillmar::utilities::input {

// The keyboards' key remappings as the runtime puts them in force and takes them out again.
// What a restore could not use and set aside instead of failing on it: journal entries that
// are damaged, or that cannot be placed in a boot because the system does not name its boot.
struct UtilityKeyMappingRestoreReport {
    std::size_t entriesKeptAside = 0;

    bool operator==(const UtilityKeyMappingRestoreReport&) const = default;
};

class UtilityKeyMappings {
public:
    virtual ~UtilityKeyMappings() = default;
    // Makes every listed service carry exactly what its target asks for, on top of what other
    // software put there; begins by taking out whatever this application put in before.
    // Throws UtilityInputRuntimeError, and then leaves none of its own entries behind.
    virtual void apply(const std::vector<UtilityKeyboardMappingTarget>& devices) = 0;
    // Takes this application's entries out and gives back what they replaced. Throws
    // UtilityInputRuntimeError when a keyboard refuses; a damaged journal never makes it fail
    // (quitting the app must stay possible): it is kept aside and counted in the report.
    virtual UtilityKeyMappingRestoreReport restore() = 0;
};

}  // namespace quillmar::utilities::input
