/*
 * Tracks which thread is the GUI thread and, in builds with the checks on, reports waits entered
 * there to one process-wide hook. The mark and the hook are atomics shared by all threads, while
 * the nesting counts belong to each thread and need no lock.
 */
#include "platform/core/BlockingCall.h"

#include <atomic>
#include <thread>

namespace quillmar::platform {
namespace {

std::atomic<BlockingCall::Hook> hook{nullptr};
std::atomic<std::thread::id> guiThread{};
#ifdef QUILLMAR_BLOCKING_CHECKS
// Per thread: how many waits it is inside, and how many allowances it holds.
thread_local int waitsEntered = 0;
thread_local int allowances = 0;
#endif

}  // namespace

BlockingCall::Hook BlockingCall::setHook(Hook replacement) noexcept {
    return hook.exchange(replacement);
}

BlockingCall::GuiThread::GuiThread() noexcept {
    guiThread = std::this_thread::get_id();
}

BlockingCall::GuiThread::~GuiThread() {
    // A thread marked since keeps its mark.
    std::thread::id self = std::this_thread::get_id();
    // A default thread id matches no running thread, so clearing the mark makes onGuiThread()
    // false everywhere.
    guiThread.compare_exchange_strong(self, std::thread::id());
}

bool BlockingCall::onGuiThread() noexcept {
    return guiThread.load() == std::this_thread::get_id();
}

#ifdef QUILLMAR_BLOCKING_CHECKS

BlockingCall::BlockingCall(std::string_view primitive, std::string_view waitedOn) noexcept {
    // The increment must stay first: the destructor always decrements, so it has to happen even
    // when a later test ends the call early.
    if (waitsEntered++ != 0 || allowances != 0 || !onGuiThread()) return;
    if (const Hook told = hook.load()) told(primitive, waitedOn);
}

BlockingCall::~BlockingCall() {
    --waitsEntered;
}

BlockingCall::Allowance::Allowance(std::string_view) noexcept {
    ++allowances;
}

BlockingCall::Allowance::~Allowance() {
    --allowances;
}

bool BlockingCall::checked() noexcept {
    return true;
}

#else

BlockingCall::BlockingCall(std::string_view, std::string_view) noexcept {}
BlockingCall::~BlockingCall() = default;
BlockingCall::Allowance::Allowance(std::string_view) noexcept {}
BlockingCall::Allowance::~Allowance() = default;
bool BlockingCall::checked() noexcept {
    return false;
}

#endif

}  // namespace quillmar::platform
