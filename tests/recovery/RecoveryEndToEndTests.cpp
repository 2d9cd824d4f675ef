// The recovery app's restore and removal against the real daemon on the simulated Mac, under
// the launchd stand-in, in a private host root. The authorisation prompt is a stand-in that
// records each argument list and runs it as the test itself; everything after it is real:
// launchctl, the daemon, the probe over the socket and the installed removal script.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>

#include "platform/core/ManualQueue.h"
#include "platform/core/SerialQueue.h"
#include "platform/launchd/DetachedLaunchd.h"
#include "platform/security/UniqueFd.h"
#include "recovery/Core/RecoveryHelper.h"
#include "recovery/RecoveryDaemonProbe.h"
#include "recovery/RecoveryRemovalScript.h"
#include "recovery/RecoveryRunner.h"
#include "shared/DaemonLink/DaemonSocketExchange.h"
#include "tests/daemon/node/NodeEndToEndSupport.h"
#include "tests/recovery/RecoveryFakes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingAdministratorPrompt.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using recovery::RecoveryResult;
using recovery::RecoveryRunner;
using Answer = recovery::DaemonProbe::Answer;

// Absolute, as launchd is given it. Joining an absolute path to the root would discard the root,
// so runner() strips the leading slash first.
constexpr const char* kPlist = "/Library/LaunchDaemons/com.quillmar.node.plist";

// Never asked: the reinstall is not part of these tests.
class NoInstallerSource final : public recovery::RecoveryInstallerSource {
public:
    // Completes at once with a failure, so a reinstall started by mistake would end the wait
    // instead of hanging it.
    void prepareLatestInstaller(std::function<void(Prepared)> completion) override { completion(Failure{"unused"}); }
    void cancel() override {}
};

