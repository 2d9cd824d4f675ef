/*
 * Maps four update commands from the daemon link to calls on the installer and shapes the results
 * as JSON replies. handle picks the method by command name. Verify, install and acknowledge first
 * check that the calling process is the signed app, then the request's fields, and reach the
 * installer only after both; the state query does neither check. Errors thrown by package
 * validation, installation or the state query come back as error replies with a code and a text.
 */
#include "daemon/update/UpdateCommands.h"

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateInstallerError.h"
#include "daemon/update/UpdatePeerAuthorizer.h"
#include "platform/security/SignatureVerifier.h"
#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonFields.h"

namespace quillmar::update {

namespace DaemonCommand = shared::DaemonCommand;
namespace DaemonField = shared::DaemonField;
namespace {

constexpr std::string_view kPackageCallerMessage = "update package commands require the signed Quillmar app";
constexpr std::string_view kAckCallerMessage = "update acknowledgement requires the signed Quillmar app";
constexpr std::string_view kMissingPackageMessage =
    "pkg_path, expected_sha256, expected_version, and expected_bundle_version are required";
constexpr std::string_view kConfirmationMessage = "user_confirmed=true is required before starting a root update";
constexpr std::string_view kAckRejectedMessage = "update transaction is not waiting for this app relaunch";

struct PackageRequest {
    std::string path;
    std::string expectedSHA256;
    std::string expectedVersion;
    std::string expectedBundleVersion;
};

// Requires all four fields as strings and reports any gap the same way, without saying which field
// was at fault. An empty string passes here and is left to the installer.
std::optional<PackageRequest> packageRequest(const nlohmann::json& request) {
    if (!request.is_object()) return std::nullopt;
    std::string values[4];
    // The order must follow the members of PackageRequest, since the values are handed over by
    // position.
    const char* keys[4] = {DaemonField::packagePath, DaemonField::expectedSHA256, DaemonField::expectedVersion,
                           DaemonField::expectedBundleVersion};
    for (int i = 0; i < 4; ++i) {
        auto it = request.find(keys[i]);
        if (it == request.end() || !it->is_string()) return std::nullopt;
        values[i] = it->get<std::string>();
    }
    return PackageRequest{values[0], values[1], values[2], values[3]};
}

// The text an error reaches the app with.
std::string descriptionOf(const std::exception& error) {
    // The two update errors keep their text in description(), which std::exception does not have,
    // so they are tried before what().
    if (auto* installer = dynamic_cast<const UpdateInstallerError*>(&error)) return installer->description();
    if (auto* file = dynamic_cast<const UpdateFileError*>(&error)) return file->description();
    return error.what();
}

}  // namespace

// A check passed in replaces the signature check entirely. With none given, the default copies the
// publisher key path into the closure and builds a verifier for each call. The installer is held
// by reference and must outlive this object.
UpdateCommands::UpdateCommands(UpdateInstaller& installer, RequirementCheck requirementCheck)
    : installer_(installer), requirementCheck_(std::move(requirementCheck)) {
    if (!requirementCheck_) {
        requirementCheck_ = [key = installer.environment().publisherKeyPath](std::string_view requirement, pid_t pid) {
            return UpdatePeerAuthorizer::satisfiesRequirement(requirement, pid, platform::SignatureVerifier(key));
        };
    }
}

// Has to list the same commands as handle: one added only here would be answered with
// ERR_UNKNOWN_COMMAND.
bool UpdateCommands::handles(std::string_view command) {
    return command == DaemonCommand::verifyUpdatePackage || command == DaemonCommand::installUpdatePackage ||
           command == DaemonCommand::getUpdateInstallationState || command == DaemonCommand::ackUpdateAppRelaunch;
}

nlohmann::json UpdateCommands::errorReply(std::string_view code, std::string_view message) {
    return {{"status", "error"}, {"code", code}, {"message", message}};
}

// Fails closed: a missing process ID, one of zero or below, or a check that throws all count as
// not the app.
bool UpdateCommands::callerIsProductionApp(std::optional<pid_t> callerPID) const {
    if (!callerPID || *callerPID <= 0) return false;
    try {
        return requirementCheck_(UpdatePeerAuthorizer::productionAppRequirement(), *callerPID);
    } catch (const std::exception&) {
        return false;
    }
}

nlohmann::json UpdateCommands::handle(std::string_view command, const nlohmann::json& request,
                                      std::optional<pid_t> callerPID) {
    if (command == DaemonCommand::verifyUpdatePackage) return verifyUpdatePackage(request, callerPID);
    if (command == DaemonCommand::installUpdatePackage) return installUpdatePackage(request, callerPID);
    if (command == DaemonCommand::getUpdateInstallationState) return getUpdateInstallationState();
    if (command == DaemonCommand::ackUpdateAppRelaunch) return ackUpdateAppRelaunch(request, callerPID);
    return errorReply("ERR_UNKNOWN_COMMAND", "unknown update command");
}

nlohmann::json UpdateCommands::verifyUpdatePackage(const nlohmann::json& request, std::optional<pid_t> callerPID) {
    if (!callerIsProductionApp(callerPID)) return errorReply("ERR_UPDATE_CALLER_UNAUTHORIZED", kPackageCallerMessage);
    auto package = packageRequest(request);
    if (!package) return errorReply("ERR_MISSING_UPDATE_PACKAGE", kMissingPackageMessage);
    try {
        nlohmann::json reply = installer_
                                   .validatePackage(package->path, package->expectedSHA256, package->expectedVersion,
                                                    package->expectedBundleVersion)
                                   .toDictionary();
        // Set after the conversion, so it replaces any status the installer's dictionary might
        // carry.
        reply["status"] = "ok";
        return reply;
    } catch (const std::exception& error) {
        return errorReply("ERR_UPDATE_PACKAGE_REJECTED", descriptionOf(error));
    }
}

// The confirmation is tested before the package fields, so a request lacking both is answered with
// the confirmation error.
nlohmann::json UpdateCommands::installUpdatePackage(const nlohmann::json& request, std::optional<pid_t> callerPID) {
    if (!callerIsProductionApp(callerPID)) return errorReply("ERR_UPDATE_CALLER_UNAUTHORIZED", kPackageCallerMessage);
    auto confirmed = request.is_object() ? request.find(DaemonField::userConfirmed) : request.end();
    if (!request.is_object() || confirmed == request.end() || !confirmed->is_boolean() || !confirmed->get<bool>())
        return errorReply("ERR_USER_CONFIRMATION_REQUIRED", kConfirmationMessage);
    auto package = packageRequest(request);
    if (!package) return errorReply("ERR_MISSING_UPDATE_PACKAGE", kMissingPackageMessage);
    try {
        // The installer's reply goes out as it is, with no status added here.
        return installer_.launchInstaller(package->path, package->expectedSHA256, package->expectedVersion,
                                          package->expectedBundleVersion);
    } catch (const std::exception& error) {
        return errorReply("ERR_UPDATE_INSTALLER_REJECTED", descriptionOf(error));
    }
}

// Takes no caller ID and asks for no authorization, so any process whose command reaches this
// point can read the state.
nlohmann::json UpdateCommands::getUpdateInstallationState() {
    try {
        return installer_.installationStateResponse();
    } catch (const std::exception& error) {
        return errorReply("ERR_UPDATE_STATE_UNAVAILABLE", descriptionOf(error));
    }
}

nlohmann::json UpdateCommands::ackUpdateAppRelaunch(const nlohmann::json& request, std::optional<pid_t> callerPID) {
    if (!callerIsProductionApp(callerPID)) return errorReply("ERR_UPDATE_CALLER_UNAUTHORIZED", kAckCallerMessage);
    auto id = request.is_object() ? request.find(DaemonField::transactionID) : request.end();
    // A missing or non-text ID gets the same code and message as one the installer refuses.
    if (!request.is_object() || id == request.end() || !id->is_string())
        return errorReply("ERR_UPDATE_ACK_REJECTED", kAckRejectedMessage);
    const std::string text = id->get<std::string>();
    // The ID is passed on as received, without parsing it here, and echoed in the reply only when
    // the installer returns 0.
    if (installer_.acknowledgeAppRelaunch(text) != 0) return errorReply("ERR_UPDATE_ACK_REJECTED", kAckRejectedMessage);
    return {{"status", "ok"}, {"transaction_id", text}};
}

}  // namespace quillmar::update
