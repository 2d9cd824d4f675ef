/*
 * Turns path updates and timer ticks into probes, and probe answers into drop-log entries and
 * observer calls. Path handler and timer both lead to receive, which numbers a probe; the answer
 * comes back to the queue in accept, which records it, saves the log and posts to the main queue.
 * The working state sits in a shared object that these callbacks reach through weak references, so
 * a late one does nothing once it is gone. The log is loaded in the constructor, before start can
 * feed it.
 */
#include "Quillmar/Utilities/Network/UtilityNetworkMonitor.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/core/RepeatingTimer.h"

namespace quillmar::utilities::network {
namespace {

constexpr const char* kComponent = "UtilityNetworkMonitor";

}  // namespace

using platform::network::NetworkPath;

struct UtilityNetworkMonitor::State : std::enable_shared_from_this<State> {
    State(Environment environment, UtilityConnectionDropStore store, Probe probe, platform::Clock::Duration interval,
          MonitorFactory factory)
        : env(environment),
          store(std::move(store)),
          probe(std::move(probe)),
          probeInterval(interval),
          makeMonitor(std::move(factory)) {}

    const Environment env;
    const UtilityConnectionDropStore store;
    const Probe probe;
    const platform::Clock::Duration probeInterval;
    const MonitorFactory makeMonitor;

    // On the queue only.
    std::unique_ptr<UtilityNetworkPathMonitoring> monitor;
    std::unique_ptr<platform::RepeatingTimer> probeTimer;
    std::optional<NetworkPath> latestPath;
    std::uint64_t probeGeneration = 0;
    UtilityConnectionDropRecorder recorderState;

    // Written on the queue, read there and by the main queue's observer call, which must not
    // wait behind the queue's disk writes.
    mutable std::mutex mutex;
    // Raised by start and by stop alike, so no two sessions share a number.
    std::uint64_t lifecycleGeneration = 0;
    const void* monitorIdentity = nullptr;
    DidChange didChangeHandler;

    template <class F>
    void onQueue(F&& work) {
        // A sync from the queue onto itself would wait for its own end, so work already there runs
        // in place.
        if (env.queue.isCurrent())
            work();
        else
            env.queue.sync(std::forward<F>(work));
    }

    bool current(std::uint64_t lifecycle, const void* identity) const {
        std::lock_guard lock(mutex);
        // The address alone is not enough: a new path monitor may be allocated where the old one
        // was, and the lifecycle number tells them apart. The null test rejects whatever arrives
        // between a stop and the next start.
        return lifecycle == lifecycleGeneration && monitorIdentity == identity && identity != nullptr;
    }

    void start() {
        if (monitor) return;
        std::uint64_t lifecycle = 0;
        auto created = makeMonitor();
        const void* identity = created.get();
        {
            // Published before the handler is set and the monitor started, so the first path
            // already passes the check in receive.
            std::lock_guard lock(mutex);
            lifecycle = ++lifecycleGeneration;
            monitorIdentity = identity;
        }
        // Numbers may repeat across sessions: an old probe 1 can answer while a new probe 1 is
        // running, but its lifecycle no longer matches.
        probeGeneration = 0;
        std::weak_ptr<State> weak = weak_from_this();
        // Paths arrive on the queue already.
        created->setPathUpdateHandler([weak, identity, lifecycle](const NetworkPath& path) {
            if (auto self = weak.lock()) self->receive(path, identity, lifecycle);
        });
        monitor = std::move(created);
        monitor->start(env.queue);
        probeTimer = std::make_unique<platform::RepeatingTimer>(env.queue, probeInterval, [weak, identity, lifecycle] {
            auto self = weak.lock();
            // Until a first path has arrived there is nothing to classify, and the tick passes
            // without a probe.
            if (self && self->latestPath) self->receive(*self->latestPath, identity, lifecycle);
        });
        probeTimer->start(probeInterval);
    }

    void receive(const NetworkPath& path, const void* identity, std::uint64_t lifecycle) {
        if (!current(lifecycle, identity) || !monitor) return;
        latestPath = path;
        // If a path update starts probe 4 and a tick starts probe 5 before 4 has answered, accept
        // drops answer 4 and takes answer 5, whichever comes first.
        const std::uint64_t generation = ++probeGeneration;
        std::weak_ptr<State> weak = weak_from_this();
        // A probe in flight is never cancelled; its answer is checked when it comes back.
        probe(path, [weak, identity, lifecycle, generation](UtilityNetworkState state) {
            auto self = weak.lock();
            if (!self) return;
            // The completion may run on any thread, while the recorder belongs to the queue. The
            // weak reference is passed on so that waiting work does not keep the state alive.
            self->env.queue.async([weak, state, identity, lifecycle, generation] {
                if (auto again = weak.lock()) again->accept(state, identity, lifecycle, generation);
            });
        });
    }

