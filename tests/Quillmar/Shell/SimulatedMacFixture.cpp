/*
 * Builds a temporary host root, copies the built tools into it, and runs the simulator, the daemon
 * and the app as child processes against it. SetUp ends once the simulator answers on its socket;
 * the daemon waits for startNode, so a test can still change the root before it runs. Commands
 * reach the daemon through the demo client program, while simulator() asks the simulator directly.
 * The children's environments all start from environment_, and their logs sit at the top of the
 * root, where TearDown finds them after a failure.
 */
#include "tests/Quillmar/Shell/SimulatedMacFixture.h"
#include "tests/support/Eventually.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/core/ProcessRunner.h"
#include "platform/security/CodeSigner.h"
#include "platform/security/SigningKey.h"
#include "platform/session/UserAccount.h"
#include "platform/simlink/HwsimClient.h"

namespace quillmar::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

void SimulatedMacFixture::SetUp() {
    const char* dir = std::getenv("QUILLMAR_BUILD_DIR");
    ASSERT_TRUE(dir && *dir) << "QUILLMAR_BUILD_DIR is not set";
    build_ = dir;
    // Neither copy_file nor ofstream creates folders, so the targets of install and of the sudoers
    // rule must exist before those steps run.
    for (auto folder : {"tmp", "var/run", "var/log", "usr/local/quillmar/trust", "usr/bin", "usr/sbin", "bin",
                        "Library/Application Support/Quillmar", "Library/LaunchDaemons", "private/etc/sudoers.d"}) {
        fs::create_directories(root() / folder);
    }
    install(build_ / "tools/smc", "usr/local/quillmar/smc");
    install(build_ / "tools/smc.qmsig", "usr/local/quillmar/smc.qmsig");
    install(build_ / "tools/battery", "usr/local/quillmar/battery");
    install(build_ / "tools/sudo", "usr/bin/sudo");
    install(build_ / "tools/pmset", "usr/bin/pmset");
    install(build_ / "tools/system_profiler", "usr/sbin/system_profiler");
    install(build_ / "trust/publisher.pub", "usr/local/quillmar/trust/publisher.pub");
    // Must be filled before the first child starts, because each ChildProcess is handed it on
    // construction.
    environment_ = {{"PATH", "/usr/bin:/bin"}, {"QUILLMAR_ROOT", root().string()}};
    finishOnboarding();
    hwsim_ = std::make_unique<ChildProcess>(build_ / "bin/quillmar-hwsim", std::vector<std::string>{"serve"},
                                            environment_, logFile("hwsim"));
    ASSERT_TRUE(eventually([&] { return simulator().has_value(); }, 10s)) << "the simulator did not start";
}

void SimulatedMacFixture::TearDown() {
    // Printing comes before the children are released, so what they write while stopping is not
    // shown. Logs named through startApp are included, since they lie in the same folder.
    if (HasFailure()) {
        for (const fs::directory_entry& entry : fs::directory_iterator(root())) {
            if (entry.path().extension() != ".log") continue;
            std::cerr << "--- " << entry.path().filename().string() << "\n"
                      << log(entry.path().stem().string()) << "\n";
        }
    }
    // The daemon goes before the simulator it works against, the reverse of the starting order.
    // Resetting an empty pointer does nothing, so tests that never called startNode need no
    // special case.
    node_.reset();
    hwsim_.reset();
}

