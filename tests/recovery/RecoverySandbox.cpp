/*
 * Sets up a recovery host below a private root and makes the releases that the tests feed to it.
 * The constructor wires the process runner, the package checks, the prompt and the stager
 * together, each built on the ones before it. A test makes a signed release, derives a manifest
 * from the finished file and hands both to the checks or the staging. Programs of the build are
 * copied to their Mac paths below the root, because the privileged steps run them from there.
 */
#include "tests/recovery/RecoverySandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/tools/package/InstallerPackage.h"
#include "tests/recovery/RecoveryFakes.h"

namespace quillmar::testing {

namespace fs = std::filesystem;

// The order matters: the package checks take the process runner and the signed code by
// dereferencing them, and the stager does the same with the prompt. The temporary folder comes
// first because two of these objects are given it.
RecoverySandbox::RecoverySandbox() {
    fs::create_directories(temporaryFolder());
    processes = std::make_unique<recovery::RecoveryProcessRunner>(*update.runner, temporaryFolder());
    signedCode = std::make_unique<shared::SignedCode>(path("/usr/local/quillmar/trust/publisher.pub"));
    trust = std::make_unique<recovery::RecoveryPackageTrust>(*processes, *signedCode, temporaryFolder());
    prompt = std::make_unique<RecordingAdministratorPrompt>(root().string());
    // The test's own user stands in for the privileged one. Files that the prompt's programs
    // create belong to that user, so ownership checks can pass without root.
    stager = std::make_unique<recovery::RecoveryPackageStager>(recovery::RecoveryPackageStager::Environment{
        .root = platform::HostRoot(root()),
        .prompt = *prompt,
        .signedCode = *signedCode,
        .privilegedUser = ::geteuid(),
    });
}

// Builds from the inside out: the app and the daemon are signed in the payload, the payload is
// packed, and the package is signed last. A signature covers finished bytes, so a change to the
// payload has to come before the signature it concerns.
fs::path RecoverySandbox::makeRelease(const std::string& fileName, const Release& release) const {
    // Gives each release its own build folder, so a second release in one sandbox doesn't pack
    // files left by the first.
    static int counter = 0;
    const fs::path build = root() / ("release-build-" + std::to_string(++counter));
    const fs::path payload = build / "Payload";
    const fs::path app = payload / "Applications" / "Quillmar.app";
    update.makeApp(app, release.appID, release.appVersion.value_or(release.version), release.build, release.appID,
                   release.team);
    // makeApp has already signed these files. Signing them again with the last argument false
    // replaces those signatures with ones that lack the hardened runtime.
    if (!release.appHardenedRuntime) {
        for (const char* file : {"Contents/Info.plist", "Contents/MacOS/Quillmar"})
            update.sign(app / file, release.appID, release.team, false);
    }
    const fs::path daemon = payload / "usr/local/quillmar/quillmar-node";
    fs::create_directories(daemon.parent_path());
    // The unnamed stream closes at the end of the statement, so the content is on disk before the
    // file is signed.
    std::ofstream(daemon) << "#!/bin/sh\necho daemon\n";
    ::chmod(daemon.c_str(), 0755);
    update.sign(daemon, release.daemonSignedAs, release.team);

    const fs::path package = root() / "published" / fileName;
    fs::create_directories(package.parent_path());
    // By default the package's version is the release's version with the build appended, as in
    // 2.4.1.87. Setting packageVersion breaks that tie for a test.
    platform::InstallerPackageInfo info{release.packageID,
                                        release.packageVersion.value_or(release.version + "." + release.build)};
    auto written = platform::InstallerPackage::write(package, info, payload);
    // ASSERT_TRUE can't be used in a function that returns a value, so a failed write is reported
    // here and the function goes on.
    EXPECT_TRUE(written) << written.error;
    // Both branches sign under the same identifier, so a foreign package differs in its key and
    // not in its name.
    if (release.foreignKey)
        update.signWithForeignKey(package, "com.quillmar.installer");
    else
        update.sign(package, "com.quillmar.installer", release.team);
    return package;
}

// Name, digest and size are taken from the file, version and build from the release. Call it once
// the package is final: a byte added later makes the digest stale. With a release other than the
// package's own it yields a manifest that fits the file but names something else.
recovery::RecoveryReleaseManifest RecoverySandbox::manifestFor(const Release& release, const fs::path& package) {
    recovery::RecoveryReleaseManifest manifest;
    manifest.schemaVersion = "quillmar_release_manifest.v1";
    manifest.channel = "stable";
    manifest.version = release.version;
    manifest.bundleVersion = release.build;
    manifest.platform = "macos";
    manifest.minimumMacOS = "13.0";
    manifest.artifact.fileName = package.filename().string();
    manifest.artifact.sha256 = UpdateSandbox::sha256Of(package);
    manifest.artifact.sizeBytes = static_cast<std::int64_t>(fs::file_size(package));
    return manifest;
}

bool RecoverySandbox::installBuiltProgram(const std::string& program, const fs::path& to) const {
    const char* build = std::getenv("QUILLMAR_BUILD_DIR");
    // An empty variable counts as unset, since it would otherwise lead to a path starting at
    // "bin".
    if (!build || !*build) {
        // Records the failure without leaving the function, so the false below is what stops the
        // caller from using a program that isn't there.
        ADD_FAILURE() << "QUILLMAR_BUILD_DIR is not set";
        return false;
    }
    fs::create_directories(to.parent_path());
    fs::copy_file(fs::path(build) / "bin" / program, to, fs::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
    return true;
}

void RecoverySandbox::installRecoveryActor() const {
    const fs::path actor = path(recovery::RecoveryPackageStager::kRecoveryActor);
    if (!installBuiltProgram("quillmar-node", actor)) return;
    // Signed after the copy, at its final place, because the signature lies beside the file it
    // covers.
    update.sign(actor, "quillmar-node");
    installPackageTools();
}

void RecoverySandbox::installPackageTools() const {
    // Root's steps ask the package stand-ins at their Mac paths below the root.
    fs::create_directories(path("/usr/sbin"));
    for (const auto& [tool, standIn] :
         {std::pair{"/usr/sbin/pkgutil", QUILLMAR_TEST_PKGUTIL}, std::pair{"/usr/sbin/spctl", QUILLMAR_TEST_SPCTL}}) {
        // create_symlink fails on a name that exists. The check lets one sandbox install both the
        // actor and the helper, which each call this method.
        if (!fs::is_symlink(path(tool))) fs::create_symlink(standIn, path(tool));
    }
}

void RecoverySandbox::installHelper() const {
    const fs::path helper = path(recovery::RecoveryHelper::kProgram);
    if (!installBuiltProgram("quillmar-recovery-helper", helper)) return;
    // Comes after the copy, because it changes the modes of the program and of each folder up to
    // the root, and these must exist.
    keepToOwner(helper, root());
    installPackageTools();
}

std::vector<std::string> RecoverySandbox::temporaryLeftovers() const {
    return namesIn(temporaryFolder());
}

// A folder that doesn't exist gives an empty list and no exception, so an empty answer means
// "nothing there" in either case.
std::vector<std::string> RecoverySandbox::namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified. Sorting lets tests compare two lists directly.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace quillmar::testing
