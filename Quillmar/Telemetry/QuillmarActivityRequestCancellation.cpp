/*
 * Makes cancel and attach meet under one lock, so that whichever runs second sees what the other
 * left and cancels the request.
 */
#include "Quillmar/Telemetry/QuillmarActivityRequestCancellation.h"

namespace quillmar::settings {

void QuillmarActivityRequestCancellation::cancel() {
    std::shared_ptr<shared::HttpsPost> task;
    {
        std::lock_guard guard(lock_);
        isCancelledValue_ = true;
        task = task_.lock();
    }
    // Called after the lock is released, so a request that calls back into this handle cannot
    // deadlock.
    if (task) task->cancel();
}

bool QuillmarActivityRequestCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return isCancelledValue_;
}

void QuillmarActivityRequestCancellation::attach(const std::shared_ptr<shared::HttpsPost>& task) {
    bool cancelled = false;
    {
        std::lock_guard guard(lock_);
        task_ = task;
        cancelled = isCancelledValue_;
    }
    if (cancelled && task) task->cancel();
}

}  // namespace quillmar::settings
