/*
 * Exercises the cloud alert settings, local alert queue and user settings stores against real
 * files in a scratch folder. Each runner opens its store there, performs a sequence of operations
 * and records the outcome of each as a case of a SmokeReport, whose print supplies the exit
 * status. The sequences depend on order: later cases rely on the item, document or damaged file
 * that earlier ones left behind. A scratch folder that cannot be made ends a run at once with one
 * failure.
 */
#include <unistd.h>

#include <optional>

#include "daemon/node/DaemonSmokeRunners.h"
#include "daemon/node/SmokeReport.h"
#include "daemon/selftest/SmokeScratchFolder.h"
#include "daemon/service/CloudAlertSettingsStore.h"
#include "daemon/service/EphemeralSecretStore.h"
#include "daemon/store/CloudAlertQueueStore.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/InternetDate.h"
#include "shared/FanCurve/FanCurveSettings.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::node {

namespace {

using selftest::SmokeScratchFolder;

constexpr const char* kCloudAlertEncodingFailed =
    R"({"status":"failed","message":"unable to encode cloud alert settings smoke results"})";
constexpr const char* kQueueEncodingFailed =
    R"({"status":"failed","message":"unable to encode local alert queue smoke results"})";
constexpr const char* kUserSettingsEncodingFailed =
    R"({"status":"failed","message":"unable to encode user settings smoke results"})";

// Placed in the webhook URL that is saved and then searched for in the reply, so it must be text
// that no other field would contain.
constexpr const char* kWebhookToken = "7c3e0a9d5b1f8e24";
constexpr const char* kFleetAddress = "https://fleet.example.com/hook";
// Not valid JSON, since an object key must be quoted. The same bytes are compared again at the
// end, to show that the file was left alone.
constexpr const char* kCorruptSettings = "{not-json";

// Puts the process ID between stem and extension: process 4242 gets
// "quillmar-user-settings-4242.json".
std::string scratchName(const std::string& stem, const std::string& extension) {
    return stem + std::to_string(::getpid()) + extension;
}

// The case for a save that must be refused with one particular validation error.
void addExpectedRejection(SmokeReport& report, const std::string& id, bool saved,
                          const service::CloudAlertSettingsError& error,
                          service::CloudAlertSettingsError::Kind expected) {
    // A save that went through fails the case, the expected error kind passes it, and another kind
    // fails it with that error's description. A refusal for the wrong reason therefore does not
    // pass.
    if (saved) {
        report.addCase(id, false);
    } else if (error.kind == expected) {
        report.addCase(id, true);
    } else {
        report.addFailure(id, error.description());
    }
}

// Builds the document that the round trip saves. Most values are plain markers to look for after
// loading, so a change to one of them may need the same change in runUserSettingsStoreSmoke.
store::QuillmarUserSettings smokeSettingsDocument(const platform::Clock& clock) {
    store::QuillmarUserSettings settings;
    settings.schemaVersion = store::QuillmarUserSettings::kSchemaVersion;
    settings.updatedAt = platform::InternetDate::format(clock.now());
    settings.fan.mode = "manual curve";
    settings.fan.unified = false;
    settings.fan.leftCurve = fancurve::FanCurveSettings::defaultPerformance();
    settings.fan.rightCurve = fancurve::FanCurveSettings::defaultSilent();
    settings.fan.presetName = "Studio Render";
    settings.fan.smartAppPreset = true;
    settings.battery.limitEnabled = true;
    settings.battery.targetLimit = 80;
    settings.battery.chargeProtectorEnabled = true;
    // Not expected back as written: the round-trip case requires 5 after loading, so it also
    // covers the store replacing this value.
    settings.battery.chargeProtectorDropPercent = 99;
    settings.battery.safetyDrainEnabled = true;
    // The drain is enabled with no target of its own, and the round trip expects it to be still
    // enabled after loading.
    settings.battery.safetyDrainTargetPercent = std::nullopt;
    settings.battery.heatProtectionEnabled = true;
    settings.battery.maxBatteryTemp = 35.0;
    settings.sleep.systemSleepDisabled = true;
    settings.sleep.batteryCutoffPercent = 30;
    store::FleetDeviceSetting device;
    device.id = "studio-mbp";
    device.displayName = "Studio MBP";
    device.address = kFleetAddress;
    device.enabled = true;
    device.role = "owner";
    settings.fleet.devices = {device};
    return settings;
}

}  // namespace

