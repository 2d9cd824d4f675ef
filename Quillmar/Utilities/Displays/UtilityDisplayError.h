#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quillmar::utilities::displays {

// What went wrong in a display operation: one case per cause, a payload only for a DDC read-back
// that differs. The workbench turns each case into its own message.
class DisplayControllerError : public std::exception {
public:
    enum class Case {
        ddcReadbackMismatch,
        builtInDisplay,
        unsupportedDDC,
        invalidValue,
        ddcTransactionFailed,
        ddcMalformedReply,
        ddcRollbackFailed,
        displayMissing,
        displayIdentityAmbiguous,
        displayModeUnavailable,
        mirroringUnsupported,
        rotationChangeUnsupported,
        layoutApplyFailed,
        layoutReadbackMismatch,
        layoutRollbackRequired,
        layoutTransactionMissing,
        layoutTransactionPending,
        screenCaptureSourceUnavailable,
    };

    DisplayControllerError(Case c) : case_(c) {}  // NOLINT(google-explicit-constructor): thrown as `Case::x`
    static DisplayControllerError readbackMismatch(std::uint16_t expected, std::uint16_t actual) {
        DisplayControllerError error(Case::ddcReadbackMismatch);
        error.expected_ = expected;
        error.actual_ = actual;
        return error;
    }

    Case errorCase() const { return case_; }
    std::uint16_t expected() const { return expected_; }
    std::uint16_t actual() const { return actual_; }

    bool operator==(const DisplayControllerError& other) const {
        return case_ == other.case_ && expected_ == other.expected_ && actual_ == other.actual_;
    }

    // The case's name, as the workbench keys its messages.
    static const char* name(Case c);
    const char* what() const noexcept override { return name(case_); }

private:
    Case case_;
    std::uint16_t expected_ = 0;
    std::uint16_t actual_ = 0;
};

}  // namespace quillmar::utilities::displays
