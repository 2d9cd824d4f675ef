/*
 * Drives the gate that decides whether the production or the debug channel may change the
 * hardware, using a fake process folder, a temporary lease file and a clock moved by hand.
 * Acquiring writes a lease to disk, raises a fence and runs a callback that returns the hardware
 * to defaults; the fence falls only when that callback reports success. Renewal extends the lease
 * by 15 s, while release, expiry and take-over go through the callback again. The restart tests
 * put a second gate over the same file, which adopts or discards what the first one left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "daemon/policy/RuntimeOwnershipGate.h"
#include "platform/core/Clock.h"
#include "tests/support/TempDir.h"

namespace quillmar::policy {
namespace {

using namespace std::chrono_literals;
using Kind = DebugRuntimeAcquireResult::Kind;

// These pids exist only in the fake process folder. The lease texts written by hand further down
// spell out 4100, so they have to change together with kDebugApp.
constexpr pid_t kDebugApp = 4100;
constexpr pid_t kOtherDebugApp = 4200;

class RuntimeOwnershipGateTest : public ::testing::Test {
public:
    void SetUp() override {
        // Only the process folder is made here. The folders above the lease file are left out, so
        // the first lease has to create them.
        procRoot_ = temp_ / "proc";
        std::filesystem::create_directories(procRoot_);
        leasePath_ = temp_ / "root/Library/Application Support/Quillmar/debug_runtime_lease.json";
        gate_ = makeGate();
    }

    // Without an argument the gate uses leasePath_, so an empty optional does not mean a gate
    // without a file; a test that wants one constructs it directly. A second call over the same
    // path is how a daemon restart is played.
    std::unique_ptr<RuntimeOwnershipGate> makeGate(std::optional<std::filesystem::path> path = std::nullopt) {
        return std::make_unique<RuntimeOwnershipGate>(15.0, path.value_or(leasePath_),
                                                      platform::ProcessInspector(procRoot_), clock_);
    }

    // A fake "<proc>/<pid>/stat" with the given start time (field 22), and an executable
    // link so a peer identity can be taken from it.
    void runProcess(pid_t pid, std::uint64_t startTime) {
        auto dir = procRoot_ / std::to_string(pid);
        std::filesystem::create_directories(dir);
        // The pid, name and state are fields 1 to 3, the loop adds 18 zeros for fields 4 to 21,
        // and the start time follows as 22. The bracketed name contains a space, so a reader that
        // split on spaces alone would be one field off and take a zero for the start time.
        std::string stat = std::to_string(pid) + " (Quillmar Debug) S";
        for (int field = 4; field <= 21; ++field) stat += " 0";
        stat += " " + std::to_string(startTime) + " 0 0\n";
        std::ofstream(dir / "stat") << stat;
        auto executable = temp_.write("apps/debug-" + std::to_string(pid), "app");
        // create_symlink fails on a name that exists, and a pid can be given a new start time
        // while its folder is still there, so the old link goes first.
        std::filesystem::remove(dir / "exe");
        std::filesystem::create_symlink(executable, dir / "exe");
    }
    void endProcess(pid_t pid) { std::filesystem::remove_all(procRoot_ / std::to_string(pid)); }

    // The identity is read from the fake folder at the moment of the call, so runProcess must come
    // first.
    platform::PeerIdentity peer(pid_t pid) const {
        return platform::PeerIdentity::fromProcess({pid, 501, 20}, platform::ProcessInspector(procRoot_));
    }

    // A return to defaults that counts its calls and checks, from inside, that the gate is
    // fenced and its lock is free while the hardware is being handed over.
    RuntimeOwnershipGate::TransitionCallback returnToDefaults(bool verified = true) {
        // The lambda looks gate_ up when it runs, so it also suits a gate swapped in after a
        // restart. Its checks concern gate_ alone, even if the callback is passed to another gate.
        // With verified false the run still counts, but the gate must treat the hardware as not
        // returned.
        return [this, verified] {
            ++returns_;
            auto inside = gate_->snapshot();
            EXPECT_TRUE(inside.transitionFenced);
            EXPECT_FALSE(gate_->allowsMutation(QuillmarRuntimeChannel::production, 1, clock_.uptime()));
            return verified;
        };
    }

    nlohmann::json leaseFile() const {
        std::ifstream in(leasePath_);
        // Exceptions are off, so a missing or malformed file gives a discarded value and not a
        // throw.
        return nlohmann::json::parse(in, nullptr, false);
    }

    // The gate counts on the clock's uptime; dates are only what it shows and stores.
    platform::Clock::Duration now() const { return clock_.uptime(); }
    platform::Clock::WallTime date() const { return clock_.now(); }
    bool allowsDebug(pid_t pid) const { return gate_->allowsMutation(QuillmarRuntimeChannel::debug, pid, now()); }
    bool allowsProduction() const { return gate_->allowsMutation(QuillmarRuntimeChannel::production, 1, now()); }

    // Members are destroyed in reverse order, so gate_ goes before the clock and the temporary
    // folder it works with.
    testing::TempDir temp_;
    platform::ManualClock clock_;
    std::filesystem::path procRoot_;
    std::filesystem::path leasePath_;
    std::unique_ptr<RuntimeOwnershipGate> gate_;
    int returns_ = 0;
};

TEST(QuillmarRuntimeChannel, RawValuesRoundTripAndNothingElseDecodes) {
    EXPECT_EQ(rawValue(QuillmarRuntimeChannel::production), "production");
    EXPECT_EQ(rawValue(QuillmarRuntimeChannel::debug), "debug");
    EXPECT_EQ(runtimeChannelFromRaw("production"), QuillmarRuntimeChannel::production);
    EXPECT_EQ(runtimeChannelFromRaw("debug"), QuillmarRuntimeChannel::debug);
    // Decoding takes the exact text only: a capital letter, a trailing space or a shortened word
    // makes it fail.
    for (const char* text : {"", "Debug", "debug ", "prod"}) EXPECT_FALSE(runtimeChannelFromRaw(text)) << text;
}

TEST_F(RuntimeOwnershipGateTest, ProductionOwnsUntilADebugLeaseIsTaken) {
    // The default snapshot is used throughout as the sign that no lease is held and no fence is
    // up.
    EXPECT_EQ(gate_->snapshot(), RuntimeOwnershipSnapshot{});
    EXPECT_TRUE(allowsProduction());
    EXPECT_FALSE(allowsDebug(kDebugApp));
    EXPECT_FALSE(std::filesystem::exists(leasePath_));
}

TEST_F(RuntimeOwnershipGateTest, LeaseTakenRenewedExpiredAndRetakenReturnsToDefaultsAtEveryHandOver) {
    runProcess(kDebugApp, 777);
    const auto start = now();
    const auto startDate = date();

    EXPECT_EQ(gate_->acquireDebug(kDebugApp, start, returnToDefaults()).kind, Kind::acquired);
    EXPECT_EQ(returns_, 1);
    EXPECT_TRUE(allowsDebug(kDebugApp));
    EXPECT_FALSE(allowsProduction());
    EXPECT_EQ(gate_->snapshot(),
              (RuntimeOwnershipSnapshot{QuillmarRuntimeChannel::debug, kDebugApp, startDate + 15s, false}));

    auto file = leaseFile();
    EXPECT_EQ(file["ownerPID"], kDebugApp);
    EXPECT_EQ(file["ownerStartTime"], 777);
    struct stat info {};
    ASSERT_EQ(::stat(leasePath_.c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so a stray one of those
    // would fail the check as well.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(leasePath_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    // Renewals by the owner hand nothing over.
    clock_.advance(5s);
    EXPECT_EQ(gate_->acquireDebug(kDebugApp, now(), returnToDefaults()).kind, Kind::renewed);
    clock_.advance(5s);
    EXPECT_TRUE(gate_->recordDebugHeartbeat(kDebugApp, now()));
    const auto lastRenewal = date();
    EXPECT_EQ(returns_, 1);
    // The heartbeat is stored as a wall-clock date in seconds, counted from 978,307,200 s after
    // the clock's epoch: a date at 978,307,215.5 s is written as 15.5. The value checked is that
    // of second 10, so a heartbeat has to reach the file just as an acquire does.
    EXPECT_DOUBLE_EQ(leaseFile()["lastHeartbeat"].get<double>(),
                     std::chrono::duration<double>(lastRenewal.time_since_epoch()).count() - 978'307'200.0);

    // Exactly 15 s after the last renewal the lease is still alive.
    clock_.advance(15s);
    EXPECT_TRUE(allowsDebug(kDebugApp));
    EXPECT_FALSE(gate_->expireDebugIfNeeded(now(), returnToDefaults()));
    EXPECT_EQ(returns_, 1);

    // Once it ran out nobody may mutate until it has been expired, and it cannot be revived.
    clock_.advance(1ms);
    // The lease was last renewed at second 10 and ran to second 25; this is 25.001. Running out
    // only stops mutations, so the snapshot still names debug, and production gets the runtime
    // when expireDebugIfNeeded has run its callback.
    EXPECT_FALSE(allowsDebug(kDebugApp));
    EXPECT_FALSE(allowsProduction());
    EXPECT_FALSE(gate_->recordDebugHeartbeat(kDebugApp, now()));
    EXPECT_EQ(gate_->snapshot().channel, QuillmarRuntimeChannel::debug);

    EXPECT_TRUE(gate_->expireDebugIfNeeded(now(), returnToDefaults()));
    EXPECT_EQ(returns_, 2);
    EXPECT_EQ(gate_->snapshot(), RuntimeOwnershipSnapshot{});
    EXPECT_TRUE(allowsProduction());
    EXPECT_FALSE(std::filesystem::exists(leasePath_));

    // Taken again and released by its owner: two more hand-overs.
    EXPECT_EQ(gate_->acquireDebug(kDebugApp, now(), returnToDefaults()).kind, Kind::acquired);
    // A release by a pid that does not hold the lease is refused without running the callback.
    // That makes the final count 4: first acquire, expiry, second acquire and the owner's release.
    EXPECT_FALSE(gate_->releaseDebug(kOtherDebugApp, returnToDefaults()));
    EXPECT_TRUE(gate_->releaseDebug(kDebugApp, returnToDefaults()));
    EXPECT_EQ(returns_, 4);
    EXPECT_TRUE(allowsProduction());
    EXPECT_FALSE(std::filesystem::exists(leasePath_));
}

TEST_F(RuntimeOwnershipGateTest, SecondDebugProcessIsBusyUntilTheLeaseRunsOut) {
    runProcess(kDebugApp, 1);
    runProcess(kOtherDebugApp, 2);
    ASSERT_EQ(gate_->acquireDebug(kDebugApp, now(), returnToDefaults()).kind, Kind::acquired);

    // The busy answer carries the holder's pid, not the caller's, and the callback passed in is
    // not run.
    EXPECT_EQ(gate_->acquireDebug(kOtherDebugApp, now(), returnToDefaults()),
              DebugRuntimeAcquireResult::busy(kDebugApp));
    EXPECT_FALSE(allowsDebug(kOtherDebugApp));
    EXPECT_EQ(returns_, 1);

    clock_.advance(16s);
    // No expiry was called in between: acquiring over a lapsed lease replaces the holder in one
    // step, with one return to defaults for the whole change.
    EXPECT_EQ(gate_->acquireDebug(kOtherDebugApp, now(), returnToDefaults()).kind, Kind::acquired);
    EXPECT_EQ(returns_, 2);  // the former owner gets no release of its own
    EXPECT_EQ(gate_->snapshot().debugOwnerPID, kOtherDebugApp);
    EXPECT_TRUE(allowsDebug(kOtherDebugApp));
    EXPECT_FALSE(allowsDebug(kDebugApp));
}

TEST_F(RuntimeOwnershipGateTest, FailedReturnToDefaultsKeepsBothChannelsFencedUntilARetrySucceeds) {
    runProcess(kDebugApp, 1);
    // A failed callback does not give the runtime back to production. The lease stays in the
    // caller's name with the fence up, so neither channel can write to hardware whose state was
    // not verified, and even the owner's heartbeat is refused.
    EXPECT_EQ(gate_->acquireDebug(kDebugApp, now(), returnToDefaults(false)).kind, Kind::vanillaRestoreFailed);
    auto fenced = gate_->snapshot();
    EXPECT_EQ(fenced.channel, QuillmarRuntimeChannel::debug);
    EXPECT_TRUE(fenced.transitionFenced);
    EXPECT_FALSE(allowsDebug(kDebugApp));
    EXPECT_FALSE(allowsProduction());
    EXPECT_FALSE(gate_->recordDebugHeartbeat(kDebugApp, now()));
    EXPECT_EQ(gate_->acquireDebug(kOtherDebugApp, now(), returnToDefaults()),
              DebugRuntimeAcquireResult::busy(kDebugApp));

    // The owner retries and the callback runs again.
    EXPECT_EQ(gate_->acquireDebug(kDebugApp, now(), returnToDefaults()).kind, Kind::acquired);
    EXPECT_EQ(returns_, 2);
    EXPECT_TRUE(allowsDebug(kDebugApp));

    // A failed release keeps the lease and the fence; the tick's expiry retries once it ran
    // out, every call, until the hardware is verified at defaults.
    EXPECT_FALSE(gate_->releaseDebug(kDebugApp, returnToDefaults(false)));
    EXPECT_TRUE(gate_->snapshot().transitionFenced);
    EXPECT_TRUE(std::filesystem::exists(leasePath_));
    clock_.advance(16s);
    EXPECT_FALSE(gate_->expireDebugIfNeeded(now(), returnToDefaults(false)));
    EXPECT_FALSE(allowsProduction());
    clock_.advance(1s);
    EXPECT_TRUE(gate_->expireDebugIfNeeded(now(), returnToDefaults()));
    // The five runs are the failed acquire, its retry, the failed release, the failed expiry and
    // the expiry that succeeds. The busy answer to the other process added none.
    EXPECT_EQ(returns_, 5);
    EXPECT_EQ(gate_->snapshot(), RuntimeOwnershipSnapshot{});
    EXPECT_FALSE(std::filesystem::exists(leasePath_));
}

TEST_F(RuntimeOwnershipGateTest, AHandOverOvertakenDuringItsCallbackIsDiscarded) {
    runProcess(kDebugApp, 1);
    ASSERT_EQ(gate_->acquireDebug(kDebugApp, now(), returnToDefaults()).kind, Kind::acquired);
    clock_.advance(16s);
    // While the expiry waits for its callback, a second hand-over cannot start.
    bool released = true;
    EXPECT_FALSE(gate_->expireDebugIfNeeded(now(), [&] {
        released = gate_->releaseDebug(kDebugApp, returnToDefaults());
        // The caller is turned away with its own pid, because a hand-over under way blocks the
        // lease owner as well. Neither nested callback runs, so returns_ stays at 1 from the first
        // acquire, and the outer false leaves the fence up.
        EXPECT_EQ(gate_->acquireDebug(kDebugApp, now(), returnToDefaults()),
                  DebugRuntimeAcquireResult::busy(kDebugApp));
        return false;
    }));
    EXPECT_FALSE(released);
    EXPECT_EQ(returns_, 1);
    EXPECT_TRUE(gate_->snapshot().transitionFenced);
}

TEST_F(RuntimeOwnershipGateTest, AnUnwritableLeaseChangesNothingAndHandsNothingOver) {
    // A plain file in the place of the folder makes the write fail whatever rights the test runs
    // with; a folder without write permission would not stop root.
    temp_.write("blocker", "a file where the lease folder should be");
    auto gate = makeGate(temp_ / "blocker/debug_runtime_lease.json");
    runProcess(kDebugApp, 1);
    EXPECT_EQ(gate->acquireDebug(kDebugApp, now(), returnToDefaults()).kind, Kind::persistenceFailed);
    // The count of 0 shows that the failed write is noticed before the callback would run, so the
    // hardware is left alone and production keeps the runtime without a fence.
    EXPECT_EQ(returns_, 0);
    EXPECT_EQ(gate->snapshot(), RuntimeOwnershipSnapshot{});
    EXPECT_TRUE(gate->allowsMutation(QuillmarRuntimeChannel::production, 1, now()));
}

TEST_F(RuntimeOwnershipGateTest, WithoutAPersistenceLocationTheGateWorksInMemoryOnly) {
    RuntimeOwnershipGate gate(15.0, std::nullopt, platform::ProcessInspector(procRoot_), clock_);
    int calls = 0;
    // The comparison holds from the first call on, so this reports success each time while it
    // counts. No process is faked for the pid, and the acquire below succeeds all the same.
    auto verified = [&] { return ++calls > 0; };
    EXPECT_EQ(gate.acquireDebug(kDebugApp, now(), verified).kind, Kind::acquired);
    EXPECT_TRUE(gate.allowsMutation(QuillmarRuntimeChannel::debug, kDebugApp, now()));
    EXPECT_TRUE(gate.releaseDebug(kDebugApp, verified));
    EXPECT_EQ(calls, 2);
    // Even with a trust check that says yes there is nothing to restore, as this gate has no file
    // to read.
    EXPECT_EQ(gate.restorePersistedDebugLease(
                  now(), [](pid_t) { return true; }, verified),
              PersistedDebugRestoreResult::none);
    EXPECT_FALSE(std::filesystem::exists(temp_ / "root"));
}

// A pid that was handed to another process is not the lease owner, whichever form it comes in.
TEST_F(RuntimeOwnershipGateTest, APidGivenToAnotherProcessDoesNotOwnTheLease) {
    runProcess(kDebugApp, 500);
    // This identity is taken while the first process runs and stays tied to start time 500. A bare
    // pid is judged by the process that has it now, so after the reuse it stands for start time
    // 900 and no longer matches the lease.
    const platform::PeerIdentity owner = peer(kDebugApp);
    ASSERT_EQ(gate_->acquireDebug(owner, now(), returnToDefaults()).kind, Kind::acquired);
    EXPECT_TRUE(gate_->allowsMutation(QuillmarRuntimeChannel::debug, owner, now()));
    EXPECT_TRUE(allowsDebug(kDebugApp));
    EXPECT_EQ(leaseFile()["ownerStartTime"], 500);

    endProcess(kDebugApp);
    runProcess(kDebugApp, 900);
    const platform::PeerIdentity successor = peer(kDebugApp);
    EXPECT_FALSE(allowsDebug(kDebugApp));
    EXPECT_FALSE(gate_->allowsMutation(QuillmarRuntimeChannel::debug, successor, now()));
    EXPECT_FALSE(gate_->recordDebugHeartbeat(successor, now()));
    EXPECT_FALSE(gate_->recordDebugHeartbeat(kDebugApp, now()));
    EXPECT_FALSE(gate_->releaseDebug(successor, returnToDefaults()));
    // The pid in the answer equals the caller's own but means the earlier process, so a caller
    // must not take the match as a sign that it holds the lease.
    EXPECT_EQ(gate_->acquireDebug(successor, now(), returnToDefaults()), DebugRuntimeAcquireResult::busy(kDebugApp));
    EXPECT_EQ(returns_, 1);

    // The identity taken at accept still names the owner it was taken from.
    EXPECT_TRUE(gate_->allowsMutation(QuillmarRuntimeChannel::debug, owner, now()));
    EXPECT_TRUE(gate_->releaseDebug(owner, returnToDefaults()));
    EXPECT_EQ(returns_, 2);
}

TEST_F(RuntimeOwnershipGateTest, CallersWithoutAProcessIdGetNoLease) {
    // persistenceFailed also answers a caller without a usable pid, so the result alone does not
    // prove a disk problem.
    EXPECT_EQ(gate_->acquireDebug(0, now(), returnToDefaults()).kind, Kind::persistenceFailed);
    EXPECT_EQ(gate_->acquireDebug(platform::PeerIdentity{}, now(), returnToDefaults()).kind, Kind::persistenceFailed);
    EXPECT_EQ(returns_, 0);
    EXPECT_EQ(gate_->snapshot(), RuntimeOwnershipSnapshot{});
}

// The lease counts real time: a wall clock set an hour or a year either way changes no lease.
// One renewed while the clock ran an hour ahead ends 15 s later all the same, and production
// gets the runtime back once it has been expired.
TEST_F(RuntimeOwnershipGateTest, AStepOfTheWallClockChangesNoLease) {
    runProcess(kDebugApp, 777);
    for (const auto step : {platform::Clock::Duration(1h), -platform::Clock::Duration(1h),
                            platform::Clock::Duration(24h * 365), -platform::Clock::Duration(24h * 365)}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::hours>(step).count());
        const auto wallStep = std::chrono::duration_cast<platform::Clock::WallTime::duration>(step);
        // Each round starts from production, which the expiry ending the previous round gave back.
        // The lease is taken at second 0, renewed at 10, still alive at 25 and over at 26.
        // Measured by dates, the step one hour ahead would have ended it by second 10, and setting
        // the clock back afterwards would have kept it alive at 26.
        ASSERT_EQ(gate_->acquireDebug(kDebugApp, now(), returnToDefaults()).kind, Kind::acquired);
        clock_.setNow(date() + wallStep);
        clock_.advance(10s);
        EXPECT_TRUE(allowsDebug(kDebugApp)) << "the step ended a live lease";
        EXPECT_TRUE(gate_->recordDebugHeartbeat(kDebugApp, now()));
        clock_.setNow(date() - wallStep);
        clock_.advance(15s);
        EXPECT_TRUE(allowsDebug(kDebugApp)) << "setting the clock right ended the lease";
        EXPECT_FALSE(gate_->expireDebugIfNeeded(now(), returnToDefaults()));
        clock_.advance(1s);
        EXPECT_FALSE(allowsDebug(kDebugApp)) << "the step kept a lapsed lease alive";
        EXPECT_TRUE(gate_->expireDebugIfNeeded(now(), returnToDefaults()));
        EXPECT_TRUE(allowsProduction());
    }
}

// Restoring after a daemon restart: a second gate reads what the first one wrote.
class PersistedLeaseRestoreTest : public RuntimeOwnershipGateTest {
public:
    // Replacing the gate without a release leaves the lease file behind, as a stopped daemon
    // would. The count is reset so that later checks see only callbacks run for the new gate.
    void leaseTakenBeforeRestart(pid_t pid, std::uint64_t startTime) {
        runProcess(pid, startTime);
        ASSERT_EQ(gate_->acquireDebug(pid, now(), returnToDefaults()).kind, Kind::acquired);
        gate_ = makeGate();
        returns_ = 0;
    }

    PersistedDebugRestoreResult restore(bool trusted = true, bool verified = true) {
        return gate_->restorePersistedDebugLease(
            now(),
            [this, trusted](pid_t pid) {
                // Recording the pid lets a test tell a lease refused by this answer from one
                // dropped before the question was put, which leaves the list empty.
                askedAbout_.push_back(pid);
                return trusted;
            },
            returnToDefaults(verified));
    }

    std::vector<pid_t> askedAbout_;
};

TEST_F(PersistedLeaseRestoreTest, LiveTrustedOwnerKeepsItsLeaseWithAFreshHeartbeat) {
    leaseTakenBeforeRestart(kDebugApp, 321);
    clock_.advance(40s);  // the daemon was down longer than a lease lives

    // Age alone does not end a persisted lease: 40 s is well past its 15, but the owner still runs
    // with start time 321 and passes the trust check. The gate returns the hardware to defaults
    // once, lets the lease run 15 s from now and writes the new heartbeat to the file.
    EXPECT_EQ(restore(), PersistedDebugRestoreResult::restored);
    EXPECT_EQ(askedAbout_, std::vector<pid_t>{kDebugApp});
    EXPECT_EQ(returns_, 1);
    EXPECT_EQ(gate_->snapshot(),
              (RuntimeOwnershipSnapshot{QuillmarRuntimeChannel::debug, kDebugApp, date() + 15s, false}));
    EXPECT_TRUE(allowsDebug(kDebugApp));
    EXPECT_EQ(leaseFile()["ownerStartTime"], 321);
    EXPECT_DOUBLE_EQ(leaseFile()["lastHeartbeat"].get<double>(),
                     std::chrono::duration<double>(date().time_since_epoch()).count() - 978'307'200.0);
}

TEST_F(PersistedLeaseRestoreTest, OwnerThatIsNoLongerTheSameProcessIsDiscarded) {
    struct Case {
        const char* name;
        std::function<void(PersistedLeaseRestoreTest&)> afterRestart;
        bool trusted;
    };
    // The first two cases answer yes to the trust question, so only the process check can reject
    // them; the last leaves the process as it was, so only the answer can. Each change is made
    // after the new gate exists and before it reads the file.
    const Case cases[] = {
        {"pid now belongs to a process started later", [](auto& t) { t.runProcess(kDebugApp, 999); }, true},
        {"no process with that pid", [](auto& t) { t.endProcess(kDebugApp); }, true},
        {"same process, but not a debug-signed app", [](auto&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        askedAbout_.clear();
        leaseTakenBeforeRestart(kDebugApp, 321);
        c.afterRestart(*this);
        EXPECT_EQ(restore(c.trusted), PersistedDebugRestoreResult::none);
        // A discarded lease causes no hand-over: the callback is not run, and production may
        // mutate at once.
        EXPECT_EQ(returns_, 0);
        EXPECT_FALSE(std::filesystem::exists(leasePath_));
        EXPECT_EQ(gate_->snapshot(), RuntimeOwnershipSnapshot{});
        EXPECT_TRUE(allowsProduction());
        endProcess(kDebugApp);
    }
}

TEST_F(PersistedLeaseRestoreTest, BarePidWithoutStartTimeIsNotTrusted) {
    runProcess(kDebugApp, 5);
    // The text is well-formed and names a running process; it lacks only ownerStartTime. Without
    // that a reused pid could not be told from the owner, so the lease is dropped before the trust
    // question is put.
    temp_.write("root/Library/Application Support/Quillmar/debug_runtime_lease.json",
                R"({"ownerPID":4100,"lastHeartbeat":700000000.5})");
    EXPECT_EQ(restore(), PersistedDebugRestoreResult::none);
    EXPECT_TRUE(askedAbout_.empty());
    EXPECT_FALSE(std::filesystem::exists(leasePath_));
}

TEST_F(PersistedLeaseRestoreTest, DamagedLeaseFileIsMovedAsideAndCountsAsNoLease) {
    runProcess(kDebugApp, 5);
    // Several of these parse and fail only on what they say. The pid 4294971396 is 4100 plus 2 to
    // the 32nd, so cutting it to 32 bits would give the pid of the running fake process; its range
    // has to be checked before it is narrowed. The heartbeat 1e300 is a finite double but far
    // beyond a usable date, and a start time of -5 would become a huge number if read as unsigned.
    const char* damaged[] = {
        "",
        "{\"ownerPID\":4100",
        "[4100, 1.0]",
        R"({"ownerPID":"4100","lastHeartbeat":1.0,"ownerStartTime":5})",
        R"({"ownerPID":0,"lastHeartbeat":1.0,"ownerStartTime":5})",
        R"({"ownerPID":4294971396,"lastHeartbeat":1.0,"ownerStartTime":5})",
        R"({"ownerPID":4100,"ownerStartTime":5})",
        R"({"ownerPID":4100,"lastHeartbeat":1.0,"ownerStartTime":-5})",
        R"({"ownerPID":4100,"lastHeartbeat":1e300,"ownerStartTime":5})",
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        // Clearing the folder removes the copy kept from the round before, so exactly one is
        // expected each time. remove_all accepts a folder that does not exist yet, as in the first
        // round.
        std::filesystem::remove_all(leasePath_.parent_path());
        temp_.write("root/Library/Application Support/Quillmar/debug_runtime_lease.json", text);
        EXPECT_EQ(restore(), PersistedDebugRestoreResult::none);
        EXPECT_FALSE(std::filesystem::exists(leasePath_));
        int kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(leasePath_.parent_path())) {
            if (entry.path().filename().string().starts_with("debug_runtime_lease.json.corrupt-")) ++kept;
        }
        EXPECT_EQ(kept, 1);
        EXPECT_TRUE(askedAbout_.empty());
        EXPECT_EQ(returns_, 0);
        EXPECT_EQ(gate_->snapshot(), RuntimeOwnershipSnapshot{});
    }
}

TEST_F(PersistedLeaseRestoreTest, FailedReturnToDefaultsAfterRestartIsUnsafeAndFenced) {
    leaseTakenBeforeRestart(kDebugApp, 321);
    // The lease is kept in its owner's name although the restore failed; dropping it would let
    // production in before the hardware was verified at defaults.
    EXPECT_EQ(restore(true, false), PersistedDebugRestoreResult::unsafe);
    EXPECT_EQ(returns_, 1);
    auto snapshot = gate_->snapshot();
    EXPECT_EQ(snapshot.channel, QuillmarRuntimeChannel::debug);
    EXPECT_TRUE(snapshot.transitionFenced);
    EXPECT_FALSE(allowsDebug(kDebugApp));
    EXPECT_FALSE(allowsProduction());

    // The tick's expiry hands the runtime back once that lease runs out.
    clock_.advance(16s);
    EXPECT_TRUE(gate_->expireDebugIfNeeded(now(), returnToDefaults()));
    EXPECT_TRUE(allowsProduction());
}

TEST_F(PersistedLeaseRestoreTest, NothingToRestoreWithoutAFileOrWithALeaseHeld) {
    EXPECT_EQ(restore(), PersistedDebugRestoreResult::none);
    runProcess(kDebugApp, 5);
    ASSERT_EQ(gate_->acquireDebug(kDebugApp, now(), returnToDefaults()).kind, Kind::acquired);
    // The gate already holds a lease, so the restore leaves it alone, and the count of 1 belongs
    // to the acquire.
    EXPECT_EQ(restore(), PersistedDebugRestoreResult::none);
    EXPECT_TRUE(askedAbout_.empty());
    EXPECT_EQ(returns_, 1);
}

}  // namespace
}  // namespace quillmar::policy
