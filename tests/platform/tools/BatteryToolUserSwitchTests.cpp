// The `battery` stand-in as the daemon runs it on a real install: as the console user, against a
// simulated Mac that root runs and whose SMC only root may write. The user is an account the
// machine has ("nobody") and the switch to it a real one (setpriv, and the `sudo` stand-in the
// daemon runs); the tool's SMC writes take the narrow privileged path `battery visudo` sets up:
// the `sudo` stand-in, installed set-user-ID root, running the `smc` tool with one of the
// permitted lines.
// Root only: elsewhere the tests skip.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/core/ProcessRunner.h"
#include "platform/smc/SMCKeyData.h"
#include "platform/tools/BatterySudoWriter.h"
#include "platform/tools/SudoTool.h"
#include "platform/tools/SudoersRules.h"
#include "tests/platform/hwsim/HwsimTestServer.h"
#include "tests/support/SwitchableUser.h"

namespace quillmar::platform {
namespace {

using namespace std::chrono_literals;
using testing::HwsimTestServer;
using testing::SwitchableUser;

// Builds a private root in the simulator's folder, with copies of the three tools, a link to the
// simulator's socket and a home for the user. Commands run either through asUser(), which switches
// the account first, or through run(), which stays root. The simulated battery stands at 85
// percent, above the limit of 80 used by the tests, so a successful maintain command has to hold
// charging.
class BatteryAsConsoleUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a real user switch needs root";
        ASSERT_EQ(::access("/usr/bin/setpriv", X_OK), 0) << "setpriv is not installed";
        user_ = SwitchableUser::nobody();
        if (!user_) GTEST_SKIP() << "this machine has no account \"nobody\"";
        root_ = server_.folder().path();
        // Everyone may pass through the root to the tools and the simulator, as on a Mac.
        std::filesystem::permissions(root_, std::filesystem::perms(0755));
        install(QUILLMAR_BATTERY_EXECUTABLE, "usr/local/quillmar/battery", 0755);
        install(QUILLMAR_SMC_EXECUTABLE, "usr/local/quillmar/smc", 0755);
        // The leading 4 is the set-user-ID bit. The file belongs to root, so the program has
        // root's rights even when the console user starts it.
        install(QUILLMAR_SUDO_EXECUTABLE, "usr/bin/sudo", 04755);
        std::filesystem::create_directories(root_ / "var/run");
        // Gives the socket a fixed place below the root, as some of the runs below pass only PATH
        // and name no socket in their environment.
        std::filesystem::create_symlink(server_.socket(), root_ / "var/run/quillmar-hwsim.sock");
        home_ = root_ / "Users/user";  // the one user home of a private root
        std::filesystem::create_directories(home_);
        // The folder was made by root; without the change of owner the tool could not create its
        // state folder there as the user.
        ASSERT_EQ(::chown(home_.c_str(), user_->uid, user_->gid), 0);
        server_.withMachine([](SimulatedMachine& machine) { machine.setBatteryPercent(85); });
    }

    // Ends the loops a test left behind, which are detached and would otherwise outlive it.
    void TearDown() override {
        for (const char* file : {"quillmar.maintain.pid", "quillmar.discharge.pid"}) {
            std::ifstream in(home_ / ".battery" / file);
            pid_t pid = 0;
            // Pids of 1 and below are passed over: to kill(), 0 and negative numbers mean whole
            // groups of processes, and 1 is the system's first process.
            if (in >> pid && pid > 1) ::kill(pid, SIGKILL);
        }
    }

    // Copies a tool to a place below the root and sets its mode there, so the built file keeps its
    // own. The target must be a relative path, since joining an absolute one would drop the root.
    void install(const std::filesystem::path& from, const std::string& to, mode_t mode) {
        const auto target = root_ / to;
        std::filesystem::create_directories(target.parent_path());
        // Opens each folder between the target and the root, whatever the umask made of it. For
        // usr/bin/sudo these are usr/bin and then usr; the loop ends on reaching the root itself.
        for (auto folder = target.parent_path(); folder != root_; folder = folder.parent_path())
            ::chmod(folder.c_str(), 0755);
        // The mode is set after the copy, because copying brings the source's permissions along
        // and would undo an earlier setting.
        std::filesystem::copy_file(from, target, std::filesystem::copy_options::overwrite_existing);
        ::chmod(target.c_str(), mode);
    }

