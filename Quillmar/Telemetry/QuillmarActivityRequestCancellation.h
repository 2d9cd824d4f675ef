#pragma once

#include <memory>
#include <mutex>

#include "shared/Update/HttpsPost.h"

namespace quillmar::settings {

// The handle of one batch upload, shared between whoever may cancel it and the uploader that
// makes its request. Cancelled once, never back; a cancel before the request exists and one
// after both end with the request cancelled.
class QuillmarActivityRequestCancellation {
public:
    void cancel();
    bool isCancelled() const;
    // Keeps a weak reference to the request; cancels it at once when the handle already is.
    // The caller starts the request either way (a cancelled one ends at once as failed).
    void attach(const std::shared_ptr<shared::HttpsPost>& task);

private:
    mutable std::mutex lock_;
    bool isCancelledValue_ = false;
    std::weak_ptr<shared::HttpsPost> task_;
};

}  // namespace quillmar::settings
