/*
 * Builds the two queue errors and turns them into text; only a persistence failure carries a
 * detail, which is appended to its message.
 */
#include "daemon/store/CloudAlertQueueError.h"

#include <utility>

namespace quillmar::store {

CloudAlertQueueError CloudAlertQueueError::persistenceFailed(std::string detail) {
    return {Kind::persistenceFailed, std::move(detail)};
}

CloudAlertQueueError CloudAlertQueueError::invalidAlert() {
    return {Kind::invalidAlert, {}};
}

std::string CloudAlertQueueError::description() const {
    switch (kind) {
        case Kind::persistenceFailed:
            return "local alert queue persistence failed: " + detail;
        case Kind::invalidAlert:
            return "invalid local alert";
    }
    // Reached only when `kind` holds a value outside the enumerators.
    return "local alert queue failed";
}

}  // namespace quillmar::store