    // Runs a command with the test's own rights and with exactly the given environment. The first
    // word is the program, so the command must not be empty.
    ProcessResult run(std::vector<std::string> command, const std::map<std::string, std::string>& environment) {
        ProcessRequest request;
        request.executable = command.front();
        request.arguments.assign(command.begin() + 1, command.end());
        request.environment = environment;
        request.timeout = 30s;
        // The runner itself works with the real machine's root; a child learns of the private one
        // only through its environment or its own place.
        return SystemProcessRunner(ToolPaths(HostRoot("/"))).run(request);
    }

    // As the console user, switched to for real.
    ProcessResult asUser(std::vector<std::string> command) {
        // The command is wrapped in the account switch, and HOME is given explicitly so that the
        // state folder lands in the home made for this test.
        return run(user_->command(std::move(command)), {{"QUILLMAR_ROOT", root_.string()},
                                                        {"HOME", home_.string()},
                                                        {"PATH", "/usr/bin:/bin"},
                                                        {"QUILLMAR_HWSIM_SOCKET", server_.socket().string()}});
    }

    ProcessResult battery(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), (root_ / "usr/local/quillmar/battery").string());
        return asUser(arguments);
    }

    // Runs as root without a switch, because the rule file has to belong to root to be honoured.
    ProcessResult writeRule(const std::string& user) {
        return run({(root_ / "usr/local/quillmar/battery").string(), "visudo", user},
                   {{"QUILLMAR_ROOT", root_.string()}, {"PATH", "/usr/bin:/bin"}});
    }

    // First whether charging is inhibited, then whether the adapter discharge is on.
    std::pair<bool, bool> switches() {
        return server_.withMachine([](SimulatedMachine& machine) {
            return std::pair{machine.chargingInhibited(), machine.adapterDischargeEnabled()};
        });
    }

    // Empty when the machine has no second account.
    std::string someoneElse() const {
        auto other = SwitchableUser::otherThan(user_->uid);
        return other ? other->name : std::string();
    }

    // The owner of a process's folder in /proc tells as whom the process runs. Without a pid file,
    // or once the process has ended, there is no answer, so a match with the user's id also shows
    // that the worker is alive.
    std::optional<uid_t> ownerOfWorker(const char* pidFile) {
        std::ifstream in(home_ / ".battery" / pidFile);
        pid_t pid = 0;
        if (!(in >> pid)) return std::nullopt;
        struct stat info {};
        if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return std::nullopt;
        return info.st_uid;
    }

    HwsimTestServer server_;
    std::optional<SwitchableUser> user_;
    std::filesystem::path root_;
    std::filesystem::path home_;
};

