/*
 * Sets up the surroundings in which update transactions are tested. The constructor routes the
 * outside programs and builds the installer, installRelease lays down the release to be updated,
 * and launch starts a transaction over a package. answerAsHealthyDaemon prepares the replies a
 * restore looks for, and installedDigests and launchctlCalls let a test compare what happened. The
 * launchctl answers go through one replaceable function, which both the tests and
 * answerAsHealthyDaemon may change after construction.
 */
#include "tests/daemon/update/UpdateTransactionFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "daemon/update/UpdateLocations.h"
#include "platform/launchd/LaunchJob.h"
#include "platform/plist/PropertyList.h"
#include "platform/tools/DittoTool.h"

namespace quillmar::testing {

// The queue is built on queueClock, which the header declares before it; swapping the two members
// would hand the queue a clock not yet constructed.
UpdateTransactionTest::UpdateTransactionTest()
    : launchQueue(std::make_shared<platform::ManualQueue>("launch", queueClock)) {
    // The copy is done in this process by DittoTool, with its status and error text passed on as
    // if a real process had ended, so files do get copied.
    sandbox.runner->route("/usr/bin/ditto", [](const platform::ProcessRequest& request) {
        std::ostringstream err;
        int status = platform::DittoTool::run(request.arguments, err);
        return RoutingProcessRunner::exited(status, "", err.str());
    });
    // The recovery job is reported as running, "print" of another job gives 113, and other verbs
    // succeed. So {"print", "system/com.quillmar.node"} yields 113 and a "bootout" yields 0. The
    // verb must be present, as arguments[0] is read.
    launchctl = [](const std::vector<std::string>& arguments) {
        if (arguments.size() == 2 && arguments[0] == "print" && arguments[1] == "system/com.quillmar.update-recovery")
            return RoutingProcessRunner::exited(0, "state = running\n");
        return RoutingProcessRunner::exited(arguments[0] == "print" ? 113 : 0);
    };
    // The route looks up the launchctl member at each call instead of copying it, so a handler
    // assigned later takes effect without a new route.
    sandbox.runner->route("/bin/launchctl",
                          [this](const platform::ProcessRequest& request) { return launchctl(request.arguments); });
    update::UpdateInstallerAssembly::Options options;
    options.launchQueue = launchQueue;
    auto owned = sandbox.assembly(std::move(options));
    // The plain pointer has to be taken before ownership moves into the installer on the next
    // line. It stays usable only as long as the installer lives.
    assembly = owned.get();
    installer = std::make_unique<update::UpdateInstaller>(std::move(owned));
}

void UpdateTransactionTest::installRelease(const std::string& version, const std::string& build) {
    sandbox.installApp(version, build);
    // Clears the recovery app of an earlier call, so that installing a second release leaves no
    // files of the first in it.
    std::filesystem::remove_all(sandbox.path(update::UpdateLocations::kRecoveryApp));
    sandbox.makeApp(sandbox.path(update::UpdateLocations::kRecoveryApp), "com.fernhollow.QuillmarRecovery", version,
                    build, "com.fernhollow.QuillmarRecovery");
    // For version 1.4.2 and build 57 the script prints "protocol=1 version=1.4.2 build=57" without
    // a newline. The text sits inside single quotes in the script, so neither value may contain
    // one.
    const std::string identity = "protocol=1 version=" + version + " build=" + build;
    // The program answers the identity probe and, started as the installer runner, says so.
    const std::string program =
        "#!/bin/sh\nif [ \"$1\" = --update-installer-runner ]; then echo runner \"$@\"; exit 0; "
        "fi\nprintf '%s' '" +
        identity + "'\n";
    for (const char* path : {update::UpdateLocations::kCanonicalDaemon, update::UpdateLocations::kRecoveryActor}) {
        const auto file = sandbox.path(path);
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the script is fully on disk
        // before its mode is set and it is signed. Signing stays last, after the content is final.
        std::ofstream(file, std::ios::trunc) << program;
        ::chmod(file.c_str(), 0755);
        sandbox.sign(file, "quillmar-node");
    }
    platform::LaunchJob job;
    job.label = "com.quillmar.node";
    job.programArguments = {update::UpdateLocations::kCanonicalDaemon};
    // Both property lists hold the same job, label and program included; just their paths differ.
    for (const char* path :
         {update::UpdateLocations::kDaemonLaunchDaemonPlist, update::UpdateLocations::kRecoveryActorPlist}) {
        const auto file = sandbox.path(path);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::trunc) << *platform::PropertyList::xml(job.toPropertyList());
        ::chmod(file.c_str(), 0644);
    }
}

