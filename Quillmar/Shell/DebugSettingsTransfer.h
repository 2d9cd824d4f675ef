#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/Shell/QuillmarAppChannel.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"

namespace quillmar::shell {

// Carries a fixed set of preferences chosen in the debug app over to the production app: the
// debug app publishes a snapshot of them into its own domain; the production app applies a
// snapshot once per revision when it starts. Every value is checked on both sides against the
// shape its owner stores, and one unexpected value rejects the whole snapshot, so nothing but
// these keys, in these shapes, can ever be written by the hand-over.
class DebugSettingsTransfer {
public:
    static constexpr const char* kSuiteName = "com.fernhollow.Quillmar.Debug";
    static constexpr const char* kSnapshotKey = "quillmar.debug-settings-transfer.snapshot.v1";
    static constexpr const char* kAppliedKey = "quillmar.debug-settings-transfer.applied.v1";

    struct Snapshot {
        int schema = 1;
        std::int64_t revision = 0;
        std::vector<std::string> ownedKeys;         // sorted, unique
        std::map<std::string, std::string> values;  // key to binary property list
    };

    struct Environment {
        // This copy's own domain.
        platform::DefaultsStore& standard;
        // Opens the debug app's domain (the production side reads the snapshot there); null
        // when it cannot be opened.
        std::function<platform::DefaultsStore*()> openDebugSuite;
        const platform::Clock& clock;
        const controlcore::AppConsole& console = controlcore::AppConsole::standard();
    };

    explicit DebugSettingsTransfer(Environment environment);

    // Once per instance. Debug: publishes now (and again on each `defaultsDidChange`).
    // Production: applies the debug app's snapshot to this copy's domain.
    void start(QuillmarAppChannel channel);
    // The debug app's domain changed: publish again (debug copy, after `start` only).
    void defaultsDidChange();

    // Debug side: true when a new snapshot was written into `defaults`.
    bool publish(platform::DefaultsStore& defaults);
    // Production side: true when the snapshot was applied to `defaults`.
    bool apply(const std::optional<std::string>& data, platform::DefaultsStore& defaults);

    static std::optional<Snapshot> decode(const std::string& data);
    static std::optional<std::string> encode(const Snapshot& snapshot);
    // Same keys, and per key equal values; data that parses as JSON compares as JSON.
    static bool sameValues(const std::map<std::string, std::string>& old,
                           const std::map<std::string, std::string>& now);

    const std::string& status() const { return status_; }
    bool started() const { return started_; }

private:
    void reject(const std::string& status);

    Environment env_;
    bool started_ = false;
    bool observing_ = false;
    std::string status_ = "idle";
};

}  // namespace quillmar::shell