TEST_F(BatteryAsConsoleUserTest, TheUserHoldsAndGivesBackChargingThroughThePermittedLinesOnly) {
    // Without the rule the user may read the SMC but not switch anything.
    auto refused = battery({"maintain", "80"});
    // At 85 percent this command wants to hold charging, so the failure and the untouched switches
    // both come from the missing rule. The same command succeeds further down, once the rule is
    // written.
    EXPECT_EQ(refused.exitStatus, 1) << refused.standardError;
    EXPECT_EQ(switches(), std::pair(false, false));

    auto written = writeRule(user_->name);
    ASSERT_TRUE(written.succeeded()) << written.standardError;
    const auto rule = root_ / "private/etc/sudoers.d/battery";
    struct stat info {};
    ASSERT_EQ(::stat(rule.c_str(), &info), 0);
    // Exactly 0440: readable for owner and group, writable for nobody. One of the later tests
    // loosens this mode and expects a refusal.
    EXPECT_EQ(info.st_mode & 07777, 0440u);
    EXPECT_EQ(info.st_uid, 0u);
    std::ifstream text(rule);
    std::stringstream content;
    content << text.rdbuf();
    // The file must hold the generated rule to the letter, with nothing added before or after it.
    EXPECT_EQ(content.str(), BatterySudoWriter::sudoersRule(user_->name));

    auto held = battery({"maintain", "80"});
    ASSERT_TRUE(held.succeeded()) << held.standardError << held.standardOutput;
    EXPECT_EQ(switches(), std::pair(true, false)) << "above the limit, charging is held";
    // Only the single SMC writes go through sudo; the loop that asks for them stays with the
    // user's rights.
    EXPECT_EQ(ownerOfWorker("quillmar.maintain.pid"), user_->uid) << "the loop runs as the user";

    auto drain = battery({"maintain", "80", "--force-discharge"});
    ASSERT_TRUE(drain.succeeded()) << drain.standardError;
    EXPECT_EQ(switches(), std::pair(true, true));

    // Giving both switches back takes privileged writes too, so the rule must cover the way back
    // as well as the way in.
    auto stopped = battery({"maintain", "stop"});
    ASSERT_TRUE(stopped.succeeded()) << stopped.standardError;
    EXPECT_EQ(switches(), std::pair(false, false));

    // The readiness probe of the onboarding passes; a line the rule does not name does not.
    EXPECT_TRUE(
        asUser({(root_ / "usr/bin/sudo").string(), "-n", "/usr/local/quillmar/smc", "-k", "CHIE", "-r"}).succeeded());
    const auto fanMode = [&] {
        return server_.withMachine([](SimulatedMachine& machine) { return machine.fan(0).isManual(); });
    };
    // Taken before the refused write, so the later comparison shows that nothing reached the
    // machine, whatever mode the fan had.
    const bool manualBefore = fanMode();
    auto other = asUser({(root_ / "usr/bin/sudo").string(), "-n", "/usr/local/quillmar/smc", "-k", "F0Md", "-w", "01"});
    EXPECT_EQ(other.exitStatus, 1);
    EXPECT_EQ(other.standardError, "sudo: a password is required\n");
    EXPECT_EQ(fanMode(), manualBefore);
    // The words of a permitted line, joined differently, are not that line.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-k", "CH0B -w", "02"}, std::vector<std::string>{"-k", "CH0B", "-w", "02", ""}}) {
        // Joined with blanks, the first set of words reads just like a permitted line although one
        // word holds a blank, and the second differs only by an empty word at the end. A
        // comparison of loosely joined text could let them through, yet smc would receive other
        // arguments than the rule allows.
        std::vector<std::string> command{(root_ / "usr/bin/sudo").string(), "-n", "/usr/local/quillmar/smc"};
        command.insert(command.end(), words.begin(), words.end());
        auto regrouped = asUser(command);
        EXPECT_EQ(regrouped.exitStatus, 1) << regrouped.standardError;
        EXPECT_EQ(regrouped.standardError, "sudo: a password is required\n");
    }
    // The refusal also covers a program that the rule does not mention at all.
    auto shell = asUser({(root_ / "usr/bin/sudo").string(), "-n", "/bin/sh", "-c", "id"});
    EXPECT_EQ(shell.exitStatus, 1) << shell.standardOutput;
}

TEST_F(BatteryAsConsoleUserTest, RootRunsTheToolAsTheUserThroughTheSudoStandIn) {
    // Needed even though root starts the command: after the switch the tool has only the user's
    // rights, and its SMC writes go through the rule.
    ASSERT_TRUE(writeRule(user_->name).succeeded());
    // As the daemon runs it: root's sudo -H -u USER with the tool's path below the root.
    auto held = run({(root_ / "usr/bin/sudo").string(), "-H", "-u", user_->name,
                     (root_ / "usr/local/quillmar/battery").string(), "maintain", "80"},
                    {{"PATH", "/usr/bin:/bin"}});
    // The environment holds only PATH, so neither the private root nor the user's home is passed
    // in. That the command still finds both shows that sudo works them out by itself.
    ASSERT_TRUE(held.succeeded()) << held.standardError;
    EXPECT_EQ(switches(), std::pair(true, false));
    EXPECT_EQ(ownerOfWorker("quillmar.maintain.pid"), user_->uid) << "its state is in the user's home";

    auto stopped = run({(root_ / "usr/bin/sudo").string(), "-H", "-u", user_->name,
                        (root_ / "usr/local/quillmar/battery").string(), "maintain", "stop"},
                       {{"PATH", "/usr/bin:/bin"}});
    // Stopping works only if this second run finds the state folder the first one used, so both
    // must arrive at the same home.
    ASSERT_TRUE(stopped.succeeded()) << stopped.standardError;
    EXPECT_EQ(switches(), std::pair(false, false));
}

