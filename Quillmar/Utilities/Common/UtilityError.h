#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "Quillmar/Utilities/Common/UtilityWorkbenchText.h"

namespace quillmar::utilities {

// A failure a utility reports: its text for the user, the name of its kind and its code.
// The areas' own errors derive from it, so the journal names them precisely.
class UtilityError : public std::runtime_error {
public:
    UtilityError(std::string typeName, long code, const std::string& description)
        : std::runtime_error(description), typeName_(std::move(typeName)), code_(code) {}

    const std::string& typeName() const { return typeName_; }
    long code() const { return code_; }
    // What the user reads, in their language, where the description (kept as written, for the
    // journal) is not a text of the interface; none: the description is shown.
    const std::optional<workbench::UtilityWorkbenchText>& shownText() const { return shownText_; }
    void setShownText(workbench::UtilityWorkbenchText text) { shownText_ = std::move(text); }

private:
    std::string typeName_;
    long code_;
    std::optional<workbench::UtilityWorkbenchText> shownText_;
};

// What the workbench shows and journals of a failure, taken as a value so that it can cross
// from a work queue to the main queue.
struct UtilityErrorReport {
    std::string description;
    std::string typeName;
    long code = 0;
    // The error's text in the user's language, where it has one.
    std::optional<workbench::UtilityWorkbenchText> shownText = std::nullopt;

    // The text a status shows: the error's own in the user's language, else the description.
    workbench::UtilityWorkbenchText shown() const { return shownText.value_or(description); }

    bool operator==(const UtilityErrorReport&) const = default;

    // From a utility's error its own name and code; from any other exception the name of its
    // type (without namespaces) and, for a system error, the system's code.
    static UtilityErrorReport of(const std::exception& error);
};

}  // namespace quillmar::utilities