    void accept(UtilityNetworkState state, const void* identity, std::uint64_t lifecycle, std::uint64_t generation) {
        if (!current(lifecycle, identity) || !monitor || generation != probeGeneration) return;
        recorderState.transition(state, env.clock.now());
        // A failed save leaves the transition in memory; the next accepted answer hands the whole
        // recorder to the store again.
        const auto saved = store.save(recorderState);
        if (!saved.ok()) env.console.log(kComponent, "the drop log was not saved: " + saved.error);
        std::weak_ptr<State> weak = weak_from_this();
        // The recorder is copied here, on the queue, so the main queue never touches the live one.
        env.mainQueue.async([weak, state, copy = recorderState, ok = saved.ok(), identity, lifecycle] {
            auto self = weak.lock();
            if (!self) return;
            DidChange handler;
            {
                std::lock_guard lock(self->mutex);
                // A stop or restart may have run between the post and this call, so the session is
                // checked once more, under the lock that stop takes to end it.
                if (lifecycle != self->lifecycleGeneration || self->monitorIdentity != identity) return;
                handler = self->didChangeHandler;
            }
            // Called after the lock is released: the mutex is not recursive, and a handler that
            // calls setDidChange would otherwise block itself.
            if (handler) handler(state, copy, ok);
        });
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            // Ending the session comes first, so an observer call waiting on the main queue is
            // turned away while the rest is still being taken down.
            ++lifecycleGeneration;
            monitorIdentity = nullptr;
        }
        probeGeneration = 0;
        probeTimer.reset();
        latestPath.reset();
        if (monitor) {
            monitor->setPathUpdateHandler(nullptr);
            monitor->cancel();
            monitor.reset();
        }
        // This part also runs when nothing was started, so a stop saves the log in either case.
        recorderState.finishCurrent(env.clock.now());
        recorderState.lastObservedAt.reset();
        if (const auto saved = store.save(recorderState); !saved.ok())
            env.console.log(kComponent, "the drop log was not saved: " + saved.error);
    }
};

UtilityNetworkMonitor::UtilityNetworkMonitor(Environment environment, UtilityConnectionDropStore store, Probe probe,
                                             platform::Clock::Duration probeInterval, MonitorFactory monitorFactory)
    : state_(std::make_shared<State>(environment, std::move(store), std::move(probe), probeInterval,
                                     std::move(monitorFactory))) {
    // Read through the state, because the store parameter has been moved from by now.
    auto loaded = state_->store.load();
    if (!loaded.movedAsideTo.empty())
        environment.console.log(kComponent, "the drop log could not be read and was kept as " +
                                                loaded.movedAsideTo.string() + "; starting a new one");
    if (loaded.skippedRecords > 0)
        environment.console.log(kComponent,
                                "skipped " + std::to_string(loaded.skippedRecords) + " damaged drops of the log");
    // The log is written back only when the recovery returns true; otherwise what was loaded is
    // left as stored.
    if (loaded.recorder.recoverInterruptedSession()) {
        if (const auto saved = state_->store.save(loaded.recorder); !saved.ok())
            environment.console.log(kComponent, "the drop log was not saved: " + saved.error);
    }
    // Set without going through the queue: no work for this state has been queued yet.
    state_->recorderState = std::move(loaded.recorder);
}

UtilityNetworkMonitor::~UtilityNetworkMonitor() {
    {
        std::lock_guard lock(state_->mutex);
        // An observer call already posted but not yet at its lock finds an empty handler and does
        // nothing.
        state_->didChangeHandler = nullptr;
    }
    // Stops the path monitor and the timer, which hold references to the queue.
    state_->onQueue([state = state_.get()] {
        state->probeTimer.reset();
        if (state->monitor) {
            state->monitor->setPathUpdateHandler(nullptr);
            state->monitor->cancel();
            state->monitor.reset();
        }
    });
}

void UtilityNetworkMonitor::start() {
    state_->onQueue([state = state_.get()] { state->start(); });
}

void UtilityNetworkMonitor::stop() {
    state_->onQueue([state = state_.get()] { state->stop(); });
}

void UtilityNetworkMonitor::setDidChange(DidChange handler) {
    std::lock_guard lock(state_->mutex);
    state_->didChangeHandler = std::move(handler);
}

UtilityConnectionDropRecorder UtilityNetworkMonitor::recorder() const {
    UtilityConnectionDropRecorder copy;
    // Writing to a local by reference works for the same reason: the copy is complete before
    // onQueue returns.
    state_->onQueue([&copy, state = state_.get()] { copy = state->recorderState; });
    return copy;
}

}  // namespace quillmar::utilities::network
