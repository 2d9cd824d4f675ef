/*
 * Records that the app is running again after an update, and answers whether it is. The
 * acknowledgement requires the installation marker and the status record to name the same
 * transaction, then uses the readback as its last condition before writing the new state. The
 * readback finds the console user and searches the process list for the app's program under that
 * user's id. Information that cannot be obtained counts as not relaunched.
 */
#include "daemon/update/UpdateAppRelaunch.h"

#include <exception>
#include <sstream>
#include <string>

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;

constexpr const char* kAppProgram = "/Applications/Quillmar.app/Contents/MacOS/Quillmar";

std::string trimmedSpacesAndTabs(const std::string& line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

}  // namespace

UpdateAppRelaunch::UpdateAppRelaunch(const UpdateEnvironment& environment, const UpdateToolRunner& tools,
                                     UpdateInstallationGate& installationGate,
                                     UpdateInstallationStatusStore& installationStatus)
    : environment_(environment),
      tools_(tools),
      installationGate_(installationGate),
      installationStatus_(installationStatus) {}

// Returns 0 once the acknowledgement is written and 2 for every refusal or failed write. Only
// postinstallVerified may advance, so after the acknowledged state is stored a repeated call gets
// 2.
std::int32_t UpdateAppRelaunch::acknowledgeAppRelaunch(std::string_view transactionID) {
    if (!environment_.runsPrivileged()) return 2;
    auto id = shared::Uuid::parse(transactionID);
    if (!id) return 2;
    auto marker = installationGate_.readMarker();
    if (!marker || marker->transactionID != *id) return 2;
    auto record = installationStatus_.read();
    if (!record || record->transactionID != *id || record->state != State::postinstallVerified ||
        !appRelaunchReadbackIsSatisfied())
        return 2;
    try {
        installationStatus_.write(State::appRelaunchAcknowledged, *marker, environment_.nowText());
        return 0;
    } catch (const std::exception&) {
        return 2;
    }
}

bool UpdateAppRelaunch::appRelaunchReadbackIsSatisfied() const {
    if (!environment_.consoleUser) return false;
    auto name = environment_.consoleUser->consoleUserName();
    if (!name) return false;
    // With root at the console the process list is not consulted and the condition counts as met;
    // the same holds below for another name with user id 0.
    if (*name == "root") return true;
    auto uid = environment_.consoleUser->userID(*name);
    if (!uid) return false;
    if (*uid == 0) return true;
    UpdateProcessResult listing;
    try {
        listing = tools_.runAllowingFailure("/bin/ps", {"-ax", "-o", "uid=,command="}, std::nullopt,
                                            UpdateToolRunner::kToolTimeoutSeconds);
    } catch (const std::exception&) {
        return false;
    }
    if (listing.exitCode != 0) return false;
    // The app's program as this host runs it (its Mac path below the host root).
    const std::string program = environment_.root.resolve(kAppProgram).string();
    const std::string owner = std::to_string(*uid);
    std::istringstream lines(listing.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        // The uid column can be padded with blanks on the left, which must go before the first
        // field is cut off: "  501 /x" becomes "501 /x".
        line = trimmedSpacesAndTabs(line);
        if (line.empty()) continue;
        const auto space = line.find_first_of(" \t");
        // The whole first field is compared as text, so owner 501 does not match a line of user
        // 5010.
        if (space == std::string::npos || line.substr(0, space) != owner) continue;
        // The path may stand anywhere after the uid, so arguments following the program do not
        // prevent a match.
        if (line.find(program, space) != std::string::npos) return true;
    }
    return false;
}

}  // namespace quillmar::update