// Gives each test a private root with the built product in it and a daemon that already answers.
// The tests then drive a RecoveryRunner built over the real probe and removal script, and judge it
// by its result, the recorded administrator requests and the daemon's process id.
class RecoveryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        build_ = node::testing::buildDir();
        ASSERT_FALSE(build_.empty()) << "QUILLMAR_BUILD_DIR is not set";
        environment_ = node::testing::prepareHostRoot(root(), build_);
        // Held in an optional because it needs the environment that the line above has only just
        // prepared.
        privileged_.emplace(root().string(), environment_);
        install(build_ / "bin/quillmar-node", "usr/local/quillmar/quillmar-node", 0755);
        install(build_ / "bin/quillmar-node.qmsig", "usr/local/quillmar/quillmar-node.qmsig", 0644);
        install(build_ / "launchd/com.quillmar.node.plist", "Library/LaunchDaemons/com.quillmar.node.plist", 0644);
        install(build_ / "tools/launchctl", "bin/launchctl", 0755);
        const auto helper = fs::path(recovery::RecoveryHelper::kProgram).relative_path();
        install(build_ / "bin/quillmar-recovery-helper", helper, 0755);
        keepToOwner(root() / helper, root());

        hwsim_ = std::make_unique<ChildProcess>(build_ / "bin/quillmar-hwsim", std::vector<std::string>{"serve"},
                                                environment_, root() / "hwsim.log");
        // The daemon is started only once the simulator's socket exists, so it does not come up
        // before the hardware it is to talk to.
        ASSERT_TRUE(eventually([&] { return fs::exists(root() / "var/run/quillmar-hwsim.sock"); }))
            << "the simulator did not start";
        launchd_ = std::make_unique<platform::DetachedLaunchd>(platform::HostRoot(root()), build_ / "tools/launchctl");
        ASSERT_TRUE(launchd_->bootstrap(kPlist).ok());
        // A loaded job is not yet a listening daemon. Waiting for a real answer lets each test
        // take a running daemon as its starting point.
        ASSERT_TRUE(eventually([&] { return probe_.sendIPC("get_runtime_ownership"); }, 60s)) << daemonLog();
    }

    // Runs even when SetUp() stopped at a failed assertion, so the prompt and launchd may not
    // exist yet and are checked before use.
    void TearDown() override {
        if (HasFailure())
            std::cerr << "--- privileged steps\n"
                      << (privileged_ ? privileged_->transcript() : "") << "--- daemon\n"
                      << daemonLog() << "\n";
        // Only what this test started, by its ids.
        for (const auto& job : launchd_ ? launchd_->list() : std::vector<platform::LaunchJobState>{})
            if (job.status == platform::LaunchJobState::Status::running && job.pid > 0) ::kill(job.pid, SIGKILL);
        // The job goes before the simulator, so the daemon does not lose its hardware while it is
        // still loaded.
        if (launchd_) launchd_->remove("com.quillmar.node");
        hwsim_.reset();
    }

    fs::path root() const { return temp_.path(); }
    std::string daemonLog() const {
        std::ifstream in(root() / "var/log/quillmar-node.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The target must be relative: with a leading slash the join would drop the root and the copy
    // would land on the real system. The mode is set after the copy, so the permissions in the
    // build folder do not matter.
    void install(const fs::path& from, const fs::path& to, mode_t mode) {
        ASSERT_TRUE(fs::exists(from)) << from << " is not built";
        fs::create_directories((root() / to).parent_path());
        fs::copy_file(from, root() / to, fs::copy_options::overwrite_existing);
        ::chmod((root() / to).c_str(), mode);
    }
    // Whether the daemon turns away one more connection of ours with its "busy" word.
    bool daemonSaysBusy() const {
        // Takes up a connection itself. With room left it gets an ordinary answer, and that, like
        // a time-out, counts as not busy.
        const auto result = shared::DaemonSocketExchange::exchange(
            {root() / "tmp/quillmar_daemon.sock", {::getuid()}, 64 * 1024}, R"({"cmd":"get_runtime_ownership"})", 2s);
        return result.answered() && result.reply.find("ERR_DAEMON_BUSY") != std::string::npos;
    }
    // Empty both when launchd does not know the job and when the job is known but not running. An
    // equal id before and after an action shows that the daemon was not restarted.
    std::optional<pid_t> daemonPid() {
        auto state = launchd_->state("com.quillmar.node");
        if (!state || state->status != platform::LaunchJobState::Status::running) return std::nullopt;
        return state->pid;
    }

    // Each call replaces the previous runner, so a reference from an earlier call is dead after
    // the next. The user is stored in the fixture first because the runner asks for it later,
    // through the callback; without one the callback returns nothing.
    RecoveryRunner& runner(std::optional<recovery::RecoveryUser> user = std::nullopt) {
        user_ = std::move(user);
        runner_.emplace(RecoveryRunner::Collaborators{
                            .probe = probe_,
                            .privileged = *privileged_,
                            .installerSource = installer_,
                            .removalScript = script_,
                            .currentUser = [this] { return user_; },
                            .openPackage = [](const fs::path&) { return false; },
                            .workQueue = work_,
                            .mainQueue = main_,
                            .pause = [](std::chrono::milliseconds interval) { std::this_thread::sleep_for(interval); },
                        },
                        RecoveryRunner::Paths{.resolvedPlistPath = root() / fs::path(kPlist).relative_path()},
                        RecoveryRunner::Polling{});
        return *runner_;
    }

    // Turns the runner's callback into a plain return value. When nothing arrives in 120 seconds
    // it gives a failed result, so the test fails on its comparison rather than hanging.
    static RecoveryResult wait(const std::function<void(RecoveryRunner::Completion)>& action) {
        // Shared because the completion can still arrive after the wait has given up and this
        // frame is gone. It also makes the callback copyable, which std::function requires and a
        // bare promise is not.
        auto promise = std::make_shared<std::promise<RecoveryResult>>();
        auto result = promise->get_future();
        action([promise](RecoveryResult value) { promise->set_value(std::move(value)); });
        if (result.wait_for(120s) != std::future_status::ready) return {false, "no result"};
        return result.get();
    }

    // Declared first: the probe and the script below take paths from it when they are initialised,
    // and the folder is destroyed only after everything that works in it.
    TempDir temp_;
    fs::path build_;
    std::map<std::string, std::string> environment_;
    std::unique_ptr<ChildProcess> hwsim_;
    std::unique_ptr<platform::DetachedLaunchd> launchd_;
    // The daemon here runs as the test's own user, so that is the owner the probe must expect.
    recovery::RecoveryDaemonProbe probe_{{.socketPath = root() / "tmp/quillmar_daemon.sock", .daemonUid = ::getuid()}};
    std::optional<RecordingAdministratorPrompt> privileged_;
    NoInstallerSource installer_;
    // The test's own user is accepted as an owner besides root, because without root the installed
    // files can belong to nobody else.
    recovery::RecoveryRemovalScript script_{
        {.hostRoot = root(), .trustedOwner = [](uid_t owner) { return owner == 0 || owner == ::getuid(); }}};
    std::optional<recovery::RecoveryUser> user_;
    platform::SerialQueue work_{"com.quillmar.recovery.test-work"};
    platform::ManualClock clock_;
    platform::ManualQueue main_{"main", clock_};
    // Declared last so that it is destroyed first, while the queues, the probe and the prompt it
    // was given still exist.
    std::optional<RecoveryRunner> runner_;
};

TEST_F(RecoveryEndToEnd, RestoreRestartsAStoppedDaemonAndConfirmsItAnswers) {
    ASSERT_TRUE(launchd_->remove("com.quillmar.node").ok());
    // The restore must not start while the old daemon can still answer, or it would find it alive
    // and restart nothing.
    ASSERT_TRUE(eventually([&] { return !probe_.sendIPC("get_runtime_ownership"); }));

    const auto result = wait([&](auto completion) { runner().restore(std::move(completion)); });
    EXPECT_EQ(result, (RecoveryResult{true,
                                      "Quillmar 서비스를 재시작하고 응답을 확인했습니다. Quillmar을 다시 실행해 "
                                      "주십시오. 저장된 설정은 변경하지 않았습니다."}));
    const auto calls = privileged_->requests();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].executable, recovery::RecoveryHelper::kProgram);
    // The word is spelled out rather than taken from a constant, so changing what the prompt is
    // given fails here.
    EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"restart-daemon"});
    EXPECT_TRUE(daemonPid().has_value()) << "the job runs again";
    EXPECT_TRUE(probe_.sendIPC("get_runtime_ownership"));
}

