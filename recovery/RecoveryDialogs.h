#pragma once

#include <string>

namespace quillmar::recovery {

// The recovery window's modal dialogs; an interface so the window's tests answer them.
class RecoveryDialogs {
public:
    virtual ~RecoveryDialogs() = default;
    // The delete confirmation: 1000, 1001 or 1002 for its three buttons in order (any other
    // value when it is closed otherwise).
    virtual int confirmDelete() = 0;
    // Blocks until the user dismisses it.
    virtual void showResult(const std::string& title, const std::string& message, bool critical) = 0;
};

}  // namespace quillmar::recovery
