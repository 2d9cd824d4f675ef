#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/policy/RuntimeRestoreState.h"
#include "daemon/store/QuillmarUserSettings.h"
#include "daemon/store/QuillmarUserSettingsError.h"
#include "daemon/store/QuillmarUserSettingsLoadResult.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"

namespace quillmar::store {
class QuillmarUserSettingsStore;
}

namespace quillmar::policy {

class ConfiguredPolicy;
class DebugRuntimeOwnership;
class PolicyEventLog;
struct PolicySnapshot;

// The user's settings on disk: written on every change, read at start and on request, and
// re-applied after a return to the system's defaults with a back-off that grows while the
// hardware keeps refusing. The back-off lives behind the configuration queue: the plain
// members take the queue, the `…Locked` ones are for code already running on it.
class SettingsPersistence {
public:
    struct Collaborators {
        ConfiguredPolicy& configured;
        DebugRuntimeOwnership& ownership;
        PolicyEventLog& eventLog;
        const platform::Clock& clock;
        const platform::ConsoleLog& console;
        // The production and the debug channel's stores; the debug one is used while the debug
        // app owns the runtime. Without a store nothing is written and a read reports it.
        store::QuillmarUserSettingsStore* settingsStore = nullptr;
        store::QuillmarUserSettingsStore* debugSettingsStore = nullptr;
    };

    // What re-applying loaded settings to the hardware achieved, for the reload reply.
    struct RuntimeApply {
        bool fanApplied = false;
        bool batteryApplied = false;
        bool batterySafetyOverride = false;  // the limiter yielded to one of its safety states
        std::string batteryApplyStatus;
        bool sleepApplied = false;

        bool applied() const { return sleepApplied && batteryApplied && fanApplied && !batterySafetyOverride; }
    };

    explicit SettingsPersistence(Collaborators collaborators);

    // Writes the configured policy to the store in use. While a one-time full charge runs, the
    // policy it returns to is written; during a return to defaults the stored on/off switches
    // stay as they are. Why nothing was written when the store refused (also told to the event
    // log and the console); nothing when it was written or there is no store. Safe from any
    // queue: one write at a time, each with the policy as it stands when its turn comes.
    std::optional<store::QuillmarUserSettingsError> persist(const std::string& reason);

    // Held by a change from its change in memory until it is written, and by a reload from its
    // read of the file until the record is in memory. Without it a reload could read the file a
    // change has not written yet and put the older policy back over the newer one: in memory,
    // and on disk too when the change's write then took the reverted policy. Changes share it
    // (each write takes the policy as it stands, `persistTurn_` keeps their order); a reload
    // holds it alone. Taken before `persistTurn_`, the configuration queue and the store's
    // queue, never while one of them is held.
    [[nodiscard]] std::shared_lock<std::shared_mutex> changeTurn() { return std::shared_lock(changeTurn_); }
    [[nodiscard]] std::unique_lock<std::shared_mutex> reloadTurn() { return std::unique_lock(changeTurn_); }
    // The same without waiting: not owned while a change holds it.
    [[nodiscard]] std::unique_lock<std::shared_mutex> reloadTurnIfFree() {
        return std::unique_lock(changeTurn_, std::try_to_lock);
    }
    store::QuillmarUserSettings settingsFrom(const PolicySnapshot& config) const;

    // Loading, in the steps the engine composes with the state it forgets along with the old
    // policy: read the store in use (absent without one), apply the record on the
    // configuration queue, then report the outcome to the event log.
    std::optional<store::QuillmarUserSettingsLoadResult> read();
    static void applyLocked(const store::QuillmarUserSettings& settings, PolicySnapshot& config);
    void reportLoad(const store::QuillmarUserSettingsLoadResult& result, const std::string& reason);

    // The reload reply: the store's view of `result`, then the outcome the engine adds.
    nlohmann::json reloadReply(const store::QuillmarUserSettingsLoadResult& result, bool applyRuntime,
                               const std::string& reason) const;
    static void describeLoadFailure(nlohmann::json& reply, const store::QuillmarUserSettingsLoadResult& result,
                                    bool applyRuntime);
    static void describeRuntimeApply(nlohmann::json& reply, const RuntimeApply& outcome);

    static std::string runtimeRestoreSignature(const store::QuillmarUserSettingsLoadResult& result,
                                               const std::string& reason);
    static bool isCurveFanMode(std::string mode);

    RuntimeRestoreState runtimeRestoreState();
    void deferRuntimeRestoreRetry(const std::string& reason, const std::string& signature,
                                  platform::Clock::WallTime at);

    // Only on the configuration queue.
    bool runtimeRestorePendingLocked() const { return restore_.pending; }
    void clearRuntimeRestoreRetryLocked();
    // Next attempt in the distant past: the next authenticated heartbeat starts it at once.
    void requestRuntimeRestoreLocked(const std::string& reason);
    // 5 s doubling per failed attempt with the same reason and signature, capped at 60 s.
    void deferRuntimeRestoreRetryLocked(const std::string& reason, const std::string& signature,
                                        platform::Clock::WallTime at);
    // The reason to re-apply with when a re-apply is pending and due at `at`.
    std::optional<std::string> dueRuntimeRestoreReasonLocked(platform::Clock::WallTime at,
                                                             const std::optional<std::string>& fallbackReason) const;

private:
    store::QuillmarUserSettingsStore* currentStore() const;

    Collaborators collaborators_;
    RuntimeRestoreState restore_;  // on the configuration queue
    // Held from the policy snapshot until the file is written, so that a write with an older
    // snapshot can never land after one with a newer snapshot. Taken before the configuration
    // queue and the store's queue, never while either is held.
    std::mutex persistTurn_;
    std::shared_mutex changeTurn_;
};

}  // namespace quillmar::policy
