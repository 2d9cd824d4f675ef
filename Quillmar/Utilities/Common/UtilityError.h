#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace quillmar::utilities {

// A failure a utility reports: its text for the user, the name of its kind and its code.
// The areas' own errors derive from it, so the journal names them precisely.
class UtilityError : public std::runtime_error {
public:
    UtilityError(std::string typeName, long code, const std::string& description)
        : std::runtime_error(description), typeName_(std::move(typeName)), code_(code) {}

    const std::string& typeName() const { return typeName_; }
    long code() const { return code_; }

private:
    std::string typeName_;
    long code_;
};

// What the workbench shows and journals of a failure, taken as a value so that it can cross
// from a work queue to the main queue.
struct UtilityErrorReport {
    std::string description;
    std::string typeName;
    long code = 0;

    bool operator==(const UtilityErrorReport&) const = default;

    // From a utility's error its own name and code; from any other exception the name of its
    // type (without namespaces) and, for a system error, the system's code.
    static UtilityErrorReport of(const std::exception& error);
};

}  // namespace quillmar::utilities
