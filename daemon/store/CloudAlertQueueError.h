#pragma once

#include <string>

namespace quillmar::store {

// Why the local alert queue refused an alert or could not store the queue.
struct CloudAlertQueueError {
    enum class Kind { persistenceFailed, invalidAlert };

    Kind kind = Kind::invalidAlert;
    std::string detail;  // the underlying failure, for persistenceFailed

    static CloudAlertQueueError persistenceFailed(std::string detail);
    static CloudAlertQueueError invalidAlert();

    std::string description() const;
};

}  // namespace quillmar::store