// A log that does not exist reads as an empty string, the same as one with nothing in it yet.
std::string SimulatedMacFixture::log(const std::string& name) const {
    std::ifstream file(logFile(name));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// `to` must be relative: joining an absolute path would drop the root and point at the machine's
// own files. The mode follows the source's extension, so smc.qmsig gets 0644 and smc gets 0755.
void SimulatedMacFixture::install(const fs::path& from, const std::string& to) {
    ASSERT_TRUE(fs::exists(from)) << from << " is not built";
    fs::copy_file(from, root() / to, fs::copy_options::overwrite_existing);
    // The app trusts the smc tool only with exactly these permissions.
    ::chmod((root() / to).c_str(), from.extension() == ".qmsig" ? 0644 : 0755);
}

void SimulatedMacFixture::finishOnboarding() {
    // The battery helper's setup as its installation leaves it: the tools above, and the rule
    // that lets the user run the readiness probe.
    const auto rule = root() / "private/etc/sudoers.d/battery";
    const auto account = platform::UserAccount::withID(::getuid());
    ASSERT_TRUE(account.has_value());
    // The temporary stream closes at the end of this statement, so the rule is written out before
    // chmod makes the file read-only.
    std::ofstream(rule) << account->name << " ALL = (root) NOPASSWD: /usr/local/quillmar/smc -k CHIE -r\n";
    ::chmod(rule.c_str(), 0440);
    // Both channels get the flag, so the production program and the copy from debugApp start from
    // the same state.
    for (const auto* domain : {"com.fernhollow.Quillmar", "com.fernhollow.Quillmar.Debug"}) {
        writeAppDefaults(domain, {{"quillmar.onboarding.languageCompleted.v1", true}});
    }
}

// While the client gets no answer, request returns an empty object, the status reads as "" and the
// poll goes on until it is "ok".
void SimulatedMacFixture::startNode() {
    node_ = std::make_unique<ChildProcess>(build_ / "bin/quillmar-node", std::vector<std::string>{}, environment_,
                                           logFile("node"));
    ASSERT_TRUE(eventually([&] {
        return request({{"cmd", "get_status"}}).value("status", "") == "ok";
    })) << "the daemon's socket did not answer";
}

Json SimulatedMacFixture::request(const Json& command) const {
    platform::SystemProcessRunner runner;
    platform::ProcessRequest run;
    run.executable = (build_ / "bin/quillmar-demo-client").string();
    run.arguments = {"--socket", socket().string(), command.dump()};
    run.environment = environment_;
    run.timeout = 15s;
    const auto result = runner.run(run);
    if (!result.succeeded()) return Json::object();
    // Parsing is told not to throw; malformed text gives a discarded value, which is not an
    // object. Callers depend on always getting an object, because value() throws on other JSON
    // types.
    auto reply = Json::parse(result.standardOutput, nullptr, false);
    return reply.is_object() ? reply : Json::object();
}

Json SimulatedMacFixture::unifiedFanCurve(const Json& points, const std::string& presetName) {
    return {{"cmd", "set_fan_config"}, {"mode", "manual"},          {"unified", true},          {"left_points", points},
            {"right_points", points},  {"preset_name", presetName}, {"smart_app_preset", false}};
}

Json SimulatedMacFixture::chargeLimitOnly(int limit) {
    // Only the limit varies. The numeric fields are filled in even though the switches for the
    // other care features are false.
    return {{"cmd", "set_battery_config"},
            {"enabled", true},
            {"limit", limit},
            {"charge_protector", false},
            {"drop", 5},
            {"heat_prot", false},
            {"max_temp", 38.0},
            {"safety_drain", false},
            {"safety_drain_target_mode", "charge_limit"}};
}

// Keeps the latest reply. Busy, then timeout, then success returns the third one. A failed
// exchange has no code, so it ends the loop and comes back as an empty object. After 60 seconds
// the last busy or timeout reply is returned without a test failure, so callers must check what
// they get.
Json SimulatedMacFixture::requestCarriedOut(const Json& command) const {
    Json reply;
    eventually(
        [&] {
            reply = request(command);
            const auto code = reply.value("code", "");
            return code != "ERR_HARDWARE_BUSY" && code != "ERR_HARDWARE_TIMEOUT";
        },
        60s, 250ms);
    return reply;
}

void SimulatedMacFixture::seatConsoleUser() {
    // Only root may give files to another user; otherwise the test's own ids are used, so that the
    // lchown calls below can succeed.
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
    const passwd* account = ::getpwuid(user);
    ASSERT_TRUE(account && account->pw_name);
    const auto home = root() / "Users" / account->pw_name;
    std::filesystem::create_directories(root() / "dev");
    std::filesystem::create_directories(home);
    std::ofstream(root() / "dev/console") << "";
    ASSERT_EQ(::lchown((root() / "dev/console").c_str(), user, group), 0);
    ASSERT_EQ(::lchown(home.c_str(), user, group), 0);
    // Replaces the sudo that SetUp installed, so this must run after it. The script accepts its
    // switches only in the order -n, -H, -u. "sudo -n /usr/local/quillmar/smc -r" runs that path
    // with the host root put in front, passing -r on; programs elsewhere keep their path.
    const auto sudo = root() / "usr/bin/sudo";
    // The app's battery helper probe ("sudo -n /usr/local/quillmar/smc ...") names the tool at
    // its Mac path, which lies below the host root here.
    std::ofstream(sudo) << "#!/bin/sh\n# sudo [-n] [-H] [-u USER] COMMAND...\n[ \"$1\" = \"-n\" ] && shift\n"
                           "[ \"$1\" = \"-H\" ] && shift\n[ \"$1\" = \"-u\" ] && shift 2\n"
                           "program=\"$1\"; shift\ncase \"$program\" in /usr/local/quillmar/*) program=\""
                        << root().string() << "$program\";; esac\nexec \"$program\" \"$@\"\n";
    ::chmod(sudo.c_str(), 0755);
}

// False also covers a failed request, so on its own it does not prove that the daemon answered.
bool SimulatedMacFixture::appLeaseActive() const {
    return request({{"cmd", "get_power_policy_state"}}).value("app_lease_active", false);
}

std::optional<Json> SimulatedMacFixture::simulator() const {
    return platform::hwsimRequest({{"cmd", "status"}}, root() / "var/run/quillmar-hwsim.sock");
}

std::map<std::string, std::string> SimulatedMacFixture::appEnvironment(
    const std::map<std::string, std::string>& extra) const {
    auto environment = environment_;
    environment["QT_QPA_PLATFORM"] = "offscreen";
    // No desktop session here: a session bus that is plainly not there, rather than none at
    // all, which the bus library would try to start one for.
    environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root() / "no-session-bus").string();
    // Applied last, so a caller's value wins over the defaults set above. The map is a copy, which
    // keeps these changes away from the daemon's environment.
    for (const auto& [key, value] : extra) environment[key] = value;
    return environment;
}

