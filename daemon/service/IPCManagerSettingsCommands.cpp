/*
 * Answers the commands that read and change the user settings, the fleet devices and the disk
 * eject warning preference. registerSettingsCommands binds each command name to a handler and a
 * lane; the handlers turn the outcome of a store or service into a JSON reply with a status. Those
 * that change something check their input first, then refuse during shutdown, and only then touch
 * a store; the two plain reads are still answered during shutdown. The settings store comes with
 * the request context, while everything else comes from the services given at registration.
 */
#include "daemon/service/IPCManagerSettingsCommands.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/hardware/DiskEjectWarningPreferenceStore.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/service/IPCReplies.h"
#include "daemon/service/IPCRequestValues.h"
#include "daemon/service/IPCShutdownRefusal.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonFields.h"

namespace quillmar::service {

namespace DaemonCommand = shared::DaemonCommand;
namespace DaemonField = shared::DaemonField;
namespace {

using nlohmann::json;

// A handler whose channel has no settings store is a wiring fault; it is answered, not
// dereferenced.
std::string missingStoreReply() {
    return errorResponse("ERR_COMMAND_FAILED", "the command could not be completed");
}

bool shuttingDown(const SettingsCommandServices& services) {
    return services.shutdown.isShuttingDown();
}

// A settings file that does not exist is a normal state and is answered "ok", like a loaded one.
// After a failed read or decode the reply still carries whatever the store put in it, with the
// error fields written on top.
std::string userSettingsState(const IPCCommandContext& context) {
    if (context.settingsStore == nullptr) return missingStoreReply();
    auto& store = *context.settingsStore;
    const auto result = store.loadResult();
    json reply = store.response(result, true);
    // Setting a key by name on an array or a string throws, so a reply that is no object is
    // replaced by an empty one before the status goes in.
    if (!reply.is_object()) reply = json::object();
    using Status = store::QuillmarUserSettingsLoadResult::Status;
    switch (result.status()) {
        case Status::loaded:
        case Status::missing:
            reply["status"] = "ok";
            break;
        case Status::readFailed:
        case Status::decodeFailed:
            reply["status"] = "error";
            reply["code"] =
                result.status() == Status::readFailed ? "ERR_USER_SETTINGS_READ" : "ERR_USER_SETTINGS_DECODE";
            reply["message"] = "user settings file could not be loaded";
            break;
    }
    return jsonResponse(reply);
}

std::string reloadUserSettings(const SettingsCommandServices& services) {
    if (shuttingDown(services)) return shuttingDownResponse();
    return jsonResponse(services.reload.reloadPersistedUserSettings(true, "ipc reload_user_settings"));
}

// Replaces the saved fleet with the list in the request, all or nothing: [{}, 3] is refused whole
// because 3 is no object, and nothing is saved. An empty list is well formed and is saved as an
// empty fleet.
std::string setFleetDevices(const SettingsCommandServices& services, const IPCCommandContext& context) {
    const auto devices = context.request.find("devices");
    // The order matters: the iterator may be followed only once it is known not to be the end, and
    // the elements are looked at only once the value is known to be an array.
    const bool wellFormed = devices != context.request.end() && devices->is_array() &&
                            std::all_of(devices->begin(), devices->end(), [](const json& d) { return d.is_object(); });
    if (!wellFormed) return errorResponse("ERR_MISSING_FLEET_DEVICES", "missing devices");
    if (shuttingDown(services)) return shuttingDownResponse();
    if (context.settingsStore == nullptr) return missingStoreReply();

    std::vector<store::FleetDeviceSetting> fleet;
    fleet.reserve(devices->size());
    for (const auto& device : *devices) fleet.push_back(decodeFleetDevice(device));

    const auto saved = context.settingsStore->saveFleetDevices(std::move(fleet));
    // The success reply below dereferences saved.settings without a test of its own, so it relies
    // on ok() being true only when the settings are there.
    if (!saved.ok()) {
        // The detail field is present in every reply of this kind; it is an empty string when the
        // store gave no error to describe.
        return jsonResponse({{"status", "error"},
                             {"code", "ERR_USER_SETTINGS_PERSISTENCE"},
                             {"message", "user settings persistence failed"},
                             {"detail", saved.error ? saved.error->description() : std::string()}});
    }
    return jsonResponse({{"status", "ok"}, {"settings", saved.settings->toDictionary()}});
}

// Shared by the read and the write of the preference, which pass the code and message for their
// own failure. These are used for every error kind but unsupported, which has a fixed code and is
// the one kind whose own description reaches the caller.
std::string preferenceReply(const hardware::DiskEjectWarningPreferenceStore::Result& result, std::string_view code,
                            std::string_view message) {
    const auto* state = std::get_if<hardware::DiskEjectWarningPreferenceState>(&result);
    if (state == nullptr) {
        const auto& error = std::get<hardware::DiskEjectWarningPreferenceError>(result);
        // A system without the warning is told apart from a file that failed: the app says why
        // the row cannot work here instead of offering it again.
        if (error.kind == hardware::DiskEjectWarningPreferenceError::Kind::unsupported)
            return errorResponse("ERR_DISK_WARNING_PREFERENCE_UNSUPPORTED", error.description());
        return errorResponse(code, message);
    }
    json reply = state->toDictionary();
    // Set after the dictionary is copied in, so a "status" key of the state's own could not
    // replace it.
    reply["status"] = "ok";
    return jsonResponse(reply);
}

std::string diskEjectWarningState(const SettingsCommandServices& services) {
    constexpr std::string_view code = "ERR_DISK_WARNING_PREFERENCE_READ";
    constexpr std::string_view message = "disk eject warning preference could not be read";
    return preferenceReply(services.diskEjectWarningPreference.state(), code, message);
}

std::string setDiskEjectWarningSuppressed(const SettingsCommandServices& services, const IPCCommandContext& context) {
    const auto suppressed = booleanValue(context.request, DaemonField::suppressed);
    // This tests whether a value could be read, not the value itself: a request to set false
    // passes and reaches setSuppressed as false.
    if (!suppressed) {
        return errorResponse("ERR_DISK_WARNING_PREFERENCE_INPUT", "suppressed must be a boolean");
    }
    if (shuttingDown(services)) return shuttingDownResponse();
    constexpr std::string_view code = "ERR_DISK_WARNING_PREFERENCE_WRITE";
    constexpr std::string_view message = "disk eject warning preference could not be updated";
    return preferenceReply(services.diskEjectWarningPreference.setSuppressed(*suppressed), code, message);
}

}  // namespace

void registerSettingsCommands(IPCCommandTable& table, SettingsCommandServices services) {
    // The handlers outlive this call, so they share ownership of one copy of the services. That
    // copy holds references only: the shutdown state, the reload and the preference store must
    // live as long as the table can run a handler.
    auto shared = std::make_shared<const SettingsCommandServices>(services);
    // The settings file is read and written on the settings-write lane: a read waits behind a
    // write the store is carrying out, and neither may hold up the request queue.
    table.add(
        DaemonCommand::getUserSettingsState,
        [](const IPCCommandContext& context) { return userSettingsState(context); }, IPCCommandLane::settingsWrite);
    // The reload applies the settings to the hardware: on the runtime-control queue.
    table.add(
        DaemonCommand::reloadUserSettings, [shared](const IPCCommandContext&) { return reloadUserSettings(*shared); },
        IPCCommandLane::runtimeControl);
    // On the same lane as the read of the settings state, so keep the two together if either is
    // moved.
    table.add(
        DaemonCommand::setFleetDevices,
        [shared](const IPCCommandContext& context) { return setFleetDevices(*shared, context); },
        IPCCommandLane::settingsWrite);
    // The eject-warning preference is a file of its own, read back after each write.
    table.add(
        DaemonCommand::getDiskEjectWarningState,
        [shared](const IPCCommandContext&) { return diskEjectWarningState(*shared); }, IPCCommandLane::settingsWrite);
    table.add(
        DaemonCommand::setDiskEjectWarningSuppressed,
        [shared](const IPCCommandContext& context) { return setDiskEjectWarningSuppressed(*shared, context); },
        IPCCommandLane::settingsWrite);
}

}  // namespace quillmar::service
