#include "platform/core/DispatchQueue.h"

#include <iostream>

namespace quillmar::platform {
namespace {

// The chain of queues the current thread runs on or waits for, innermost first.
struct ChainLink {
    const DispatchQueue* queue;
    const ChainLink* next;
};

thread_local const ChainLink* tlsChain = nullptr;

}  // namespace

bool DispatchQueue::isCurrent() const {
    for (const ChainLink* link = tlsChain; link; link = link->next)
        if (link->queue == this) return true;
    return false;
}

const void* DispatchQueue::currentChain() {
    return tlsChain;
}

DispatchQueue::CurrentGuard::CurrentGuard(const DispatchQueue* queue, const void* inheritedChain) : saved_(tlsChain) {
    // The link lives as long as the guard; the guard lives on this thread's stack.
    auto* link = new ChainLink{queue, static_cast<const ChainLink*>(inheritedChain)};
    tlsChain = link;
}

DispatchQueue::CurrentGuard::~CurrentGuard() {
    delete tlsChain;
    tlsChain = static_cast<const ChainLink*>(saved_);
}

void DispatchQueue::runGuarded(const Task& task) const {
    try {
        task();
    } catch (const std::exception& error) {
        std::cerr << label() << ": task failed: " << error.what() << '\n';
    } catch (...) {
        std::cerr << label() << ": task failed with an unknown error\n";
    }
}

}  // namespace quillmar::platform