// The caller owns the process. Choose a log name other than "hwsim" or "node", which the fixture's
// own children use.
std::unique_ptr<ChildProcess> SimulatedMacFixture::startApp(const fs::path& program, const std::string& logName,
                                                            const std::vector<std::string>& arguments,
                                                            const std::map<std::string, std::string>& extra) {
    return std::make_unique<ChildProcess>(program, arguments, appEnvironment(extra), logFile(logName));
}

fs::path SimulatedMacFixture::debugApp() {
    const auto key = platform::SigningKey::load(build_ / "trust/publisher-dev.key");
    if (!key) return {};
    const auto folder = root() / "Applications/Quillmar Debug.app/Contents/MacOS";
    fs::create_directories(folder / "Resources");
    const auto program = folder / "Quillmar";
    fs::copy_file(productionApp(), program, fs::copy_options::overwrite_existing);
    fs::copy_file(build_ / "bin/Resources/QuillmarLanguagePack.json", folder / "Resources/QuillmarLanguagePack.json",
                  fs::copy_options::overwrite_existing);
    ::chmod(program.c_str(), 0755);
    // Signing comes after the contents and mode are in place. A signing failure marks the test as
    // failed, but the path is still returned.
    EXPECT_TRUE(platform::CodeSigner(*key).sign(program, {"com.fernhollow.Quillmar.Debug", "T7KXW3PJ58", true}).ok());
    return program;
}

// Merges by top-level key: a stored {"a":1,"b":2} updated with {"b":3} becomes {"a":1,"b":3}, and
// a nested object is replaced whole. A missing file, or one that does not hold a JSON object,
// counts as empty.
void SimulatedMacFixture::writeAppDefaults(const std::string& domain, const Json& values) const {
    const auto file = root() / "Users/user/Library/Preferences" / (domain + ".json");
    fs::create_directories(file.parent_path());
    Json stored = Json::object();
    // The reader's scope ends with this if statement, so the file is closed before it is opened
    // again for writing, which truncates it.
    if (std::ifstream existing(file); existing) {
        stored = Json::parse(existing, nullptr, false);
        if (!stored.is_object()) stored = Json::object();
    }
    stored.update(values);
    std::ofstream(file) << stored.dump(2);
}

}  // namespace quillmar::testing