TEST_F(RecoveryEndToEnd, RestoreLeavesARunningDaemonAlone) {
    const auto before = daemonPid();
    ASSERT_TRUE(before);
    const auto result = wait([&](auto completion) { runner().restore(std::move(completion)); });
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(privileged_->requests().empty());
    // A restarted daemon could answer just as well; only the unchanged process id shows that it
    // was left alone.
    EXPECT_EQ(daemonPid(), before);
}

// Every connection the daemon lets one user hold at once, each with a request it has begun and
// not finished, so that the daemon keeps them (until its read time-out) and has no room for
// another of that user's.
class HeldShare {
public:
    // Stops at the first connection that fails and keeps the earlier ones, so the caller must
    // compare size() with the count it asked for. The single "{" is the request that is begun and
    // never finished. The connections close when the object is destroyed.
    HeldShare(const fs::path& socket, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
            if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::send(fd.get(), "{", 1, MSG_NOSIGNAL) != 1)
                return;
            held_.push_back(std::move(fd));
        }
    }
    std::size_t size() const { return held_.size(); }

private:
    std::vector<platform::UniqueFd> held_;
};

// How many connections the daemon lets one user hold, as it says when it starts to listen.
std::optional<std::size_t> perUserShare(const std::string& log) {
    // For a log line "Serving up to 64 connections, 16 per user" the group captures "16" and the
    // result is 16. The match points into the log text, so the number is taken out before
    // returning. The first such line in the log counts.
    std::smatch found;
    static const std::regex line("Serving up to [0-9]+ connections, ([0-9]+) per user");
    if (!std::regex_search(log, found, line)) return std::nullopt;
    return std::stoul(found[1].str());
}