// The privileged path trusts only what root alone can have put there.
TEST_F(BatteryAsConsoleUserTest, ARuleOrAToolOthersCouldChangeIsNotHonoured) {
    ASSERT_TRUE(writeRule(user_->name).succeeded());
    const auto rule = root_ / "private/etc/sudoers.d/battery";
    const auto smc = root_ / "usr/local/quillmar/smc";
    // Each case weakens one thing and can put it back. Everything else stays as installed, so a
    // refusal can be laid to that one change.
    const struct {
        const char* name;
        std::function<void()> weaken;
        std::function<void()> restore;
    } cases[] = {
        {"a rule file others can write", [&] { ::chmod(rule.c_str(), 0666); }, [&] { ::chmod(rule.c_str(), 0440); }},
        {"a rule of another owner", [&] { ::chown(rule.c_str(), user_->uid, 0); },
         [&] { ::chown(rule.c_str(), 0, 0); }},
        {"an smc tool others can write", [&] { ::chmod(smc.c_str(), 0777); }, [&] { ::chmod(smc.c_str(), 0755); }},
        {"a rule for someone else", [&] { ASSERT_TRUE(writeRule(someoneElse()).succeeded()); },
         [&] { ASSERT_TRUE(writeRule(user_->name).succeeded()); }},
    };
    for (const auto& c : cases) {
        // The order matters: the refusal is checked first, then the repaired setup must work
        // again, which shows that the weakening alone caused it.
        c.weaken();
        auto refused = battery({"maintain", "80"});
        EXPECT_EQ(refused.exitStatus, 1) << c.name << "\n" << refused.standardError;
        EXPECT_EQ(switches(), std::pair(false, false)) << c.name;
        c.restore();
        auto held = battery({"maintain", "80"});
        EXPECT_TRUE(held.succeeded()) << c.name << "\n" << held.standardError;
        // Charging must be given back before the next round, whose check expects both switches off
        // after the refusal.
        ASSERT_TRUE(battery({"maintain", "stop"}).succeeded()) << c.name;
    }
}

TEST(SudoersRules, OnlyExactLinesWithoutAPasswordAreHonoured) {
    // The alias runs over two lines, joined by the backslash at the end of the first, so alice's
    // rule stands for two commands. The other users each have one line that differs in a single
    // respect.
    const auto rules = SudoersRules::parse(
        "# comment\n"
        "Cmnd_Alias SWITCHES = /usr/local/quillmar/smc -k CH0B -w 02, \\\n"
        "    /usr/local/quillmar/smc   -k CH0B -w 00\n"
        "alice ALL = (root) NOPASSWD: SWITCHES\n"
        "bob ALL = (root) /usr/local/quillmar/smc -k CH0B -w 02\n"
        "carol ALL = (root) NOPASSWD: ALL\n"
        "dave ALL = (root) NOPASSWD: /bin/sh\n"
        "erin ALL = (ALL) NOPASSWD: /usr/local/quillmar/smc -k CH0B -w 02\n");
    // Runs of blanks count as one: the rule has three after "smc" in the "-w 00" line, the
    // question has two, and they still match. A different value or one more word does not, and
    // mallory has no line at all.
    const struct {
        const char* user;
        const char* command;
        bool permitted;
    } cases[] = {
        {"alice", "/usr/local/quillmar/smc -k CH0B -w 02", true},
        {"alice", "/usr/local/quillmar/smc  -k CH0B  -w 00", true},
        {"alice", "/usr/local/quillmar/smc -k CH0B -w 01", false},
        {"alice", "/usr/local/quillmar/smc -k CH0B -w 02 extra", false},
        {"bob", "/usr/local/quillmar/smc -k CH0B -w 02", false},   // wants a password
        {"carol", "/bin/sh -c id", false},                         // "ALL" is not honoured here
        {"dave", "/bin/sh -c id", false},                          // nor a program with any arguments
        {"erin", "/usr/local/quillmar/smc -k CH0B -w 02", false},  // not as root
        {"mallory", "/usr/local/quillmar/smc -k CH0B -w 02", false},
    };
    for (const auto& c : cases) EXPECT_EQ(rules.permits(c.user, c.command), c.permitted) << c.user << ": " << c.command;
}

