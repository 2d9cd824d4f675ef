/*
 * Builds a private file tree in which the update installer can run without root: signed apps,
 * daemon scripts, packages and a publisher key, plus the environment that points the installer at
 * them. The constructor creates the keys and the runner first, since signing and environment()
 * depend on them. Child processes go through a runner that records the request, then answers it
 * from a handler or runs the real tool. The environment shares that runner, the clock and the
 * fakes with the sandbox, so a test can steer and inspect them after the installer is built.
 */
#include "tests/daemon/update/UpdateSandbox.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/plist/PropertyList.h"
#include "platform/security/Sha256.h"
#include "platform/tools/package/InstallerPackage.h"
#include "tests/support/RecordingProcessRunner.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace quillmar::testing {

RoutingProcessRunner::RoutingProcessRunner(platform::ToolPaths tools, std::map<std::string, std::string> extra)
    : real_(std::move(tools)), extraEnvironment_(std::move(extra)) {}

platform::ProcessResult RoutingProcessRunner::run(const platform::ProcessRequest& request) {
    // The handler is copied under the lock and called after the lock is released. A handler may
    // therefore call route() or requests() itself, which would deadlock on this non-recursive
    // mutex if it were still held.
    Handler handler;
    {
        std::lock_guard guard(mutex_);
        // Recorded before routing, so the list holds answered and real runs alike, in the form the
        // caller sent and without the environment added below.
        requests_.push_back(request);
        if (auto it = handlers_.find(request.executable); it != handlers_.end()) handler = it->second;
    }
    if (handler) return handler(request);
    platform::ProcessRequest real = request;
    // A request that brings its own environment is passed on unchanged and doesn't get the extra
    // variables.
    if (!real.environment) {
        std::map<std::string, std::string> environment;
        // The array ends with a null pointer. Splitting at the first equals sign keeps later ones
        // in the value: "A=b=c" becomes key "A" with value "b=c".
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            auto equals = text.find('=');
            if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
        // Applied after the inherited variables so that the extra ones win when a name occurs in
        // both.
        for (const auto& [key, value] : extraEnvironment_) environment[key] = value;
        real.environment = std::move(environment);
    }
    return real_.run(real);
}

void RoutingProcessRunner::route(const std::string& executable, Handler handler) {
    std::lock_guard guard(mutex_);
    // Routing the same executable again replaces its earlier handler.
    handlers_[executable] = std::move(handler);
}

std::vector<platform::ProcessRequest> RoutingProcessRunner::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

std::vector<platform::ProcessRequest> RoutingProcessRunner::requestsFor(const std::string& executable) const {
    std::vector<platform::ProcessRequest> matching;
    // Filters the copy that requests() returns. That call takes the mutex, so it must not be held
    // here as well.
    for (const auto& request : requests())
        if (request.executable == executable) matching.push_back(request);
    return matching;
}

platform::ProcessResult RoutingProcessRunner::exited(int status, std::string standardOutput,
                                                     std::string standardError) {
    // The shared helper takes the output before the status, so the arguments change places here.
    return RecordingProcessRunner::exited(std::move(standardOutput), status, std::move(standardError));
}

UpdateSandbox::UpdateSandbox()
    : clock(std::make_shared<platform::ManualClock>()),
      processes(std::make_shared<FakeProcessListing>()),
      daemonSocket(std::make_shared<FakeDaemonSocketProbe>()),
      sleeps(std::make_shared<std::vector<double>>()),
      log(std::make_shared<platform::CapturedLog>()) {
    key_ = platform::SigningKey::generate();
    // Only the first key's public half is written to disk below, so what this second key signs
    // doesn't match the publisher key file.
    foreignKey_ = platform::SigningKey::generate();
    publicKeyPath_ = path("/usr/local/quillmar/trust/publisher.pub");
    std::filesystem::create_directories(publicKeyPath_.parent_path());
    // The unnamed stream closes at the end of this statement, so the key is fully written before
    // its mode is set. The explicit chmod gives 0644 whatever the umask is.
    std::ofstream(publicKeyPath_) << key_->publicKey().pem();
    ::chmod(publicKeyPath_.c_str(), 0644);
    std::filesystem::create_directories(path("/daemon-tmp"));

    platform::ToolPaths tools{platform::HostRoot(root())};
    // Overrides are keyed by Mac path, so callers keep asking for the usual path and get the test
    // build's program.
    tools.setOverride("/usr/sbin/pkgutil", QUILLMAR_TEST_PKGUTIL);
    tools.setOverride("/usr/sbin/spctl", QUILLMAR_TEST_SPCTL);
    runner = std::make_shared<RoutingProcessRunner>(std::move(tools),
                                                    std::map<std::string, std::string>{{"QUILLMAR_ROOT", root()}});
}