// A daemon whose user's share of connections is full answers "busy": it is running, so the
// restore neither asks for the administrator nor restarts it, and says to try again. The share
// drains by itself after the daemon's read time-out; a restore that came later than that only
// found the daemon answering, and the test fills the share again.
TEST_F(RecoveryEndToEnd, RestoreLeavesADaemonWithAFullShareAloneAndSaysToTryAgain) {
    const auto before = daemonPid();
    ASSERT_TRUE(before);
    const auto share = perUserShare(daemonLog());
    ASSERT_TRUE(share) << daemonLog();
    const RecoveryResult busy{false,
                              "Quillmar 서비스는 실행 중이지만 지금은 요청이 많아 응답하지 못했습니다. 서비스를 "
                              "재시작하지 않았습니다. 잠시 후 다시 시도해 주십시오.",
                              true};
    std::optional<RecoveryResult> result;
    // Each attempt fills the share, makes sure the daemon turns others away, and only then runs
    // the restore. With a share of 16, all 16 must be held, so that the restore's own connection
    // is one too many.
    ASSERT_TRUE(eventually(
        [&] {
            HeldShare held(root() / "tmp/quillmar_daemon.sock", *share);
            // Fewer than the full share would leave room for the restore, so the attempt is
            // dropped and its connections are closed before the next.
            if (held.size() != *share) return false;
            // A connection can succeed while it still waits in the backlog, so the count alone
            // does not prove that the daemon has taken them all. Its busy word does.
            if (!eventually([&] { return daemonSaysBusy(); }, 2s)) return false;
            result = wait([&](auto completion) { runner().restore(std::move(completion)); });
            // Only the plain "it answers" success means the share drained too early and is tried
            // again. Any other result, right or wrong, ends the loop and is judged below.
            return *result != RecoveryResult{true,
                                             "Quillmar 서비스가 응답합니다. Quillmar을 다시 실행해 주십시오. 저장된 "
                                             "설정은 변경하지 않았습니다."};
        },
        120s));
    EXPECT_EQ(result, busy);
    EXPECT_TRUE(privileged_->requests().empty()) << "no administrator prompt";
    EXPECT_EQ(daemonPid(), before) << "the running daemon was not restarted";
    // The connections were released when the last attempt returned, but the daemon needs a moment
    // to notice, hence the repeated asking.
    EXPECT_TRUE(eventually([&] { return probe_.ask("get_runtime_ownership") == Answer::alive; }))
        << "once the held connections are gone the daemon answers as before";
}

// What the removal may leave: the simulator's and launchd's own files (its job records and
// the jobs' output it keeps), another account's
// settings, the files a link in the user's folder pointed at, and the test's own logs.
bool leftOnPurpose(const fs::path& relative) {
    // Compares the start of the path text, not whole folder names: "var/run/quillmar-hwsim" covers
    // "var/run/quillmar-hwsim.sock", and "Users/other" covers the folder and all below it.
    const std::string text = relative.string();
    for (const char* prefix : {"var/run/quillmar-hwsim", "private/var/db/quillmar-launchd",
                               "private/var/log/quillmar-launchd", "Users/other", "outside", "hwsim.log", "app.log"})
        if (text.starts_with(prefix)) return true;
    return false;
}

// Every file or folder below the root whose name says it is the product's.
std::vector<std::string> productFiles(const fs::path& root) {
    std::vector<std::string> found;
    // The iterator is written out because skipping a folder's contents is an operation on the
    // iterator itself. Links to folders are listed but not entered, which is its default.
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator(); ++entry) {
        const auto relative = fs::relative(entry->path(), root);
        if (leftOnPurpose(relative)) {
            // Without this the walk would go on into a folder that may stay and report the files
            // below it.
            entry.disable_recursion_pending();
            continue;
        }
        std::string name = entry->path().filename().string();
        // Lower case lets "Quillmar.app" and "com.quillmar.node.plist" match the same word. The
        // cast is needed because tolower() is undefined for negative characters.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        // Only the last part of the path is looked at: the folder "Library/Application
        // Support/Quillmar" is listed, but "user_settings.json" inside it is not. "battery" and
        // "smc" must be the whole name, since they are too general to search for as a part.
        if (name.find("quillmar") != std::string::npos || name == "battery" || name == "smc")
            found.push_back(relative.string());
    }
    // Directories are read in no fixed order, and the tests compare whole lists.
    std::sort(found.begin(), found.end());
    return found;
}

