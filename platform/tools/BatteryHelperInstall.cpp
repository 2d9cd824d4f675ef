/*
 * Installs the bundled battery tool for one account, together with the sudoers rule that lets the
 * account use it. main() works out the host root and the account, and run() then goes through
 * three steps in a fixed order: copy the verified tool, let that installed copy write the rule,
 * and have visudo check the result. The order matters, since the second step executes what the
 * first put in place. A step that fails prints its reason to the error stream, apart from a failed
 * rewind of the tool's descriptor, and ends the run with status 1.
 */
#include "platform/tools/BatteryHelperInstall.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <vector>

#include "platform/core/AtomicFile.h"
#include "platform/core/WriteAll.h"
#include "platform/security/PkexecAdministratorPrompt.h"
#include "platform/security/SignatureVerifier.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::platform {
namespace {

constexpr std::size_t kMaxToolBytes = 64 * 1024 * 1024;
constexpr auto kToolTimeout = std::chrono::seconds(30);

bool nobodyElseWrites(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Writes `data` beside `target` and renames it into place; the file is root's (when we are
// root) and has `mode` before it takes the target's name.
bool installFile(const std::filesystem::path& target, std::string_view data, mode_t mode, std::string& error) {
    // The temporary file lies in the target's own folder because rename() replaces a file in one
    // step only within one file system.
    const auto temporary = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()));
    ::unlink(temporary.c_str());
    // O_EXCL makes this a new file or a failure, so no existing file or link is written through.
    // Mode 0600 keeps it closed to others until the final mode is set.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The steps stop at the first failure. The data reaches the disk before the rename, so the
    // target's name does not come to stand for a half-written file.
    const bool ok = fd && (::geteuid() != 0 || ::fchown(fd.get(), 0, 0) == 0) && ::fchmod(fd.get(), mode) == 0 &&
                    writeAll(fd.get(), data) && ::fsync(fd.get()) == 0;
    if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = "cannot install " + target.string() + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

BatteryHelperInstall::BatteryHelperInstall(Options options) : options_(std::move(options)) {}

// Walks from the host root down to the path and requires each step to exist, to be no symbolic
// link, to have an accepted owner and to be closed to writing by group and others. For
// "/usr/lib/tool" that means "/", "/usr", "/usr/lib" and the tool itself: whoever can write to a
// folder can swap what lies in it, whatever the file's own mode.
bool BatteryHelperInstall::isTrustedPath(const std::filesystem::path& path) const {
    const auto root = options_.root.root().lexically_normal();
    const auto target = path.lexically_normal();
    auto relative = target.lexically_relative(root);
    // A relative path that begins with ".." leads out of the host root and is refused before
    // anything is looked up.
    if (relative.empty() || *relative.begin() == "..") return false;
    std::filesystem::path current = root;
    const auto check = [&](const std::filesystem::path& component) {
        struct stat info {};
        if (::lstat(component.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
        return options_.trustedOwner(info.st_uid) && nobodyElseWrites(info);
    };
    if (!check(current)) return false;
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        current /= part;
        if (!check(current)) return false;
    }
    return true;
}

// Checks the bundled tool and its signature, installs both, and verifies the installed copy again.
// Nothing is written until the source has passed all its checks.
bool BatteryHelperInstall::copyVerifiedTool(std::ostream& err) const {
    const auto source = options_.root.resolve(kBundledTool);
    if (!isTrustedPath(source)) {
        err << "battery-helper-install: " << source.string()
            << " is missing, or it or a folder above it can be changed by someone other than root\n";
        return false;
    }
    // The checks are repeated on the open descriptor, because the path could name another file by
    // now. From here on the tool is read through this descriptor and not by its name.
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !options_.trustedOwner(info.st_uid) ||
        !nobodyElseWrites(info) || static_cast<std::size_t>(info.st_size) > kMaxToolBytes) {
        err << "battery-helper-install: " << source.string() << " is not a file root alone can change\n";
        return false;
    }
    const SignatureVerifier verifier(options_.publicKeyPath);
    const auto signaturePath = std::filesystem::path(source.string() + ".qmsig");
    const auto check = verifier.verifyDescriptor(fd.get(), signaturePath);
    // A valid signature is not enough; it also has to carry the publisher's team identifier.
    if (!check.valid() || check.identity->teamIdentifier != kTeamIdentifier) {
        err << "battery-helper-install: the bundled battery tool is not signed by the publisher ("
            << describe(check.status) << ")\n";
        return false;
    }
    // The bytes that were checked are the ones installed: read from the same descriptor.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return false;
    const std::string bytes = readDescriptor(fd.get(), static_cast<std::size_t>(info.st_size));
    const auto signature = readFileLimited(signaturePath, 64 * 1024);
    // A length other than the one measured at the start means that the read fell short or the file
    // changed, so nothing is installed.
    if (bytes.size() != static_cast<std::size_t>(info.st_size) || !signature.data) {
        err << "battery-helper-install: cannot read the bundled battery tool\n";
        return false;
    }

    const auto folder = options_.root.resolve(kInstallFolder);
    if (auto made = createDirectories(folder, 0755); !made) {
        err << "battery-helper-install: " << made.error << "\n";
        return false;
    }
    // Checked after the folder is made, so one that was there before has to meet the same rule.
    if (!isTrustedPath(folder)) {
        err << "battery-helper-install: " << folder.string() << " can be changed by someone other than root\n";
        return false;
    }
    const auto installed = options_.root.resolve(kInstalledTool);
    std::string error;
    // The signature goes in first, so the new tool has it alongside from the moment it takes its
    // name.
    if (!installFile(std::filesystem::path(installed.string() + ".qmsig"), *signature.data, 0644, error) ||
        !installFile(installed, bytes, 0755, error)) {
        err << "battery-helper-install: " << error << "\n";
        return false;
    }
    const auto recheck = verifier.verifyFile(installed);
    // Comparing the hash with the source's catches a copy that is validly signed but is a
    // different build.
    if (!recheck.valid() || recheck.identity->sha256 != check.identity->sha256) {
        err << "battery-helper-install: the installed battery tool did not verify\n";
        return false;
    }
    return true;
}

// Removes the older tool, whose absence is no error, and then runs the installed tool's own
// "visudo" command for the account. A host root other than "/" is passed on in QUILLMAR_ROOT, so
// that the tool can work below the same root.
bool BatteryHelperInstall::writeRule(std::ostream& err) const {
    ::unlink(options_.root.resolve(kOlderTool).c_str());
    ProcessRequest request;
    request.executable = options_.root.resolve(kInstalledTool).string();
    request.arguments = {"visudo", options_.userName};
    request.environment = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}};
    if (options_.root.root() != "/") (*request.environment)["QUILLMAR_ROOT"] = options_.root.root().string();
    request.timeout = kToolTimeout;
    const auto result = options_.runner->run(request);
    if (!result.succeeded()) {
        err << "battery-helper-install: battery visudo failed: " << result.standardError << result.standardOutput
            << result.launchError << "\n";
        return false;
    }
    struct stat info {};
    const auto rule = options_.root.resolve(kSudoersRule);
    // The tool's exit status is not taken as proof: the rule has to be there as a regular file,
    // and lstat() makes a link fail the test.
    if (::lstat(rule.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        err << "battery-helper-install: no sudoers rule at " << rule.string() << "\n";
        return false;
    }
    return true;
}