int DaemonSmokeRunners::runCloudAlertSettingsSmoke() {
    SmokeReport report("cloud_alert_settings");
    SmokeScratchFolder scratch("quillmar-cloud-alert-settings-", scratchParent());
    if (!scratch.ok()) {
        report.addFailure("cloud_alert_settings.scratch", scratch.error());
        return report.print(out(), kCloudAlertEncodingFailed);
    }
    // Secrets go to an object local to this run. It is declared before the settings store that is
    // given it, so it outlives that store.
    service::EphemeralSecretStore secrets;
    service::CloudAlertSettingsStore store(scratch.file(scratchName("quillmar-cloud-alert-settings-", ".json")),
                                           secrets, "pellwick", clock());

    {
        // Each step has its own block and a fresh error, so a description cannot be left over from
        // an earlier step.
        service::CloudAlertSettingsError error;
        const std::string url = std::string("https://alerts.example.com/hooks/quillmar/") + kWebhookToken;
        if (!store.save(true, "owner@example.com", url, 300, &error)) {
            report.addFailure("cloud_alert_settings.valid_save", error.description());
        } else {
            const auto response = store.response(false);
            const auto redacted = response.value("webhook_url_redacted", nlohmann::json(""));
            // The reply must show the shortened URL with ".../" in it, and the token must appear
            // nowhere in the whole encoded reply, so a leak through any field fails the case.
            const bool passed = response.value("enabled", nlohmann::json(false)) == true && redacted.is_string() &&
                                redacted.get<std::string>().find(".../") != std::string::npos &&
                                response.dump().find(kWebhookToken) == std::string::npos;
            report.addCase("cloud_alert_settings.valid_save", passed);
        }
    }
    {
        service::CloudAlertSettingsError error;
        // The interval of 300 was accepted in the first case, which leaves the plain http address
        // as the reason to expect for the refusal.
        const bool saved = store.save(true, "owner", "http://alerts.example.com/hook", 300, &error).has_value();
        addExpectedRejection(report, "cloud_alert_settings.reject_http", saved, error,
                             service::CloudAlertSettingsError::Kind::invalidWebhookURL);
    }
    {
        service::CloudAlertSettingsError error;
        // Here the address uses https and the interval is too short: 10 must be refused where 300
        // was accepted.
        const bool saved = store.save(true, "owner", "https://alerts.example.com/hook", 10, &error).has_value();
        addExpectedRejection(report, "cloud_alert_settings.reject_short_interval", saved, error,
                             service::CloudAlertSettingsError::Kind::invalidInterval);
    }
    {
        service::CloudAlertSettingsError error;
        if (!store.clear(&error)) {
            report.addFailure("cloud_alert_settings.clear", error.description());
        } else {
            const auto response = store.response(false);
            // The defaults are the opposite of what is wanted, so a reply that lacks either field
            // fails instead of passing by accident.
            report.addCase("cloud_alert_settings.clear",
                           response.value("enabled", nlohmann::json(true)) == false &&
                               response.value("webhook_configured", nlohmann::json(true)) == false);
        }
    }
    return report.print(out(), kCloudAlertEncodingFailed);
}

int DaemonSmokeRunners::runLocalAlertQueueSmoke() {
    SmokeReport report("local_alert_queue");
    report.setExtra("retention_days", 30);
    report.setExtra("max_items", static_cast<std::int64_t>(store::CloudAlertQueueStore::maxItems));
    SmokeScratchFolder scratch("quillmar-local-alert-queue-", scratchParent());
    if (!scratch.ok()) {
        report.addFailure("local_alert_queue.scratch", scratch.error());
        return report.print(out(), kQueueEncodingFailed);
    }
    // Declared after the scratch folder and before the queue store, so the store goes first, then
    // the event log, then the folder that holds their files.
    const auto eventLog = collaborators_.openEventLog(scratch.path());
    store::CloudAlertQueueStore store(scratch.file(scratchName("quillmar-local-alert-queue-", ".json")), *eventLog,
                                      clock());

    {
        store::CloudAlertQueueError error;
        const auto first = store.enqueue("manual_test", "info", "Local queue smoke",
                                         "This alert stays local until webhook transport is explicitly enabled.",
                                         std::string("local-alert-incident-1"), &error);
        // The second enqueue runs only after the first succeeded; otherwise it could overwrite the
        // error that explains the first failure.
        std::optional<store::CloudAlertQueueItem> second;
        if (first) {
            second = store.enqueue("manual_test", "info", "Local queue duplicate",
                                   "The same incident must not create a second queue item.",
                                   std::string("local-alert-incident-1"), &error);
        }
        if (!first || !second) {
            report.addFailure("local_alert_queue.enqueue", error.description());
        } else {
            // Both calls carry the same incident ID but different titles. The second must return
            // the first item's ID, and the queue must still hold a single item.
            const auto queued = store.list(10, std::string("queued"));
            report.addCase("local_alert_queue.enqueue",
                           queued.size() == 1 && queued[0].id == first->id && second->id == first->id);
        }
    }
    {
        store::CloudAlertQueueError error;
        // Works on the one item queued above: exactly one must be flushed, and exactly one must
        // then be listed as "delivered_local".
        const auto flushed = store.flushLocalTest(10, &error);
        if (!flushed) {
            report.addFailure("local_alert_queue.flush_local_test", error.description());
        } else {
            report.addCase("local_alert_queue.flush_local_test",
                           flushed->size() == 1 && store.list(10, std::string("delivered_local")).size() == 1);
        }
    }
    {
        store::CloudAlertQueueError error;
        // Only the first argument is empty. The random incident ID keeps this call from being
        // taken as a repeat of the incident above, so the refusal has to come from validation.
        const bool stored =
            store.enqueue("", "info", "bad", "bad", shared::Uuid::random().string(), &error).has_value();
        if (stored) {
            report.addCase("local_alert_queue.reject_invalid", false);
        } else if (error.kind == store::CloudAlertQueueError::Kind::invalidAlert) {
            report.addCase("local_alert_queue.reject_invalid", true);
        } else {
            report.addFailure("local_alert_queue.reject_invalid", error.description());
        }
    }
    store.clear();
    return report.print(out(), kQueueEncodingFailed);
}