class RecoveryRemovalEndToEnd : public RecoveryEndToEnd {
protected:
    // Lays out the rest of an installed product around the running daemon, together with files
    // that the removal must not touch.
    void SetUp() override {
        RecoveryEndToEnd::SetUp();
        // A failed assertion in the base only leaves the base's own SetUp(), so it has to be
        // checked for here.
        if (HasFatalFailure()) return;
        home_ = root() / "Users/user";
        // The installed product beside the running daemon: the app (running), the recovery
        // app with its script, the recovery actor, the authorisation rules.
        install("/bin/sleep", "Applications/Quillmar.app/Contents/MacOS/Quillmar", 0755);
        write("Applications/Quillmar.app/Contents/Info.plist", "<plist/>");
        const fs::path script = "Applications/Quillmar-Recovery.app/Contents/Resources/remove-quillmar.sh";
        install(QUILLMAR_REMOVAL_SCRIPT, script, 0755);
        write("Applications/Quillmar-Recovery.app/Contents/MacOS/QuillmarRecovery", "program");
        write("Library/PrivilegedHelperTools/com.quillmar.update-recovery", "program");
        write("Library/LaunchDaemons/com.quillmar.update-recovery.plist", "<plist/>");
        write("usr/share/polkit-1/actions/com.fernhollow.quillmar.recovery.policy", "<policyconfig/>");
        write("Library/Application Support/Quillmar/RecoveryPackages/Quillmar-1.pkg", "package");
        write("Library/Application Support/Quillmar/user_settings.json", "{}");
        // This user's files, another user's, and a link that leads out of the user's folders.
        write("Users/user/Library/Preferences/com.fernhollow.Quillmar.json", "{}");
        write("Users/user/Library/Preferences/com.example.Other.json", "{}");
        write("Users/user/Library/Logs/Quillmar/utility.jsonl", "{}");
        write("outside/victim/QuillmarRecovery/keep.txt", "not the product's");
        fs::create_directories(home_ / "Library/Caches");
        // First kind of link: the entry with the product's name is itself the link. The link has
        // to go, while the folder it points at keeps its file.
        fs::create_symlink(root() / "outside/victim", home_ / "Library/Caches/QuillmarRecovery");
        write("outside/support/Quillmar/keep.txt", "not the product's");
        fs::create_directories(home_ / "Library");
        // Second kind of link: a parent folder is the link, and a real folder with the product's
        // name lies behind it. Deleting by path would reach through the link and remove another
        // place's files.
        fs::create_symlink(root() / "outside/support", home_ / "Library/Application Support");
        write("Users/other/Library/Preferences/com.fernhollow.Quillmar.json", "{}");
        keepToOwner(root() / script, root());

        // The app is a copy of sleep told to wait forever, so it ends only when something stops
        // it.
        app_ = std::make_unique<ChildProcess>(root() / "Applications/Quillmar.app/Contents/MacOS/Quillmar",
                                              std::vector<std::string>{"infinity"}, environment_, root() / "app.log");
    }

    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((root() / relative).parent_path());
        std::ofstream(root() / relative) << text;
    }

    recovery::RecoveryUser user() const { return {::getuid(), "user", home_.string()}; }

    fs::path home_;
    std::unique_ptr<ChildProcess> app_;
};

