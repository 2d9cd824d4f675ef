#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/AppConsole.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"

namespace quillmar::controlcore {

// Evidence for the adapter-only study: what the daemon's battery policy reported, kept as
// "policy-readback.json" (the last capture only) in the study folder. Nothing reads it back;
// it is for the user and for support.
class OnlyPowerPolicyEvidenceRecorder {
public:
    // One blocking "get_power_policy_state" exchange: the accepted reply or nothing.
    using PolicyStateFetch = std::function<std::optional<nlohmann::json>()>;

    static constexpr std::string_view schemaVersion = "quillmar_only_power_policy_readback.v1";
    static constexpr std::string_view source = "authenticated_app_daemon_ipc";
    static constexpr std::string_view fileName = "policy-readback.json";
    // The policy fields copied from the daemon's reply, in document order.
    static const std::array<std::string_view, 12>& copiedKeys();

    // `queue` is where files are written, one capture after another.
    OnlyPowerPolicyEvidenceRecorder(PolicyStateFetch fetch, std::filesystem::path folder,
                                    platform::DispatchQueue& queue, const platform::Clock& clock,
                                    const AppConsole& console = AppConsole::standard());

    // "~/Library/Application Support/Quillmar/only-power-cycle-study" below the host root.
    static std::filesystem::path defaultFolder(const platform::HostRoot& root);

    const std::filesystem::path& folder() const { return folder_; }

    // Asks the daemon on the calling thread and queues the write; without a policy state
    // nothing is written and the previous file stays.
    void capture();
    // The same, entirely on the recorder's queue, so the caller never waits for the daemon.
    void captureInBackground();

    static nlohmann::json makeDocument(const nlohmann::json& policyState, platform::Clock::WallTime observedAt);

private:
    void write(const nlohmann::json& document) const;

    PolicyStateFetch fetch_;
    const std::filesystem::path folder_;
    platform::DispatchQueue& queue_;
    const platform::Clock& clock_;
    const AppConsole& console_;
};

}  // namespace quillmar::controlcore