int DaemonSmokeRunners::runUserSettingsStoreSmoke() {
    SmokeReport report("user_settings_store", /*withCaseCount=*/false);
    SmokeScratchFolder scratch("quillmar-user-settings-", scratchParent());
    if (!scratch.ok()) {
        report.addFailure("user_settings.roundtrip", scratch.error());
        return report.print(out(), kUserSettingsEncodingFailed);
    }
    const auto file = scratch.file(scratchName("quillmar-user-settings-", ".json"));
    store::QuillmarUserSettingsStore store(file, clock());

    // Has to run before the first save, while the file does not exist yet. A missing file must be
    // reported as its own status.
    report.addCase("user_settings.missing_is_explicit",
                   store.loadResult().status() == store::QuillmarUserSettingsLoadResult::Status::missing);

    // Attempt 4 would give 80 without the limit, and attempts 5 and 6 check that the delay stays
    // at 60. Exact comparison works because these are small whole numbers, which a double holds
    // exactly.
    const double expectedDelays[] = {5, 10, 20, 40, 60, 60, 60};
    bool delaysBounded = true;
    for (int attempt = 0; attempt < 7; ++attempt)
        delaysBounded = delaysBounded && collaborators_.restoreRetryDelaySeconds(attempt) == expectedDelays[attempt];
    report.addCase("user_settings.runtime_restore_retry_is_bounded", delaysBounded);

    const auto saved = store.save(smokeSettingsDocument(clock()));
    // The remaining cases need a saved file, so the run stops here. The error may be absent even
    // when the save failed, hence the fallback text.
    if (!saved.ok()) {
        report.addFailure("user_settings.roundtrip", saved.error ? saved.error->description() : "save failed");
        return report.print(out(), kUserSettingsEncodingFailed);
    }

    const auto loaded = store.load();
    const auto roundTrip = store.loadResult();
    const auto response = store.response(roundTrip, true);
    // `loaded` is tested before it is dereferenced, and the device list is checked for emptiness
    // before front() is called. The drop percentage was saved as 99 and must come back as 5.
    const bool roundTripped = loaded && loaded->fan.presetName == "Studio Render" && loaded->fan.smartAppPreset &&
                              loaded->battery.limitEnabled && loaded->battery.targetLimit == 80 &&
                              loaded->battery.chargeProtectorDropPercent == 5 && loaded->battery.safetyDrainEnabled &&
                              loaded->sleep.systemSleepDisabled && !loaded->fleet.devices.empty() &&
                              loaded->fleet.devices.front().address == kFleetAddress;
    report.addCase("user_settings.roundtrip", roundTripped);
    // Octal 600 lets only the owner read and write the file.
    report.addCase("user_settings.permissions_0600", response.value("posix_permissions", nlohmann::json()) == "600");

    // Written past the store, straight over the good document, to stand for a damaged file. A
    // failure to write it ends the run, as the cases below would otherwise test the intact
    // document.
    if (auto written = platform::writeFileAtomically(file, kCorruptSettings, platform::FileWriteOptions::ownerOnly());
        !written) {
        report.addFailure("user_settings.roundtrip", written.error);
        return report.print(out(), kUserSettingsEncodingFailed);
    }

    const auto corrupt = store.loadResult();
    report.addCase("user_settings.decode_failure_is_explicit",
                   corrupt.status() == store::QuillmarUserSettingsLoadResult::Status::decodeFailed);
    // Neither the load result nor the reply built from it may carry settings, so a caller cannot
    // mistake defaults for the user's saved values.
    report.addCase("user_settings.decode_failure_has_no_defaults",
                   !corrupt.settings().has_value() && !store.response(corrupt, true).contains("settings"));

    // Saving the device list on its own must be refused while the existing document cannot be
    // decoded, since writing would destroy what is left of it.
    const bool fleetSaved = store.saveFleetDevices({}).ok();
    const auto readBack = platform::readFileLimited(file);
    if (!readBack.ok()) {
        report.addFailure("user_settings.roundtrip", readBack.error);
        return report.print(out(), kUserSettingsEncodingFailed);
    }
    // Both halves are needed: the save must report failure, and the file must still hold exactly
    // the damaged text. The early return above ensures there is data to compare.
    report.addCase("user_settings.corrupt_source_is_not_overwritten",
                   !fleetSaved && *readBack.data == kCorruptSettings);
    return report.print(out(), kUserSettingsEncodingFailed);
}

}  // namespace quillmar::node
