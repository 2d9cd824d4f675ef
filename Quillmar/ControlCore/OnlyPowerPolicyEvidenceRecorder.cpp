/*
 * Copies chosen fields of a fetched policy state into a timestamped JSON document and stores it
 * under one fixed file name. A capture fetches and builds the document on its calling thread, then
 * queues the write; the background variant queues that whole capture first, so its write is a
 * second queued block. These blocks hold a plain pointer to the recorder, which must therefore
 * outlive them.
 */
#include "Quillmar/ControlCore/OnlyPowerPolicyEvidenceRecorder.h"

#include "Quillmar/ControlCore/DaemonClient.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/InternetDate.h"
#include "platform/core/SerialQueue.h"

namespace quillmar::controlcore {

const std::array<std::string_view, 12>& OnlyPowerPolicyEvidenceRecorder::copiedKeys() {
    static const std::array<std::string_view, 12> keys = {
        "app_lease_active",     "hardware_fallback_active", "low_battery_vanilla_active", "external_power_connected",
        "battery_percent",      "charge_limit_enabled",     "target_charge_limit",        "charge_protector_enabled",
        "safety_drain_enabled", "safety_drain_active",      "heat_protection_enabled",    "power_only_state"};
    return keys;
}

OnlyPowerPolicyEvidenceRecorder::OnlyPowerPolicyEvidenceRecorder(PolicyStateFetch fetch, std::filesystem::path folder,
                                                                 platform::DispatchQueue& queue,
                                                                 const platform::Clock& clock,
                                                                 const AppConsole& console)
    : fetch_(std::move(fetch)), folder_(std::move(folder)), queue_(queue), clock_(clock), console_(console) {}

std::filesystem::path OnlyPowerPolicyEvidenceRecorder::defaultFolder(const platform::HostRoot& root) {
    return root.resolve("~/Library/Application Support/Quillmar/only-power-cycle-study");
}

namespace {

// Whole seconds and the fraction apart, so the sum keeps the fraction a double can hold.
double epochSeconds(platform::Clock::WallTime time) {
    const auto since = time.time_since_epoch();
    // floor rounds towards the past, so the fraction is never negative: 0.25 s before the epoch
    // gives -1 whole second plus 0.75.
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    return static_cast<double>(whole.count()) + std::chrono::duration<double>(since - whole).count();
}

}  // namespace

nlohmann::json OnlyPowerPolicyEvidenceRecorder::makeDocument(const nlohmann::json& policyState,
                                                             platform::Clock::WallTime observedAt) {
    nlohmann::json document = {
        {"schema_version", schemaVersion},
        {"observed_at", platform::InternetDate::format(observedAt)},
        {"epoch_seconds", epochSeconds(observedAt)},
        {"source", source},
    };
    // A state that is not an object still yields a document, holding just the four fields above.
    if (!policyState.is_object()) return document;
    for (auto key : copiedKeys()) {
        auto found = policyState.find(key);
        // Missing and null fields are left out, so a false or 0 in the document is a value the
        // state really held.
        if (found != policyState.end() && !found->is_null()) document[std::string(key)] = *found;
    }
    return document;
}

void OnlyPowerPolicyEvidenceRecorder::capture() {
    // Calling an empty std::function would throw, so an unset fetch counts as no state.
    const auto state = fetch_ ? fetch_() : std::nullopt;
    if (!state) return;
    // The time is taken once the fetch has returned and before queueing, so a wait in the queue
    // does not shift it.
    auto document = makeDocument(*state, clock_.now());
    queue_.async([this, document = std::move(document)] { write(document); });
}

void OnlyPowerPolicyEvidenceRecorder::captureInBackground() {
    queue_.async([this] { capture(); });
}

void OnlyPowerPolicyEvidenceRecorder::write(const nlohmann::json& document) const {
    auto fail = [this](const std::string& reason) {
        console_.print("Quillmar policy evidence write failed: " + reason);
    };
    // The folder is made here, open to its owner only, because the file write below is told not to
    // create parents.
    if (auto created = platform::createDirectories(folder_, 0700); !created) return fail(created.error);
    std::string bytes;
    // dump throws on text that is not valid UTF-8, which a copied field could carry; the catch
    // turns that into a console line.
    try {
        bytes = document.dump();  // compact, keys sorted, no trailing newline
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
    platform::FileWriteOptions options;
    options.mode = 0600;
    options.createParentDirectories = false;
    if (auto written = platform::writeFileAtomically(folder_ / fileName, bytes, options); !written)
        return fail(written.error);
}

}  // namespace quillmar::controlcore
