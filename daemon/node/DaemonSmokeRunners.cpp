/*
 * Runs the self-tests that need no settings or queue store, and supplies the defaults and small
 * helpers shared by every runner of the class. The constructor fills in most collaborators left
 * unset, so a runner calls them without checking. A runner then gathers results, turns them into
 * cases of a SmokeReport, and returns what its print gives as the exit status. The update package
 * check is the exception: it writes its own JSON and turns any standard exception into a failed
 * reply.
 */
#include "daemon/node/DaemonSmokeRunners.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>

#include "daemon/hardware/BackendFeatureCatalog.h"
#include "daemon/hardware/BackendHardwareProfile.h"
#include "daemon/hardware/NativeSMC.h"
#include "daemon/node/SmokeReport.h"
#include "daemon/policy/InterlockAction.h"
#include "daemon/selftest/SmokeScratchFolder.h"
#include "daemon/selftest/VirtualSMCSmoke.h"
#include "daemon/update/UpdateInstaller.h"
#include "daemon/update/UpdateInstallerError.h"
#include "daemon/wiring/ProductionMachine.h"
#include "shared/Update/UpdateTrustPolicy.h"

namespace quillmar::node {

namespace {

// These fixed texts are handed to SmokeReport::print for a report that cannot be encoded, so they
// must be valid JSON as they stand.
constexpr const char* kInterlockEncodingFailed = R"({"status":"failed","message":"unable to encode smoke results"})";
constexpr const char* kBackendEncodingFailed =
    R"({"status":"failed","message":"unable to encode backend readiness smoke results"})";

// Returns the first entry whose "id" is a string equal to `id`, or null. The string test has to
// come before get_ref, which throws on another type. The pointer leads into `features`, so it is
// valid only while that array lives unchanged.
const nlohmann::json* featureWithId(const nlohmann::json& features, std::string_view id) {
    for (const auto& feature : features) {
        auto found = feature.find("id");
        if (found != feature.end() && found->is_string() && found->get_ref<const std::string&>() == id) return &feature;
    }
    return nullptr;
}

// A feature that is absent, or whose "backend_status" is missing or not a string, counts as not
// implemented rather than raising an error.
bool featureIsImplemented(const nlohmann::json& features, std::string_view id) {
    const auto* feature = featureWithId(features, id);
    if (!feature) return false;
    auto status = feature->find("backend_status");
    return status != feature->end() && status->is_string() && *status == "implemented";
}

// The profile of the machine below `root`, read as the service reads it. The SMC client it
// asks for the fan count records into an event log of its own in a scratch folder.
nlohmann::json machineHardwareProfile(const platform::HostRoot& root, const std::filesystem::path& scratchParent) {
    // Declared first so that it is destroyed last: the event log and the SMC client that uses it
    // are gone before the folder is.
    selftest::SmokeScratchFolder scratch("quillmar-backend-readiness-", scratchParent);
    // An empty object has none of the required keys, so a missing scratch folder shows up as a
    // failed "hardware_profile.contract" case.
    if (!scratch.ok()) return nlohmann::json::object();
    wiring::ProductionMachine production(root);
    const auto machine = production.machine();
    store::LogDatabase eventLog(scratch.file("events.sqlite"));
    hardware::NativeSMC smc(machine.smcService, eventLog);
    hardware::BackendHardwareProfile profile({smc, machine.sensors, machine.sysctl, machine.toolRunner});
    return profile.response();
}

}  // namespace

DaemonSmokeRunners::DaemonSmokeRunners() : DaemonSmokeRunners(Collaborators{}) {}

// Fills the unset collaborators once, so the runners can call them directly. updateInstaller gets
// no default: calling it unset throws std::bad_function_call, which runUpdatePackageVerifySmoke
// reports as a failure.
DaemonSmokeRunners::DaemonSmokeRunners(Collaborators collaborators) : collaborators_(std::move(collaborators)) {
    auto& c = collaborators_;
    if (!c.openEventLog) {
        c.openEventLog = [](const std::filesystem::path& folder) {
            return std::make_unique<store::LogDatabase>(folder / "events.sqlite");
        };
    }
    if (!c.interlockResults) {
        c.interlockResults = [](bool full) {
            policy::InterlockTestHarness harness;
            return full ? harness.runFullSmoke() : harness.runSmoke();
        };
    }
    if (!c.featureCatalog) c.featureCatalog = [] { return hardware::BackendFeatureCatalog::response(); };
    if (!c.hardwareProfile) {
        // The root and the scratch parent are captured by value, so the stored function does not
        // point back into this object. scratchParent() can be called here because collaborators_
        // is already initialised.
        c.hardwareProfile = [root = c.hostRoot, parent = scratchParent()] {
            return machineHardwareProfile(root, parent);
        };
    }
    if (!c.restoreRetryDelaySeconds) c.restoreRetryDelaySeconds = &runtimeRestoreRetryDelaySeconds;
}

std::ostream& DaemonSmokeRunners::out() const {
    return collaborators_.out ? *collaborators_.out : std::cout;
}

std::ostream& DaemonSmokeRunners::err() const {
    return collaborators_.err ? *collaborators_.err : std::cerr;
}

const platform::Clock& DaemonSmokeRunners::clock() const {
    return collaborators_.clock ? *collaborators_.clock : platform::SystemClock::shared();
}

std::filesystem::path DaemonSmokeRunners::scratchParent() const {
    if (!collaborators_.scratchParent.empty()) return collaborators_.scratchParent;
    return selftest::SmokeScratchFolder::hostTemporaryFolder(collaborators_.hostRoot);
}

// Clamps the attempt to 0 through 4 before raising 2 to it, so a negative attempt waits 5 seconds
// and a huge one cannot overflow. Attempts 0 to 3 give 5, 10, 20 and 40; attempt 4 gives 5 × 16 =
// 80, which the outer limit cuts to 60, and later attempts stay there.
double DaemonSmokeRunners::runtimeRestoreRetryDelaySeconds(int attempt) {
    return std::min(5.0 * std::pow(2.0, std::min(std::max(attempt, 0), 4)), 60.0);
}

int DaemonSmokeRunners::runInterlockSmoke(bool full) {
    SmokeReport report(full ? "full" : "tier_s");
    for (const auto& result : collaborators_.interlockResults(full)) {
        // The ordered JSON type keeps the keys in the order they are set here.
        nlohmann::ordered_json entry;
        entry["id"] = result.testCase.id;
        entry["title"] = result.testCase.title;
        entry["passed"] = result.passed;
        entry["expected_action"] = policy::rawValue(result.testCase.expectedAction);
        entry["expected_decision_id"] = result.testCase.expectedDecisionId.value_or("");
        // A result without a decision is written as "none" with an empty id. A case that expects
        // no particular id also shows an empty one, so read "passed" for the outcome instead of
        // comparing the two ids.
        entry["actual_action"] = result.decision ? policy::rawValue(result.decision->action) : "none";
        entry["actual_decision_id"] = result.decision ? result.decision->id : "";
        report.addCase(std::move(entry));
    }
    return report.print(out(), kInterlockEncodingFailed);
}

int DaemonSmokeRunners::runVirtualSMCSmoke() {
    return selftest::runVirtualSMCSmoke(out(), collaborators_.hostRoot, scratchParent());
}

int DaemonSmokeRunners::runBackendReadinessSmoke() {
    const auto catalog = collaborators_.featureCatalog();
    const auto profile = collaborators_.hardwareProfile();
    // Only objects are copied over, so stray entries do not count towards the catalog's size, and
    // a missing or non-array "features" becomes an empty list that fails the cases below.
    nlohmann::json features = nlohmann::json::array();
    if (auto found = catalog.find("features"); found != catalog.end() && found->is_array()) {
        for (const auto& feature : *found)
            if (feature.is_object()) features.push_back(feature);
    }

    SmokeReport report("backend_readiness");
    // The size test needs at least 25 features: 24 fails. A missing "schema_version" reads as
    // null, which equals no string.
    report.addCase("backend_feature_catalog.present",
                   catalog.value("schema_version", nlohmann::json()) == "quillmar_backend_feature_catalog.v2" &&
                       features.size() > 24);
    report.addCase("one_time_full_charge.available", featureIsImplemented(features, "battery.one_time_full_charge"));
    // is_object comes first because value() throws on anything else. The four fields are only
    // checked for presence, so a machine without a battery passes as long as it says so.
    const bool profileContract = profile.is_object() &&
                                 profile.value("schema_version", nlohmann::json()) == "quillmar_hardware_profile.v2" &&
                                 profile.contains("has_battery") && profile.contains("m_series_controls_supported") &&
                                 profile.contains("supports_clamshell") && profile.contains("battery_features_enabled");
    report.addCase("hardware_profile.contract", profileContract);
    report.addCase("power_source_diagnostics.implemented", featureIsImplemented(features, "power.source_diagnostics"));
    return report.print(out(), kBackendEncodingFailed);
}

int DaemonSmokeRunners::runUpdatePackageVerifySmoke(const std::string& path, const std::string& expectedSHA256,
                                                    const std::string& expectedVersion,
                                                    const std::string& expectedBundleVersion) {
    try {
        auto& installer = collaborators_.updateInstaller();
        // Validation comes first, so the version compared below is taken from the metadata of a
        // package that passed it.
        const auto artifact =
            installer.validatePackageArtifact(path, expectedSHA256, expectedVersion, expectedBundleVersion);
        const auto installed = installer.trustedInstalledAppVersion();
        const auto& candidate = artifact.metadata;
        // The candidate must be strictly newer, so a package equal to the installed app is refused
        // as well. With 2.0 (200) on both sides the detail reads "candidate=2.0 (200),
        // installed=2.0 (200)".
        if (!shared::UpdateTrustPolicy::isStrictlyNewer(candidate.version, candidate.bundleVersion, installed.version,
                                                        installed.bundleVersion)) {
            throw update::UpdateInstallerError::downgradeRejected(
                "candidate=" + candidate.version + " (" + candidate.bundleVersion +
                "), installed=" + installed.version + " (" + installed.bundleVersion + ")");
        }
        auto reply = artifact.validation.toDictionary();
        reply["status"] = "ok";
        // The strict handler throws on text that is not valid UTF-8, before anything reaches the
        // stream. Catching it here keeps the verdict: without this inner catch, the outer one
        // would report an accepted package as failed.
        try {
            out() << reply.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) << '\n';
        } catch (const nlohmann::json::exception&) {
            out() << R"({"status":"ok"})" << '\n';
        }
        out().flush();
        return 0;
    } catch (const std::exception& error) {
        // The description is quoted as a JSON string, so a quote or a line break in it (a
        // path, a tool's output) cannot turn the line into something that is not JSON.
        const std::string message =
            nlohmann::json(std::string(error.what())).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // `message` already carries its own quotes from dump. The replace handler substitutes
        // invalid UTF-8, so encoding the error text does not throw for it inside this catch block.
        out() << R"({"status":"failed","message":)" << message << "}\n";
        out().flush();
        return 1;
    }
}

}  // namespace quillmar::node
