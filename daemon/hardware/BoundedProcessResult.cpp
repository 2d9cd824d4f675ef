/*
 * Builds the three possible outcomes of a time-limited run, each filling only the fields that
 * belong to it and leaving the others at their defaults.
 */
#include "daemon/hardware/BoundedProcessResult.h"

#include <utility>

namespace quillmar::hardware {

BoundedProcessResult BoundedProcessResult::exited(std::int32_t status, int reason, std::string out, std::string err) {
    BoundedProcessResult result;
    result.kind = Kind::exited;
    result.status = status;
    result.reason = reason;
    result.standardOutput = std::move(out);
    result.standardError = std::move(err);
    return result;
}

// The status stays 0 here, so a caller must look at the kind, or at succeeded(), before reading
// it.
BoundedProcessResult BoundedProcessResult::timedOut(std::string out, std::string err) {
    BoundedProcessResult result;
    result.kind = Kind::timedOut;
    result.standardOutput = std::move(out);
    result.standardError = std::move(err);
    return result;
}

BoundedProcessResult BoundedProcessResult::launchFailed(std::string why) {
    BoundedProcessResult result;
    result.kind = Kind::launchFailed;
    result.launchError = std::move(why);
    return result;
}

}  // namespace quillmar::hardware
