/*
 * Checks the selected peripherals on a timer, after reported changes, on wake and when the
 * selection is set, and posts those due for a warning to the main queue. All these paths meet in
 * evaluate on the monitor's queue, which asks the controller for the devices, notes the alert
 * times, stores them and then hands over the list. The public start, update and stop only queue
 * their work. Alert times are loaded at construction, so a relaunch does not repeat a warning less
 * than 1800 seconds old.
 */
#include "Quillmar/Utilities/Network/UtilityPeripheralBatteryMonitor.h"

#include <atomic>
#include <map>
#include <mutex>

#include "Quillmar/Utilities/Common/UtilityReferenceDate.h"
#include "platform/core/RepeatingTimer.h"

namespace quillmar::utilities::network {

using WallTime = platform::Clock::WallTime;

struct UtilityPeripheralBatteryMonitor::State : std::enable_shared_from_this<State> {
    explicit State(Environment environment) : env(environment) {}

    const Environment env;

    // On the queue only.
    std::unique_ptr<platform::RepeatingTimer> timer;
    std::vector<std::unique_ptr<platform::SystemSleepNotices::Observation>> observers;
    std::unique_ptr<platform::network::PeripheralBatteryChanges::Observation> changes;
    std::set<std::string> selectedIDs;
    std::map<std::string, WallTime> lastAlertAt;
    bool sleeping = false;

    // A check asked for by a change and not run yet: the word of a burst of changes (every
    // device UPower reads again) is one check.
    std::atomic<bool> changeCheckQueued{false};

    // Set and called on the main thread; the lock only guards a late call racing the owner.
    std::mutex handlerMutex;
    OnLowBattery onLowBattery;

    void loadLastAlerts() {
        const auto data = env.defaults.data(lastAlertKey);
        if (!data) return;
        // With exceptions turned off, broken text gives a discarded value, which is not an object
        // and so ends in the return below.
        const auto json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
        if (!json.is_object()) return;
        // Filled apart and moved over at the end, so the dates are taken whole or not at all: one
        // bad entry leaves lastAlertAt as it was.
        std::map<std::string, WallTime> loaded;
        for (const auto& [id, seconds] : json.items()) {
            if (!seconds.is_number()) return;
            const auto date = fromReferenceSeconds(seconds.get<double>());
            if (!date) return;
            loaded[id] = *date;
        }
        lastAlertAt = std::move(loaded);
    }

    void storeLastAlerts(WallTime now) {
        // A date 1800 seconds old no longer holds anything back, so it need not be kept.
        std::erase_if(lastAlertAt, [&](const auto& entry) {
            // The same limit as in alertable: at exactly 1800 seconds the entry goes and the
            // device may be warned about again, so dropping it changes no decision.
            return now - entry.second >= std::chrono::seconds(UtilityPeripheralBatteryController::alertIntervalSeconds);
        });
        nlohmann::json json = nlohmann::json::object();
        for (const auto& [id, date] : lastAlertAt) json[id] = referenceSeconds(date);
        const std::string text = json.dump();
        env.defaults.setData(lastAlertKey, std::vector<std::uint8_t>(text.begin(), text.end()));
    }

    void evaluate(WallTime now) {
        // Checks between the sleep and wake notices are skipped; the wake handler runs one
        // afterwards.
        if (sleeping) return;
        const auto due = UtilityPeripheralBatteryController::alertable(env.controller.supportedDevices(), selectedIDs,
                                                                       lastAlertAt, now);
        if (due.empty()) return;
        // Noted before the warning is posted, so a check that follows at once does not warn twice.
        // A device warned about at 0 seconds stays quiet at 600 and is due again at 1800 if still
        // low.
        for (const auto& device : due) lastAlertAt[device.id] = now;
        storeLastAlerts(now);
        env.mainQueue.async([weak = weak_from_this(), due] {
            auto self = weak.lock();
            if (!self) return;
            OnLowBattery handler;
            {
                std::lock_guard lock(self->handlerMutex);
                // Copied under the lock and called outside it, so the handler may itself call
                // setOnLowBattery without blocking on the mutex.
                handler = self->onLowBattery;
            }
            if (handler) handler(due);
        });
    }