std::filesystem::path UpdateSandbox::path(const std::string& macPath) const {
    return platform::HostRoot(root()).resolve(macPath);
}

update::UpdateEnvironment UpdateSandbox::environment() const {
    update::UpdateEnvironment environment;
    environment.root = platform::HostRoot(root());
    environment.processRunner = runner;
    environment.clock = clock;
    // Captures the shared pointers by value, so the callback keeps the clock and the list alive by
    // itself. A request for 2.5 seconds is stored as 2.5 and moves the manual clock on by that
    // much at once.
    environment.sleep = [clock = clock, sleeps = sleeps](double seconds) {
        sleeps->push_back(seconds);
        clock->advance(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
    };
    environment.publisherKeyPath = publicKeyPath_;
    environment.temporaryDirectory = path("/daemon-tmp");
    environment.processes = processes;
    environment.daemonSocket = daemonSocket;
    environment.effectiveUID = [] { return ::geteuid(); };
    environment.processID = ::getpid();
    // The same user counts as effective and privileged, so ownership comparisons between the two
    // agree in a test run without root.
    environment.privilegedUID = ::geteuid();
    environment.privilegedGID = ::getegid();
    environment.sharedReadGID = ::getegid();
    // A plain pointer into the captured log, unlike the shared pointers above: the log must
    // outlive whatever uses this environment.
    environment.log = &log->log();
    return environment;
}

std::unique_ptr<update::UpdateInstaller> UpdateSandbox::installer(
    const std::function<void(update::UpdateEnvironment&)>& adjust) const {
    auto environment = this->environment();
    // Works on a fresh environment, so replacing a member affects this installer only. Changing an
    // object it points to, such as the clock, still reaches the sandbox and other installers.
    if (adjust) adjust(environment);
    return std::make_unique<update::UpdateInstaller>(std::move(environment));
}

std::unique_ptr<update::UpdateInstallerAssembly> UpdateSandbox::assembly(
    update::UpdateInstallerAssembly::Options options,
    const std::function<void(update::UpdateEnvironment&)>& adjust) const {
    auto environment = this->environment();
    if (adjust) adjust(environment);
    return std::make_unique<update::UpdateInstallerAssembly>(std::move(environment), std::move(options));
}

void UpdateSandbox::sign(const std::filesystem::path& file, const std::string& identifier, const std::string& team,
                         bool hardenedRuntime) const {
    auto result = platform::CodeSigner(*key_).sign(file, {identifier, team, hardenedRuntime});
    // A fatal assertion returns from this helper only. The caller carries on with an unsigned
    // file, and the test is marked as failed.
    ASSERT_TRUE(result) << result.error;
}

void UpdateSandbox::signWithForeignKey(const std::filesystem::path& file, const std::string& identifier) const {
    // Team and hardened runtime match the defaults of sign(), so the key is the one thing that
    // sets this signature apart from a publisher's with the same identifier.
    auto result = platform::CodeSigner(*foreignKey_).sign(file, {identifier, kTeam, true});
    ASSERT_TRUE(result) << result.error;
}

void UpdateSandbox::makeApp(const std::filesystem::path& bundle, const std::string& bundleID,
                            const std::string& version, const std::string& build, const std::string& signedAs,
                            const std::string& team) const {
    const auto contents = bundle / "Contents";
    std::filesystem::create_directories(contents / "MacOS");
    auto plist = platform::PropertyList::xml({{"CFBundleIdentifier", bundleID},
                                              {"CFBundleShortVersionString", version},
                                              {"CFBundleVersion", build},
                                              {"CFBundleExecutable", "Quillmar"}});
    std::ofstream(contents / "Info.plist") << *plist;
    // The file name has to match CFBundleExecutable above. The script prints the version, which
    // lets a test tell two installed builds apart.
    std::ofstream(contents / "MacOS" / "Quillmar") << "#!/bin/sh\necho app " << version << "\n";
    ::chmod((contents / "MacOS" / "Quillmar").c_str(), 0755);
    // Signing comes last because a signature covers the finished contents; writing to either file
    // afterwards would invalidate it.
    if (signedAs.empty()) return;
    sign(contents / "Info.plist", signedAs, team);
    sign(contents / "MacOS" / "Quillmar", signedAs, team);
}

void UpdateSandbox::makeDaemonProgram(const std::filesystem::path& program, const std::string& output,
                                      const std::string& signedAs, int exitStatus) const {
    std::filesystem::create_directories(program.parent_path());
    // The marker sits beside the program, for example "quillmar-node.ran" for "quillmar-node", so
    // its existence shows that the script was started.
    const std::filesystem::path ranMarker = program.string() + ".ran";
    // The '%s' format prints percent signs and backslashes as they are and adds no newline. The
    // output stands inside single quotes in the script, so it must not contain one itself.
    std::ofstream(program) << "#!/bin/sh\ntouch '" << ranMarker.string() << "'\nprintf '%s' '" << output << "'\nexit "
                           << exitStatus << "\n";
    ::chmod(program.c_str(), 0755);
    if (!signedAs.empty()) sign(program, signedAs);
}

std::filesystem::path UpdateSandbox::makePackage(const std::string& name, const PackageOptions& options) const {
    // The counter rises before use, giving "package-build-1", then "package-build-2", so a payload
    // never picks up files from an earlier package.
    const auto build = root() / ("package-build-" + std::to_string(++packageBuilds_));
    const auto payload = build / "Payload";
    makeApp(payload / "Applications" / "Quillmar.app", options.appBundleID, options.version, options.build,
            options.appSignedAs);
    if (options.withDaemon) {
        std::filesystem::create_directories(payload / "usr/local/quillmar");
        std::ofstream(payload / "usr/local/quillmar/quillmar-node") << options.daemonContent;
        ::chmod((payload / "usr/local/quillmar/quillmar-node").c_str(), 0755);
        // The daemon file is signed before the payload is packed, so the package carries the
        // signed one.
        sign(payload / "usr/local/quillmar/quillmar-node", "quillmar-node");
    }
    const auto package = path("~/Library/Application Support/Quillmar/Updates") / name;
    std::filesystem::create_directories(package.parent_path());
    platform::InstallerPackageInfo info{options.packageID,
                                        options.packageVersion.value_or(options.version + "." + options.build)};
    auto written = platform::InstallerPackage::write(package, info, payload);
    // A non-fatal check, because the fatal form can't be used in a function that returns a value.
    // After a failed write the code still goes on to sign and return the path.
    EXPECT_TRUE(written) << written.error;
    if (options.foreignKey)
        signWithForeignKey(package, options.packageSignedAs);
    else
        sign(package, options.packageSignedAs, options.packageTeam);
    return package;
}

void UpdateSandbox::installApp(const std::string& version, const std::string& build) const {
    // Clears the old bundle first, so files a test added to it don't survive into the new version.
    std::filesystem::remove_all(path("/Applications/Quillmar.app"));
    makeApp(path("/Applications/Quillmar.app"), "com.fernhollow.Quillmar", version, build, "com.fernhollow.Quillmar");
}

bool UpdateSandbox::placeSocketFile(const std::filesystem::path& socket) {
    std::filesystem::create_directories(socket.parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is left alone, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    // Binding creates the file, and closing the descriptor doesn't remove it. Binding fails if the
    // path already exists, so a second call for the same path returns false.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    ::chmod(socket.c_str(), 0660);
    return bound;
}

std::string UpdateSandbox::sha256Of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    // Reads the whole file into memory. A file that can't be opened contributes no bytes and gives
    // the digest of empty input, not an error.
    bytes << in.rdbuf();
    return platform::Sha256::hexOf(bytes.str());
}

}  // namespace quillmar::testing