TEST(SudoTool, ArgumentsAndTheHostRootComeOnlyFromWhereItLies) {
    // Options end at the first word that is not one, so "-80" belongs to the battery command
    // although it starts with a dash.
    auto parsed = SudoTool::parse({"-H", "-u", "alice", "/usr/local/quillmar/battery", "maintain", "-80"});
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->setHome);
    EXPECT_EQ(parsed->user, "alice");
    EXPECT_EQ(parsed->command, (std::vector<std::string>{"/usr/local/quillmar/battery", "maintain", "-80"}));
    // An option without a command gives no result, and neither does an unknown option.
    EXPECT_FALSE(SudoTool::parse({"-n"}));
    EXPECT_FALSE(SudoTool::parse({"-x", "/bin/true"}));
    // The root is what stands before usr/bin/sudo in the program's own path. A program lying
    // elsewhere has no root, and the file need not exist for this.
    EXPECT_EQ(SudoTool::hostRootOf("/tmp/root/usr/bin/sudo"), std::filesystem::path("/tmp/root"));
    EXPECT_EQ(SudoTool::hostRootOf("/usr/bin/sudo"), std::filesystem::path("/"));
    EXPECT_FALSE(SudoTool::hostRootOf("/home/me/build/tools/sudo"));

    // A user may not become another user; and without set-user-ID nobody becomes root.
    SudoTool::Caller caller;
    // Real and effective user are the same ordinary account here, which is how the program finds
    // itself when the set-user-ID bit has no effect.
    caller.uid = 65534;
    caller.gid = 65534;
    caller.effectiveUID = 65534;
    caller.executable = "/tmp/root/usr/bin/sudo";
    // Without -u the target is root, so this asks for root's rights and is turned down with the
    // message sudo itself would give.
    auto asRoot = SudoTool::plan(*SudoTool::parse({"-n", "/usr/local/quillmar/smc", "-k", "CHIE", "-r"}), caller);
    ASSERT_TRUE(std::holds_alternative<std::string>(asRoot));
    EXPECT_EQ(std::get<std::string>(asRoot), "sudo: a password is required");
    auto asOther = SudoTool::plan(*SudoTool::parse({"-u", "root", "/bin/true"}), caller);
    EXPECT_TRUE(std::holds_alternative<std::string>(asOther));
    // Switching to oneself needs no special rights. The test relies on the account "nobody" having
    // the uid 65534 given to the caller above.
    auto asSelf = SudoTool::plan(
        *SudoTool::parse({"-H", "-u", "nobody", "/usr/local/quillmar/battery", "maintain", "stop"}), caller);
    ASSERT_TRUE(std::holds_alternative<SudoTool::Plan>(asSelf));
    const auto& plan = std::get<SudoTool::Plan>(asSelf);
    EXPECT_EQ(plan.uid, 65534u);
    // The path from the command is placed below the root found from the caller's executable:
    // /tmp/root/usr/bin/sudo gives /tmp/root, and so /tmp/root/usr/local/quillmar/battery.
    EXPECT_EQ(plan.program, "/tmp/root/usr/local/quillmar/battery");
    // The list begins with the program itself, as an exec call expects, and uses the resolved
    // path, not the one typed.
    EXPECT_EQ(plan.arguments, (std::vector<std::string>{plan.program, "maintain", "stop"}));
    // Hands the root on to the started tool, which can then find its files below it without the
    // caller naming it.
    EXPECT_NE(std::find(plan.environment.begin(), plan.environment.end(), "QUILLMAR_ROOT=/tmp/root"),
              plan.environment.end());
    // Comes from -H. The home below a private root is Users/user whatever the account is called,
    // so it is not built from the name "nobody".
    EXPECT_NE(std::find(plan.environment.begin(), plan.environment.end(), "HOME=/tmp/root/Users/user"),
              plan.environment.end());
}

}  // namespace
}  // namespace quillmar::platform