    void start(std::set<std::string> selection) {
        selectedIDs = std::move(selection);
        // A repeated start only replaces the selection and checks at once; going on would add a
        // second set of observers and a second timer.
        if (timer) {
            evaluate(env.clock.now());
            return;
        }
        std::weak_ptr<State> weak = weak_from_this();
        observers.push_back(env.sleepNotices.observe({.willSleep =
                                                          [weak] {
                                                              if (auto self = weak.lock())
                                                                  self->env.queue.async([weak] {
                                                                      if (auto again = weak.lock())
                                                                          again->sleeping = true;
                                                                  });
                                                          },
                                                      .didWake =
                                                          [weak] {
                                                              if (auto self = weak.lock())
                                                                  self->env.queue.async([weak] {
                                                                      if (auto again = weak.lock()) {
                                                                          // Must be cleared before the check, which would
                                                                          // otherwise return at its first line.
                                                                          again->sleeping = false;
                                                                          again->evaluate(again->env.clock.now());
                                                                      }
                                                                  });
                                                          }}));
        // The source of change notices is optional; without it the timer, the wake notice and
        // selection updates still lead to checks.
        if (env.changes)
            changes = env.changes->observe([weak] {
                auto self = weak.lock();
                // exchange returns the earlier value: of five changes in a burst the first sees
                // false and queues a check, the other four see true and leave.
                if (!self || self->changeCheckQueued.exchange(true)) return;
                self->env.queue.async([weak] {
                    if (auto again = weak.lock()) {
                        // Cleared before the check, not after it, so a change that arrives while
                        // the devices are being read queues another check and is not lost.
                        again->changeCheckQueued = false;
                        // Stopped meanwhile: nothing is watched any more.
                        if (again->timer) again->evaluate(again->env.clock.now());
                    }
                });
            });
        // The timer's presence also marks the monitor as started: start and the change handler
        // both test it.
        timer = std::make_unique<platform::RepeatingTimer>(env.queue, checkInterval, [weak] {
            if (auto self = weak.lock()) self->evaluate(self->env.clock.now());
        });
        timer->start(platform::Clock::Duration::zero());
    }

    void stop() {
        timer.reset();
        observers.clear();
        changes.reset();
    }
};

UtilityPeripheralBatteryMonitor::UtilityPeripheralBatteryMonitor(Environment environment)
    : state_(std::make_shared<State>(environment)) {
    // Called directly, not through the queue, since no work for this state can be waiting yet.
    state_->loadLastAlerts();
}

UtilityPeripheralBatteryMonitor::~UtilityPeripheralBatteryMonitor() {
    {
        std::lock_guard lock(state_->handlerMutex);
        state_->onLowBattery = nullptr;
    }
    // The timer and the observations reach the queue; they end before it may.
    const auto end = [state = state_.get()] { state->stop(); };
    // Run in place when already on the queue, where a sync would wait for itself. Either way the
    // work is done before the destructor returns, so the raw pointer stays valid.
    if (state_->env.queue.isCurrent())
        end();
    else
        state_->env.queue.sync(end);
}

void UtilityPeripheralBatteryMonitor::start(std::set<std::string> selectedIDs) {
    // The weak reference makes work that outlives the monitor do nothing. The lambda is mutable so
    // that the selection can be moved out of it.
    state_->env.queue.async([weak = std::weak_ptr<State>(state_), selection = std::move(selectedIDs)]() mutable {
        if (auto self = weak.lock()) self->start(std::move(selection));
    });
}

void UtilityPeripheralBatteryMonitor::updateSelectedIDs(std::set<std::string> selectedIDs) {
    state_->env.queue.async([weak = std::weak_ptr<State>(state_), selection = std::move(selectedIDs)]() mutable {
        if (auto self = weak.lock()) {
            self->selectedIDs = std::move(selection);
            // Checked right away, so a newly picked device that is already low need not wait for
            // the next tick.
            self->evaluate(self->env.clock.now());
        }
    });
}

void UtilityPeripheralBatteryMonitor::stop() {
    state_->env.queue.async([weak = std::weak_ptr<State>(state_)] {
        if (auto self = weak.lock()) self->stop();
    });
}

void UtilityPeripheralBatteryMonitor::setOnLowBattery(OnLowBattery handler) {
    std::lock_guard lock(state_->handlerMutex);
    state_->onLowBattery = std::move(handler);
}

}  // namespace quillmar::utilities::network
