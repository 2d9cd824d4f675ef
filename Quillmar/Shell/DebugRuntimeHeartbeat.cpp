#include "Quillmar/Shell/DebugRuntimeHeartbeat.h"

#include <utility>

namespace quillmar::shell {

DebugRuntimeHeartbeat::DebugRuntimeHeartbeat(Environment environment) : env_(std::move(environment)) {
    timer_ = std::make_unique<platform::RepeatingTimer>(env_.mainQueue, kInterval, [weak = anchor_.weak()] {
        Anchor::with(weak, [](DebugRuntimeHeartbeat& self) { self.beat(); });
    });
}

DebugRuntimeHeartbeat::~DebugRuntimeHeartbeat() {
    timer_->stop();
}

void DebugRuntimeHeartbeat::start() {
    ++generation_;
    failures_ = 0;
    running_ = true;
    timer_->start(kInterval);
}

void DebugRuntimeHeartbeat::stop() {
    ++generation_;
    running_ = false;
    timer_->stop();
}

bool DebugRuntimeHeartbeat::isRunning() const {
    return running_;
}

// The timer runs on the main queue, but the exchange does not: the daemon client sends it on
// its own lane and hands the answer back here.
void DebugRuntimeHeartbeat::beat() {
    if (!running_) return;
    ++sent_;
    env_.daemon.sendAppHeartbeat([weak = anchor_.weak(), generation = generation_](bool renewed) {
        Anchor::with(weak, [&](DebugRuntimeHeartbeat& self) { self.record(renewed, generation); });
    });
}

void DebugRuntimeHeartbeat::record(bool renewed, std::uint64_t generation) {
    if (!running_ || generation != generation_) return;
    if (renewed) {
        failures_ = 0;
        return;
    }
    ++failures_;
    if (failures_ == 1) env_.stopKeepAwakeRuntime();
    if (failures_ > kFailuresBeforeQuit) {
        env_.stopKeepAwakeRuntime();
        stop();
        env_.terminate();
    }
}

}  // namespace quillmar::shell