TEST_F(RecoveryRemovalEndToEnd, RemovingWithTheSettingsLeavesNoProductFileBehind) {
    auto person = user();
    if (::getuid() == 0) {
        // As root the script deletes the user's files as that user: here "nobody", who owns
        // the home folder and may not touch anything else.
        person.uid = 65534;
        ::chmod(root().c_str(), 0755);
        // Changing the owner with lchown() affects the links themselves and not what they point
        // at, so the files outside keep their owner and the script's user has no right to them.
        for (const auto& entry : fs::recursive_directory_iterator(home_))
            ASSERT_EQ(::lchown(entry.path().c_str(), person.uid, 65534), 0) << entry.path();
        // The walk above yields only what is inside the home folder. The folder itself needs its
        // own call, or the user could not delete entries directly in it.
        ASSERT_EQ(::lchown(home_.c_str(), person.uid, 65534), 0);
    }
    const auto result = wait([&](auto completion) { runner(person).deleteProduct(true, std::move(completion)); });
    EXPECT_EQ(result, (RecoveryResult{true, "Quillmar과 선택한 사용자·공용 설정을 제거했습니다."}));
    // The link in Caches carries the product's name too, so an empty list also proves that it was
    // removed.
    EXPECT_EQ(productFiles(root()), std::vector<std::string>{});
    // A process ended by a signal is reported as 128 plus its number: SIGTERM gives 143, where a
    // SIGKILL would give 137.
    EXPECT_EQ(app_->waitForExit(10s), 128 + SIGTERM) << "the app was asked to quit";
    EXPECT_FALSE(daemonPid()) << "the daemon was stopped";
    EXPECT_TRUE(fs::exists(home_ / "Library/Preferences/com.example.Other.json"));
    // Nothing reached through a link, and nothing of another account.
    EXPECT_TRUE(fs::exists(root() / "outside/victim/QuillmarRecovery/keep.txt"));
    // The parent-link case: this file has the product's name in its path and would be lost if the
    // script followed "Application Support".
    EXPECT_TRUE(fs::exists(root() / "outside/support/Quillmar/keep.txt"));
    EXPECT_TRUE(fs::exists(root() / "Users/other/Library/Preferences/com.fernhollow.Quillmar.json"));
    const auto calls = privileged_->requests();
    ASSERT_EQ(calls.size(), 1u);
    // The script takes its arguments by position: user id, name, home folder, then what to do with
    // the settings. As root the first is "65534", the account the files were given to, not the
    // test's own.
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{std::to_string(person.uid), "user", home_.string(), "remove"}));
}

TEST_F(RecoveryRemovalEndToEnd, KeepingTheSettingsRemovesOnlyTheProgramsAndTheirFiles) {
    const auto result = wait([&](auto completion) { runner(user()).deleteProduct(false, std::move(completion)); });
    EXPECT_EQ(result, (RecoveryResult{true, "Quillmar을 제거하고 설정값을 유지했습니다."}));
    // The user's log folder and the link in Caches are missing from this list, so they are removed
    // even when the settings stay.
    EXPECT_EQ(productFiles(root()), (std::vector<std::string>{
                                        "Library/Application Support/Quillmar",
                                        "Library/Preferences/quillmar-node.json",
                                        "Library/Preferences/quillmar-node.json.lock",
                                        "Users/user/Library/Preferences/com.fernhollow.Quillmar.json",
                                    }))
        << "only the settings stay";
    // The list above shows only that the shared folder remains. What is inside has to be checked
    // by itself: the downloaded packages go and the settings file stays.
    EXPECT_FALSE(fs::exists(root() / "Library/Application Support/Quillmar/RecoveryPackages"));
    EXPECT_TRUE(fs::exists(root() / "Library/Application Support/Quillmar/user_settings.json"));
}

TEST_F(RecoveryRemovalEndToEnd, AScriptAnyoneCouldChangeIsNeverRun) {
    ::chmod((root() / "Applications/Quillmar-Recovery.app/Contents/Resources").c_str(), 0777);
    // The script's own mode is still 0755, but anyone who can write to its folder could put
    // another file in its place, so the check has to cover the folders above it too.
    const auto result = wait([&](auto completion) { runner(user()).deleteProduct(true, std::move(completion)); });
    EXPECT_EQ(result, (RecoveryResult{false, "제거 스크립트 또는 실행 사용자 정보를 확인하지 못했습니다."}));
    // The refusal comes before the administrator is asked, so nothing has run and the daemon is
    // still up.
    EXPECT_TRUE(privileged_->requests().empty());
    EXPECT_TRUE(daemonPid());
}

}  // namespace
}  // namespace quillmar::testing