// Has visudo check the sudo configuration with the new rule in it, and takes the rule out again
// when the check fails. Without an executable visudo, requireVisudo decides: main() sets it for
// the root "/", where the rule is removed and the install fails, while below another root the step
// passes.
bool BatteryHelperInstall::checkWholeConfiguration(std::ostream& err) const {
    const auto visudo = options_.root.resolve(kVisudo);
    const auto rule = options_.root.resolve(kSudoersRule);
    if (::access(visudo.c_str(), X_OK) != 0) {
        if (!options_.requireVisudo) return true;
        ::unlink(rule.c_str());
        err << "battery-helper-install: visudo is not installed; the rule was removed\n";
        return false;
    }
    ProcessRequest request;
    request.executable = visudo.string();
    request.arguments = {"-c"};
    request.timeout = kToolTimeout;
    const auto result = options_.runner->run(request);
    if (result.succeeded()) return true;
    // A configuration that no longer parses would lock every account out of sudo.
    ::unlink(rule.c_str());
    err << "battery-helper-install: visudo refused the configuration; the rule was removed: " << result.standardError
        << result.standardOutput << "\n";
    return false;
}

int BatteryHelperInstall::run(std::ostream& out, std::ostream& err) const {
    // The runner and the owner test are called further down without another check, so unset ones
    // have to be turned away here.
    if (options_.userName.empty() || options_.userName == "root" || !options_.runner || !options_.trustedOwner) {
        err << "battery-helper-install: no user to install for\n";
        return 1;
    }
    if (!copyVerifiedTool(err) || !writeRule(err) || !checkWholeConfiguration(err)) return 1;
    out << "battery-helper-install: battery helper installed for " << options_.userName << "\n";
    return 0;
}

std::optional<std::filesystem::path> BatteryHelperInstall::hostRootOf(const std::filesystem::path& executable) {
    return HostRoot::ofInstalledProgram(executable, kProgram);
}

// Returns 2 for wrong usage, 1 when a precondition or a step fails, and 0 when the helper is
// installed.
int BatteryHelperInstall::main(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != "install") {
        std::cerr << "usage: battery-helper-install install\n";
        return 2;
    }
    std::error_code error;
    // The kernel's link names the program that is really running, whereas argv[0] is whatever the
    // caller passed. The host root is derived from this path.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto root = error ? std::nullopt : hostRootOf(self);
    if (!root) {
        std::cerr << "battery-helper-install: not installed at " << kProgram << "\n";
        return 1;
    }
    const bool machineRoot = *root == "/";
    if (machineRoot && ::geteuid() != 0) {
        std::cerr << "battery-helper-install: must run as root\n";
        return 1;
    }
    // pkexec names the account that asked; nothing else in the environment is looked at.
    const auto uid = PkexecAdministratorPrompt::requestingUser(std::getenv("PKEXEC_UID"));
    // getpwuid() returns storage that a later lookup may overwrite; the name is copied into the
    // options below. Uid 0 counts as no account.
    const struct passwd* account = uid && *uid != 0 ? ::getpwuid(*uid) : nullptr;
    if (!account) {
        std::cerr << "battery-helper-install: run through pkexec by the account to install for\n";
        return 1;
    }
    Options options;
    options.root = HostRoot(*root);
    const uid_t self_uid = ::geteuid();
    // On the real machine uid 0 is the one accepted owner. Below another root the running user is
    // accepted too: run there by uid 1000, files of 0 and 1000 both pass.
    options.trustedOwner = [machineRoot, self_uid](uid_t owner) {
        return owner == 0 || (!machineRoot && owner == self_uid);
    };
    options.publicKeyPath = options.root.resolve(SignatureVerifier::publicKeyMacPath());
    options.runner = std::make_shared<SystemProcessRunner>(ToolPaths(options.root));
    options.userName = account->pw_name;
    options.requireVisudo = machineRoot;
    return BatteryHelperInstall(options).run(std::cout, std::cerr);
}

}  // namespace quillmar::platform