std::map<std::string, std::string> UpdateTransactionTest::installedDigests() const {
    std::map<std::string, std::string> digests;
    // Since absent components get no entry, comparing two of these maps reveals a component that
    // appeared or vanished as well as one whose content changed.
    for (const auto& component : update::UpdateBackup::backupComponents()) {
        const auto source = sandbox.path(component.source);
        if (std::filesystem::exists(source)) digests[component.key] = update::UpdateBackup::componentDigest(source);
    }
    return digests;
}

// A failed ASSERT here leaves this function but not the calling test, which runs on unless it
// checks HasFatalFailure().
void UpdateTransactionTest::answerAsHealthyDaemon() {
    // The restored daemon's socket, as the daemon leaves it: a socket, mode 0660.
    ASSERT_TRUE(UpdateSandbox::placeSocketFile(sandbox.path(update::UpdateLocations::kCanonicalDaemonSocket)));

    // Replies are keyed by the request's exact JSON text, so a change in how the daemon's client
    // writes a command needs the same change here.
    auto& replies = sandbox.daemonSocket->replies;
    replies[R"({"cmd":"get_hardware_profile"})"] =
        R"({"status":"ok","schema_version":"quillmar_hardware_profile.v2","supports_battery_smc_control":true})";
    replies[R"({"cmd":"get_power_policy_state"})"] =
        R"({"status":"ok","charge_limit_enabled":false,"charge_protector_enabled":false,"safety_drain_enabled":false,)"
        R"("safety_drain_active":false,"heat_protection_enabled":false,"one_time_full_charge_active":false,)"
        R"("system_sleep_disabled_by_quillmar":false,"fan_policy_enabled":false,"smart_app_preset_enabled":false,)"
        R"("hardware_fallback_active":true})";
    replies[R"({"cmd":"reset_to_vanilla"})"] = R"({"status":"ok"})";
    sandbox.runner->route("/usr/bin/pmset", [](const auto&) { return RoutingProcessRunner::exited(0); });
    // Wraps the current handler instead of replacing it: "print" of the daemon's job now answers
    // running, and the rest falls through. The old handler is captured by value, because calling
    // the member from inside its own replacement would recurse without end. A test with its own
    // launchctl handler must assign it before this call, or the wrapping is lost.
    auto previous = launchctl;
    launchctl = [previous](const std::vector<std::string>& arguments) {
        if (arguments == std::vector<std::string>{"print", "system/com.quillmar.node"})
            return RoutingProcessRunner::exited(0, "system/com.quillmar.node = {\n\tstate = running\n}\n");
        return previous(arguments);
    };
}

// The digest is computed from the file as it is now, so the package must exist and be complete,
// and the digest always agrees with it. A mismatch has to be tested by calling the installer
// directly.
nlohmann::json UpdateTransactionTest::launch(const std::filesystem::path& package, const std::string& version,
                                             const std::string& build) {
    return installer->launchInstaller(package.string(), UpdateSandbox::sha256Of(package), version, build);
}

std::vector<std::vector<std::string>> UpdateTransactionTest::launchctlCalls() const {
    std::vector<std::vector<std::string>> calls;
    // Read from the runner's record and not from the handler, so calls are listed even when a test
    // has swapped the launchctl function.
    for (const auto& request : sandbox.runner->requestsFor("/bin/launchctl")) calls.push_back(request.arguments);
    return calls;
}

}  // namespace quillmar::testing
