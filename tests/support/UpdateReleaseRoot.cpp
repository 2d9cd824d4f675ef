/*
 * Fills a private root with the files of a Mac that runs an older release, and lays out the
 * payload of a newer one elsewhere. `layOutSystem` copies tools and the publisher's key out of the
 * build folder; `installOldRelease` and `stagePayload` then add apps and programs, which go
 * through `makeApp` and `sign`. Mac paths are turned into real ones by `path`, while payload paths
 * are used as given. Files are written in full before they are signed.
 */
#include "tests/support/UpdateReleaseRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "daemon/update/UpdateLocations.h"
#include "platform/core/HostRoot.h"
#include "platform/plist/PropertyList.h"
#include "platform/security/CodeSigner.h"

namespace quillmar::testing {

namespace fs = std::filesystem;
using Locations = update::UpdateLocations;

UpdateReleaseRoot::UpdateReleaseRoot(fs::path root, fs::path build, platform::SigningKey key)
    : root_(std::move(root)), build_(std::move(build)), key_(std::move(key)) {}

fs::path UpdateReleaseRoot::path(const std::string& macPath) const {
    return platform::HostRoot(root_).resolve(macPath);
}

void UpdateReleaseRoot::layOutSystem() const {
    for (const char* folder : {"/tmp", "/var/run", "/var/log", "/private/tmp", "/Library/Logs/Quillmar",
                               "/Library/Application Support/Quillmar", "/usr/local/quillmar/trust"})
        fs::create_directories(path(folder));
    const std::pair<const char*, const char*> tools[] = {
        {"installer", "/usr/sbin/installer"},
        {"pkgutil", "/usr/sbin/pkgutil"},
        {"spctl", "/usr/sbin/spctl"},
        {"system_profiler", "/usr/sbin/system_profiler"},
        {"launchctl", "/bin/launchctl"},
        {"ditto", "/usr/bin/ditto"},
        {"jot", "/usr/bin/jot"},
        {"pmset", "/usr/bin/pmset"},
        {"smc", "/usr/local/quillmar/smc"},
        {"battery", "/usr/local/quillmar/battery"},
    };
    for (const auto& [tool, macPath] : tools) {
        // copy_file makes no parent folders, and it throws when the target exists, so a root can
        // be laid out only once.
        fs::create_directories(path(macPath).parent_path());
        fs::copy_file(build_ / "tools" / tool, path(macPath));
    }
    fs::copy_file(build_ / "trust/publisher.pub", path("/usr/local/quillmar/trust/publisher.pub"));
}

void UpdateReleaseRoot::sign(const fs::path& file, const std::string& identifier) const {
    // ASSERT_TRUE marks the test as failed and returns from this function only; the callers carry
    // on with their next step.
    auto signedFile = platform::CodeSigner(key_).sign(file, {identifier, kTeam, true});
    ASSERT_TRUE(signedFile) << signedFile.error;
}

// Old and new apps share `kVersion`; only CFBundleVersion tells them apart.
void UpdateReleaseRoot::makeApp(const fs::path& bundle, const std::string& bundleID, const std::string& build) const {
    writeFile(bundle / "Contents/Info.plist", *platform::PropertyList::xml({{"CFBundleIdentifier", bundleID},
                                                                            {"CFBundleShortVersionString", kVersion},
                                                                            {"CFBundleVersion", build},
                                                                            {"CFBundleExecutable", "Quillmar"}}));
    // The app's executable is a script that prints its build, such as "app 20260901.1", and needs
    // the execute bits.
    writeFile(bundle / "Contents/MacOS/Quillmar", "#!/bin/sh\necho app " + build + "\n", 0755);
    sign(bundle / "Contents/Info.plist", bundleID);
    sign(bundle / "Contents/MacOS/Quillmar", bundleID);
}

void UpdateReleaseRoot::installOldRelease(const fs::path& node) const {
    makeApp(path(Locations::kInstalledApp), "com.fernhollow.Quillmar", kOldBuild);
    makeApp(path(Locations::kRecoveryApp), "com.fernhollow.QuillmarRecovery", kOldBuild);
    // Asked for its recovery identity, the script answers with the old build and exits; any other
    // call goes on to `node` with the arguments unchanged. exec replaces the shell, so the process
    // id stays the same. The path stands in single quotes: it may contain spaces but no single
    // quote.
    const std::string program = std::string(
                                    "#!/bin/sh\nif [ \"$1\" = --update-recovery-identity ]; then echo "
                                    "'protocol=2 version=0.0.1 build=") +
                                kOldBuild + "'; exit 0; fi\nexec '" + node.string() + "' \"$@\"\n";
    for (const char* file : {Locations::kCanonicalDaemon, Locations::kRecoveryActor}) {
        writeFile(path(file), program, 0755);
        sign(path(file), "quillmar-node");
    }
}

void UpdateReleaseRoot::stagePayload(const fs::path& payload, const std::string& build, const fs::path& node) const {
    makeApp(payload / "Applications/Quillmar.app", "com.fernhollow.Quillmar", build);
    makeApp(payload / "Applications/Quillmar-Recovery.app", "com.fernhollow.QuillmarRecovery", build);
    for (const char* file :
         {"usr/local/quillmar/quillmar-node", "Library/PrivilegedHelperTools/com.quillmar.update-recovery"}) {
        fs::create_directories((payload / file).parent_path());
        // The payload gets `node` itself, not the script around it, so it answers with its own
        // build. copy_file keeps the permission bits, and signing the copy is a step of its own
        // after it.
        fs::copy_file(node, payload / file);
        sign(payload / file, "quillmar-node");
    }
}

std::string UpdateReleaseRoot::postinstallScript() const {
    // The transaction's id is the text between the string tags on the line after its key, so the
    // marker must keep key and value on neighbouring lines. set -e stops the script when
    // authorizing or kickstarting fails. The wait sleeps 0.1 seconds after each failed try and
    // exits with 1 on the 1200th, so it lasts at least about two minutes before giving up.
    return "#!/bin/sh\nset -e\n"
           "marker=\"$QUILLMAR_ROOT/Library/Application Support/Quillmar/UpdateTransaction/active.json\"\n"
           "id=$(grep -A1 '<key>transactionID</key>' \"$marker\" | sed -n "
           "'s:.*<string>\\(.*\\)</string>.*:\\1:p')\n"
           "node=\"$QUILLMAR_ROOT/usr/local/quillmar/quillmar-node\"\n"
           "\"$node\" --update-authorize-daemon-bootstrap \"$id\"\n"
           "\"$QUILLMAR_ROOT/bin/launchctl\" kickstart -k system/com.quillmar.node\n"
           "tries=0\n"
           "until '" +
           (build_ / "bin/quillmar-demo-client").string() +
           "' --socket \"$QUILLMAR_ROOT/tmp/quillmar_daemon.sock\" '{\"cmd\":\"get_update_installation_state\"}' "
           ">/dev/null 2>&1; do\n"
           "  tries=$((tries + 1)); [ \"$tries\" -lt 1200 ] || exit 1; sleep 0.1\n"
           "done\n"
           "\"$node\" --update-postinstall-verified \"$id\"\n";
}

}  // namespace quillmar::testing
