#pragma once

#include <utility>

#include "Quillmar/Base/WeakAnchor.h"

namespace quillmar::utilities {

// Sends `work(object)` to `queue`, to run there once while the object exists. Unlike the
// anchor's own post, `work` may move out what it carries (a listing, a result), so nothing is
// copied on the way.
template <class T, class Queue, class F>
void postOnce(Queue& queue, typename base::WeakAnchor<T>::Weak weak, F work) {
    queue.async([weak = std::move(weak), work = std::move(work)]() mutable { base::WeakAnchor<T>::with(weak, work); });
}

}  // namespace quillmar::utilities
