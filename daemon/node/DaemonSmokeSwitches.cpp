/*
 * Turns a self-test switch on the command line into one run and its exit status. A single ordered
 * table pairs each switch name with a callable, and both the list of names and the dispatch read
 * from it, so a new row reaches both. Dispatch takes the first row whose name occurs in the
 * arguments, builds the runners from the caller's collaborators and hands the row the arguments
 * that follow the switch.
 */
#include "daemon/node/DaemonSmokeSwitches.h"

#include <algorithm>
#include <functional>
#include <iostream>

#include "daemon/hardware/DiskEjectWarningPreferenceStore.h"

namespace quillmar::node {

namespace {

using Arguments = std::vector<std::string>;

struct SmokeSwitch {
    const char* name;
    // Runs the switch; `operands` are the arguments after its first occurrence.
    std::function<int(DaemonSmokeRunners&, std::ostream& out, std::ostream& err, const Arguments& operands)> run;
};

// Row order is priority: with "--interlock-smoke --interlock-full-smoke" the full run wins,
// because its row is tested first whatever the order typed. The static is built on first call and
// lives on, so the returned reference stays valid.
const std::vector<SmokeSwitch>& table() {
    static const std::vector<SmokeSwitch> rows = {
        {"--interlock-full-smoke", [](DaemonSmokeRunners& runners, std::ostream&, std::ostream&,
                                      const Arguments&) { return runners.runInterlockSmoke(true); }},
        {"--interlock-smoke", [](DaemonSmokeRunners& runners, std::ostream&, std::ostream&,
                                 const Arguments&) { return runners.runInterlockSmoke(false); }},
        {"--virtual-smc-smoke", [](DaemonSmokeRunners& runners, std::ostream&, std::ostream&,
                                   const Arguments&) { return runners.runVirtualSMCSmoke(); }},
        {"--cloud-alert-settings-smoke", [](DaemonSmokeRunners& runners, std::ostream&, std::ostream&,
                                            const Arguments&) { return runners.runCloudAlertSettingsSmoke(); }},
        {"--local-alert-queue-smoke", [](DaemonSmokeRunners& runners, std::ostream&, std::ostream&,
                                         const Arguments&) { return runners.runLocalAlertQueueSmoke(); }},
        {"--user-settings-store-smoke", [](DaemonSmokeRunners& runners, std::ostream&, std::ostream&,
                                           const Arguments&) { return runners.runUserSettingsStoreSmoke(); }},
        {"--backend-readiness-smoke", [](DaemonSmokeRunners& runners, std::ostream&, std::ostream&,
                                         const Arguments&) { return runners.runBackendReadinessSmoke(); }},
        {"--system-convenience-smoke",
         [](DaemonSmokeRunners&, std::ostream& out, std::ostream&, const Arguments&) {
             // This row calls the store's own test without the runners, so it has to write the
             // JSON line and map the result to 0 or 1 itself.
             const bool passed = hardware::DiskEjectWarningPreferenceStore::runSmokeTest();
             out << (passed ? R"({"status":"passed"})" : R"({"status":"failed"})") << '\n';
             out.flush();
             return passed ? 0 : 1;
         }},
        {"--update-package-verify-smoke",
         [](DaemonSmokeRunners& runners, std::ostream&, std::ostream& err, const Arguments& operands) {
             // Guards the four index accesses below. Three operands give the usage line and status
             // 2; a fifth would be ignored.
             if (operands.size() < 4) {
                 err << DaemonSmokeSwitches::kPackageVerifyUsage << '\n';
                 err.flush();
                 return 2;
             }
             return runners.runUpdatePackageVerifySmoke(operands[0], operands[1], operands[2], operands[3]);
         }},
    };
    return rows;
}

}  // namespace

const std::vector<std::string>& DaemonSmokeSwitches::switches() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> result;
        for (const auto& row : table()) result.emplace_back(row.name);
        return result;
    }();
    return names;
}

// Packs the separate arguments into collaborators and forwards them; the installer callable is
// passed on without being called here.
std::optional<int> DaemonSmokeSwitches::runSmokeSwitchIfRequested(
    const Arguments& args, const platform::HostRoot& hostRoot,
    std::function<update::UpdateInstaller&()> updateInstaller, std::ostream& out, std::ostream& err) {
    DaemonSmokeRunners::Collaborators collaborators;
    collaborators.out = &out;
    collaborators.err = &err;
    collaborators.hostRoot = hostRoot;
    collaborators.updateInstaller = std::move(updateInstaller);
    return runSmokeSwitchIfRequested(args, std::move(collaborators));
}

std::optional<int> DaemonSmokeSwitches::runSmokeSwitchIfRequested(const Arguments& args,
                                                                  DaemonSmokeRunners::Collaborators collaborators) {
    for (const auto& row : table()) {
        auto found = std::find(args.begin(), args.end(), row.name);
        if (found == args.end()) continue;
        // Both streams are picked before the move below, while the pointers can still be read; a
        // null pointer falls back to the standard stream.
        std::ostream& out = collaborators.out ? *collaborators.out : std::cout;
        std::ostream& err = collaborators.err ? *collaborators.err : std::cerr;
        // Moving inside the loop is sound because this iteration always returns, so it happens at
        // most once.
        DaemonSmokeRunners runners(std::move(collaborators));
        const Arguments operands(std::next(found), args.end());
        return row.run(runners, out, err, operands);
    }
    // An empty result means no switch was found, which differs from status 0, a run that
    // succeeded.
    return std::nullopt;
}

}  // namespace quillmar::node
