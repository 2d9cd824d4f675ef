/*
 * Maps command-line switches to update operations and turns their results into exit statuses. A
 * single table holds name, operand count and handler; dispatch looks for a known switch, cuts out
 * its operands, obtains the installer and runs the handler. Handlers get separate streams for
 * results and errors. An empty optional means that no switch was found, so the caller can go on
 * with its normal work.
 */
#include "daemon/update/UpdateSubcommands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateInstallerError.h"
#include "daemon/update/UpdateInstallerRunnerJob.h"
#include "daemon/update/UpdateInstallerSelfTests.h"

namespace quillmar::update {
namespace {

using Operands = std::span<const std::string>;

// One row of the table. dispatch calls run with exactly operandCount operands, so a handler may
// index them without checking.
struct Subcommand {
    const char* name;
    std::size_t operandCount;
    // Printed to standard error, before exit status 2, when operands are missing.
    const char* usage;
    std::function<int(UpdateInstaller&, Operands, std::ostream& out, std::ostream& err)> run;
};

std::string descriptionOf(const std::exception& error) {
    if (auto* installer = dynamic_cast<const UpdateInstallerError*>(&error)) return installer->description();
    if (auto* file = dynamic_cast<const UpdateFileError*>(&error)) return file->description();
    return error.what();
}

// Runs `body` with a C stream whose text then goes to `out` (operations written for stdio).
template <typename Body>
int withCapturedStream(std::ostream& out, Body body) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = ::open_memstream(&buffer, &size);
    // Without a memory stream the body still runs, and its text goes to the process's standard
    // error instead of out.
    if (!stream) return body(stderr);
    const int result = body(stream);
    // Closing flushes the text and settles buffer and size, so both are read only afterwards; the
    // buffer is malloc memory that the caller has to free.
    std::fclose(stream);
    out.write(buffer, static_cast<std::streamsize>(size));
    out.flush();
    std::free(buffer);
    return result;
}

// An operation that answers an exit status itself; whatever escapes it is a failed request.
int statusOf(std::ostream& err, const std::function<int()>& operation) {
    try {
        return operation();
    } catch (const std::exception& error) {
        err << descriptionOf(error) << '\n' << std::flush;
        return 2;
    }
}

// A self-check without operands that answers its own exit status.
Subcommand smoke(const char* name, int (UpdateInstallerSelfTests::*check)() const) {
    // The member pointer is captured by value, because the row outlives this call.
    return {name, 0, nullptr, [check](UpdateInstaller& installer, Operands, std::ostream&, std::ostream&) {
                return (installer.selfTests().*check)();
            }};
}

// A step of an open transaction, named by its id, that answers its own exit status.
Subcommand transactionStep(const char* name, int (UpdateInstaller::*step)(std::string_view)) {
    // The id is handed on as plain text, so checking it is up to the step; an exception from the
    // step becomes status 2.
    return {name, 1, nullptr, [step](UpdateInstaller& installer, Operands operands, std::ostream&, std::ostream& err) {
                return statusOf(err, [&] { return (installer.*step)(operands[0]); });
            }};
}

// Row order matters when several switches are given: dispatch takes the first row that occurs in
// the arguments, not the first argument that is a switch. The table is built once, on first use.
const std::vector<Subcommand>& subcommands() {
    static const std::vector<Subcommand> table = {
        {"--update-recovery-package-verify", 4,
         "usage: quillmar-node --update-recovery-package-verify /path/to/Quillmar.pkg sha256 version bundle_version",
         [](UpdateInstaller& installer, Operands operands, std::ostream&, std::ostream& err) {
             // Has its own catch instead of statusOf, so a rejected package exits with 1 and stays
             // distinct from the 2 for missing operands.
             try {
                 installer.validateRecoveryPackage(operands[0], operands[1], operands[2], operands[3]);
                 return 0;
             } catch (const std::exception& error) {
                 err << "Quillmar recovery package verification failed: " << descriptionOf(error) << '\n' << std::flush;
                 return 1;
             }
         }},
        {"--update-recovery-package-stage", 4,
         "usage: quillmar-node --update-recovery-package-stage /path/to/Quillmar.pkg sha256 version bundle_version",
         [](UpdateInstaller& installer, Operands operands, std::ostream& out, std::ostream& err) {
             try {
                 auto staged =
                     installer.stageVerifiedRecoveryPackage(operands[0], operands[1], operands[2], operands[3]);
                 // On success the staged path is all this handler writes to out, so a calling
                 // script can read it as is.
                 out << staged.string() << '\n' << std::flush;
                 return 0;
             } catch (const std::exception& error) {
                 err << "recovery package staging failed: " << descriptionOf(error) << '\n' << std::flush;
                 return 1;
             }
         }},
        {"--update-installer-runner", 3, nullptr,
         [](UpdateInstaller& installer, Operands operands, std::ostream&, std::ostream& err) {
             const std::vector<std::string> arguments(operands.begin(), operands.end());
             return UpdateInstallerRunnerJob::run(installer, arguments, err);
         }},
        {"--update-recovery-actor", 0, nullptr,
         [](UpdateInstaller& installer, Operands, std::ostream&, std::ostream& err) {
             return statusOf(err, [&] { return installer.runRecoveryActorPass(); });
         }},
        {"--update-recovery-identity", 0, nullptr,
         [](UpdateInstaller&, Operands, std::ostream& out, std::ostream&) {
             // Needs no installer object, but dispatch still obtains one before it gets here.
             const auto own = UpdateInstaller::ownReleaseIdentity();
             out << "protocol=" << own.recoveryProtocol << " version=" << own.version << " build=" << own.bundleVersion
                 << '\n'
                 << std::flush;
             return 0;
         }},
        smoke("--update-process-capture-smoke", &UpdateInstallerSelfTests::runProcessCaptureSmoke),
        smoke("--update-backup-digest-smoke", &UpdateInstallerSelfTests::runBackupDigestSmoke),
        {"--update-missing-app-repair-smoke", 0, nullptr,
         [](UpdateInstaller& installer, Operands, std::ostream& out, std::ostream&) {
             return installer.selfTests().runMissingAppRepairSmoke(out);
         }},
        {"--update-release-floor-smoke", 0, nullptr,
         [](UpdateInstaller&, Operands, std::ostream&, std::ostream&) {
             // Called without an object, so it does not fit the member pointer that smoke takes.
             return UpdateInstallerSelfTests::runReleaseFloorSmoke();
         }},
        smoke("--update-rollback-health-retry-smoke", &UpdateInstallerSelfTests::runRollbackHealthRetrySmoke),
        smoke("--update-install-health-smoke", &UpdateInstallerSelfTests::runInstallationDaemonHealthSmoke),
        {"--update-manual-transaction-begin", 3, nullptr,
         [](UpdateInstaller& installer, Operands operands, std::ostream& out, std::ostream& err) {
             return statusOf(err, [&] {
                 // The id leaves the captured body through this variable, and the body's own 0 is
                 // ignored. Text written to the C stream is sent to err, so out holds the id
                 // alone, or nothing when there is no id and the status is 2.
                 std::optional<shared::Uuid> id;
                 withCapturedStream(err, [&](std::FILE* stream) {
                     id = installer.beginManualInstallationTransaction(operands[0], operands[1], operands[2], stream);
                     return 0;
                 });
                 if (!id) return 2;
                 out << id->string() << '\n' << std::flush;
                 return 0;
             });
         }},
        transactionStep("--update-manual-installing", &UpdateInstaller::markManualInstallationStarted),
        transactionStep("--update-manual-complete", &UpdateInstaller::completeManualInstallation),
        transactionStep("--update-rollback", &UpdateInstaller::runRollbackTransaction),
        {"--update-rollback-manual", 0, nullptr,
         [](UpdateInstaller& installer, Operands, std::ostream&, std::ostream& err) {
             return statusOf(err, [&] { return installer.runManualRollbackTransaction(); });
         }},
        transactionStep("--update-postinstall-verified", &UpdateInstaller::markPostinstallVerified),
        transactionStep("--update-authorize-daemon-bootstrap", &UpdateInstaller::authorizePostinstallDaemonBootstrap),
    };
    return table;
}

std::optional<int> dispatch(const std::function<UpdateInstaller&()>& installer, const std::vector<std::string>& args,
                            std::ostream& out, std::ostream& err) {
    for (const Subcommand& subcommand : subcommands()) {
        // The switch may stand anywhere in the arguments. For "quillmar-node",
        // "--update-rollback", "ID" it is found at index 1, first becomes 2, 3 - 2 leaves one
        // operand, and the span holds just "ID".
        auto found = std::find(args.begin(), args.end(), subcommand.name);
        if (found == args.end()) continue;
        const auto first = static_cast<std::size_t>(found - args.begin()) + 1;
        // first is at most args.size(), so the subtraction cannot wrap. Extra arguments are not an
        // error; they are left out of the span.
        if (args.size() - first < subcommand.operandCount) {
            if (subcommand.usage) err << subcommand.usage << '\n' << std::flush;
            return 2;
        }
        const Operands operands(args.data() + first, subcommand.operandCount);
        // The installer is asked for only now, so a plain start or a call with missing operands
        // does not request one. The span points into args, which must stay unchanged while the
        // handler runs.
        return subcommand.run(installer(), operands, out, err);
    }
    return std::nullopt;
}

}  // namespace

const std::vector<std::string>& updateSubcommandSwitches() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> collected;
        // Taken from the table, so a new row shows up here without a second list to keep in step.
        for (const auto& subcommand : subcommands()) collected.emplace_back(subcommand.name);
        return collected;
    }();
    return names;
}

std::optional<int> runUpdateSubcommandIfRequested(const std::function<UpdateInstaller&()>& installer,
                                                  const std::vector<std::string>& args, std::ostream& out,
                                                  std::ostream& err) {
    return dispatch(installer, args, out, err);
}

std::optional<int> runUpdateSubcommandIfRequested(UpdateInstaller& installer, const std::vector<std::string>& args,
                                                  std::ostream& out, std::ostream& err) {
    // The explicit return type matters: without it the lambda would deduce a value instead of a
    // reference to the caller's installer.
    return dispatch([&]() -> UpdateInstaller& { return installer; }, args, out, err);
}

}  // namespace quillmar::update
