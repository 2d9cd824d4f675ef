/*
 * Turns an update status record into JSON and back, and its state into the fixed text that stands
 * for it. One table of state and text pairs serves both directions, so decoding recognises what
 * encoding writes. The reply form is built first and the stored form is derived from it by
 * dropping one key, which keeps the two in step.
 */
#include "daemon/update/UpdateInstallationStatusStore.h"

#include "shared/Text/RawValues.h"

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;

// These texts are what the status file holds: after a change to one, a record stored with the old
// text no longer decodes. A new State needs a row here and a higher count, or rawValue gives empty
// text for it.
constexpr shared::RawValues<State, 13> kStates = {{
    {State::preparing, "preparing"},
    {State::installing, "installing"},
    {State::postinstallBootstrapAuthorized, "postinstall_bootstrap_authorized"},
    {State::postinstallVerified, "postinstall_verified"},
    {State::appRelaunchAcknowledged, "app_relaunch_acknowledged"},
    {State::rollbackPendingHealth, "rollback_pending_health"},
    {State::rollbackHealthRetrying, "rollback_health_retrying"},
    {State::rollbackHealthResuming, "rollback_health_resuming"},
    {State::completed, "completed"},
    {State::rolledBack, "rolled_back"},
    {State::recoveryFailed, "recovery_failed"},
    {State::manualRecoveryRequired, "manual_recovery_required"},
    {State::launchFailed, "launch_failed"},
}};

}  // namespace

std::string_view UpdateInstallationStatusStore::rawValue(State state) {
    return shared::rawValueIn(kStates, state).value_or(std::string_view());
}

std::optional<State> UpdateInstallationStatusStore::stateFromRawValue(std::string_view raw) {
    return shared::caseOfRawValue(kStates, raw);
}

nlohmann::json UpdateInstallationStatusStore::Record::toDictionary() const {
    return nlohmann::json{{"status", "ok"},
                          {"schema_version", schemaVersion},
                          {"transaction_id", transactionID.string()},
                          {"state", std::string(rawValue(state))},
                          {"expected_version", expectedVersion},
                          {"expected_bundle_version", expectedBundleVersion},
                          {"started_at_utc", startedAtUTC},
                          {"updated_at_utc", updatedAtUTC}};
}

std::string UpdateInstallationStatusStore::Record::encoded() const {
    nlohmann::json object = toDictionary();
    // "status" belongs to the reply and not to the stored record. The dump that follows throws if
    // a string is not valid UTF-8, so encoding can fail.
    object.erase("status");
    return object.dump();
}

std::optional<UpdateInstallationStatusStore::Record> UpdateInstallationStatusStore::Record::decode(
    std::string_view bytes) {
    // The last argument turns parse exceptions off: malformed or empty input comes back as a
    // discarded value, which the next check refuses.
    auto object = nlohmann::json::parse(bytes, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // The schema text is carried through as found and not compared with kSchemaVersion; a
    // transition in the store stamps the current one when it rewrites the record.
    auto schema = text("schema_version");
    auto id = text("transaction_id");
    auto state = text("state");
    auto version = text("expected_version");
    auto build = text("expected_bundle_version");
    auto started = text("started_at_utc");
    auto updated = text("updated_at_utc");
    if (!schema || !id || !state || !version || !build || !started || !updated) return std::nullopt;
    auto uuid = shared::Uuid::parse(*id);
    auto known = stateFromRawValue(*state);
    if (!uuid || !known) return std::nullopt;
    // Filled by position, so the order must follow Record's fields, five of which are strings that
    // could be swapped without an error.
    return Record{*schema, *uuid, *known, *version, *build, *started, *updated};
}

}  // namespace quillmar::update
