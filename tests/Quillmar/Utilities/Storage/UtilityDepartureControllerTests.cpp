// Safe departure over scripted disks, a fake process table and a recording alert presenter, on
// manual queues: the whole sequence (eject, show who holds what, ask to quit, ask again before
// forcing, eject again, report), the processes it must never touch, and the real /proc and pidfd
// inspector against a child process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>

#include "Quillmar/Utilities/Storage/StorageAssembly.h"
#include "Quillmar/Utilities/Storage/UtilityDepartureController.h"
#include "platform/core/ManualQueue.h"
#include "platform/storage/SimulatedStorage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using platform::ProcessIdentity;
using platform::SignalOutcome;
using utilities::storage::UtilityDepartureAlerts;
using utilities::storage::UtilityDepartureController;
using utilities::storage::UtilityDiskTemperatureModel;
using utilities::storage::UtilityEjectResult;
using utilities::storage::UtilityExternalVolume;
using utilities::storage::UtilityVolumeUse;
using utilities::storage::UtilityVolumeUses;

// Processes as the test sets them; a signal is recorded and, unless the process ignores it, ends it.
struct FakeProcesses final : platform::ProcessInspector {
    // This map is the list of live processes: identity() answers from it, currentUses() asks
    // identity() whether a holder still runs, and erasing an entry is how a process ends here.
    std::map<pid_t, ProcessIdentity> table;
    std::set<pid_t> ignoresTerm;
    std::vector<std::pair<pid_t, int>> signals;
    // Runs at the very start of signal(), before the identity is looked up, so a test can change
    // the world at the moment a signal is about to go out.
    std::function<void()> beforeSignal;

    pid_t ownProcessID() const override { return 100; }
    uid_t ownUserID() const override { return 1000; }
    std::optional<ProcessIdentity> identity(pid_t pid) const override {
        const auto found = table.find(pid);
        if (found == table.end()) return std::nullopt;
        return found->second;
    }
    // Looks the process up again by number and compares the whole identity before recording
    // anything. A missing entry gives gone and a differing one gives changed, so signals lists
    // only what was delivered; a refused attempt leaves no trace there.
    SignalOutcome signal(const ProcessIdentity& expected, int number) override {
        if (beforeSignal) beforeSignal();
        const auto now = identity(expected.pid);
        if (!now) return SignalOutcome::gone;
        if (*now != expected) return SignalOutcome::changed;
        signals.emplace_back(expected.pid, number);
        // SIGKILL ends even a process listed in ignoresTerm. With 502 listed there, SIGTERM is
        // recorded but 502 stays in the table and keeps its volume busy until a SIGKILL erases it.
        if (number == SIGKILL || !ignoresTerm.contains(expected.pid)) table.erase(expected.pid);
        return SignalOutcome::sent;
    }
    // The default owner equals ownUserID(), so a process counts as the user's own unless a test
    // says otherwise. Adding the same number again replaces the entry, and a different start value
    // then stands for a relaunch under the old number.
    void add(pid_t pid, uid_t owner = 1000, std::uint64_t start = 5000) {
        table[pid] = ProcessIdentity{pid, start, "/usr/bin/app" + std::to_string(pid), owner};
    }
};

// Both calls run their callback before they return, so a run does not wait on an alert and the
// controller's next step starts inside inform() or ask().
struct RecordingAlerts final : UtilityDepartureAlerts {
    std::vector<Note> notes;
    std::vector<Question> questions;
    std::deque<int> answers;      // for the questions, in order; 0 when none is left
    std::function<void()> onAsk;  // what happens while the question is up
    void inform(const Note& note, std::function<void()> closed) override {
        notes.push_back(note);
        closed();
    }
    void ask(const Question& question, std::function<void(int)> answered) override {
        questions.push_back(question);
        // The question is already recorded and the answer not yet given, so whatever this hook
        // changes falls between what the user was shown and what the controller does about it.
        if (onAsk) onAsk();
        // A question without a scripted answer gets 0, the choice that leaves things as they are.
        // An unexpected question therefore cannot lead to a signal by itself.
        int answer = 0;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        answered(answer);
    }
};

// Kept apart from the gtest fixture so that a table-driven test can build a fresh world for each
// case. Members are initialised in the order they are declared and destroyed in reverse: the
// controller uses the disk model, queues, processes and alerts, so it has to stay last.
struct DepartureWorld {
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue workQueue{"work", clock};
    platform::InMemoryDefaultsStore defaults;
    l10n::Localizer localizer{l10n::LanguagePack()};
    std::vector<UtilityExternalVolume> mounted{volume("a"), volume("b")};
    // Which processes hold which volume; a volume held by no running process ejects.
    std::map<std::string, std::vector<UtilityVolumeUse>> holders;
    int inspections = 0;
    std::optional<int> failInspection;  // the inspection with this number (1 based) fails
    std::vector<std::vector<std::string>> ejectCalls;
    // Appended to mounted once, at the end of an eject, to stand for a disk plugged in while the
    // others were leaving.
    std::optional<UtilityExternalVolume> mountDuringEject;
    FakeProcesses processes;
    platform::SimulatedRunningApplications applications;
    RecordingAlerts alerts;
    UtilityDiskTemperatureModel diskModel{
        {mainQueue, workQueue, defaults, clock, localizer, [] { return "en"; }, [this] { return mounted; },
         [](const UtilityExternalVolume&) { return std::optional<utilities::storage::UtilityDiskBenchmark::Health>(); },
         nullptr}};
    UtilityDepartureController departure{
        {mainQueue, workQueue, localizer, [] { return "en"; }, diskModel, [this] { return mounted; },
         [this](const std::vector<UtilityExternalVolume>& v) { return eject(v); },
         [this](const std::vector<UtilityExternalVolume>& v) { return inspect(v); }, processes, applications, alerts}};

    static UtilityExternalVolume volume(const std::string& id) { return {id, "Disk " + id, "/media/" + id}; }

    // Leaves out holders that no longer run, and creates an entry for a volume only when a live
    // holder is found, so an empty result means nothing is held. If 501 holds "a" and is then
    // erased from the table, "a" disappears from the result although holders still lists it.
    UtilityVolumeUses currentUses(const std::vector<UtilityExternalVolume>& volumes) const {
        UtilityVolumeUses uses;
        for (const auto& v : volumes) {
            const auto found = holders.find(v.id);
            if (found == holders.end()) continue;
            for (const auto& use : found->second)
                if (processes.identity(use.processID)) uses[v.id].push_back(use);
        }
        return uses;
    }
    std::optional<UtilityVolumeUses> inspect(const std::vector<UtilityExternalVolume>& volumes) {
        // The counter goes up before the comparison, so a value of 1 fails the first inspection.
        // An empty optional equals no number, so by default every inspection succeeds.
        if (++inspections == failInspection) return std::nullopt;
        return currentUses(volumes);
    }
    // Ejects all the given volumes or none: one live holder on any of them fails the whole call.
    // With only "a" held, a call for "a" and "b" reports both as in use and leaves both mounted.
    std::vector<UtilityEjectResult> eject(const std::vector<UtilityExternalVolume>& volumes) {
        std::vector<std::string> ids;
        for (const auto& v : volumes) ids.push_back(v.id);
        // Recorded before the outcome is known, so failed attempts count as well; tests tell a
        // retry from a single attempt by the size of this list.
        ejectCalls.push_back(ids);
        std::vector<UtilityEjectResult> results;
        const bool busy = !currentUses(volumes).empty();
        for (const auto& v : volumes)
            results.push_back({v, !busy, busy ? std::optional<std::string>("in use") : std::nullopt});
        if (!busy)
            std::erase_if(mounted, [&](const auto& m) { return std::find(ids.begin(), ids.end(), m.id) != ids.end(); });
        // The exchange empties the optional, so a second eject does not plug the same disk in
        // again. The results are already built by now and do not mention the new disk.
        if (mountDuringEject) mounted.push_back(*std::exchange(mountDuringEject, std::nullopt));
        return results;
    }
    // The order of these calls is the order in which the holders are reported. A holder whose
    // number was not added to processes counts as not running and does not keep the volume busy.
    void hold(const std::string& id, pid_t pid, const std::string& name, const std::string& path) {
        holders[id].push_back({pid, name, path});
    }
    // Runs both queues until neither has work, then moves the clock on in 100 ms steps as long as
    // the work queue still has something pending, so timed waits there pass without real sleeping.
    // Work that keeps rescheduling itself would keep this loop going.
    void drain() {
        while (mainQueue.runUntilIdle() + workQueue.runUntilIdle() > 0 || workQueue.pendingCount() > 0)
            workQueue.advance(100ms);
    }
    std::vector<std::string> noteTitles() const {
        std::vector<std::string> titles;
        for (const auto& note : alerts.notes) titles.push_back(note.title);
        return titles;
    }
    // Two separate flags have to fall: the controller's own, and the disk model's, which a
    // benchmark also checks before it starts. A run that left the second one up would block later
    // disk operations.
    void expectIdle() {
        EXPECT_FALSE(departure.busy());
        EXPECT_FALSE(diskModel.operationInProgress().value());
    }
};

struct DepartureFixture : ::testing::Test, DepartureWorld {};

TEST_F(DepartureFixture, IdleDisksAreEjectedAndTheReportClosesItselfCountingDown) {
    departure.begin();
    departure.begin();  // a second press while the first run is under way does nothing
    // No queue has run yet, so begin() itself must have raised the flag. That closes the gap in
    // which another disk operation could start before the first queued step.
    EXPECT_TRUE(diskModel.operationInProgress().value());
    drain();
    // A second run would have added its own eject call, so a single entry shows that the repeated
    // begin() was ignored.
    EXPECT_EQ(ejectCalls.size(), 1u);
    ASSERT_EQ(noteTitles(), std::vector<std::string>{"utility.ui.80a4dd8b19"});
    const auto& note = alerts.notes[0];
    EXPECT_TRUE(note.autoClose);
    EXPECT_EQ(note.button, "utility.ui.6682a854f2");
    ASSERT_TRUE(note.countdownTitle);
    // The bare key stands for a template without "%s": its text stays as it is.
    EXPECT_EQ(note.countdownTitle(2), "utility.ui.a848c816e7");
    EXPECT_TRUE(alerts.questions.empty());
    expectIdle();
}

// Each case gets its own DepartureWorld, because a run changes the mounted disks, the notes and
// the inspection count.
TEST_F(DepartureFixture, EarlyEndsEachShowTheirNoteAndClearTheFlags) {
    struct Case {
        const char* name;
        std::function<void(DepartureWorld&)> setUp;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases{
        {"no disk", [](DepartureWorld& w) { w.mounted.clear(); }, {"utility.ui.424882e662"}},
        {"uses unknown",
         [](DepartureWorld& w) {
             // The live holder makes the eject fail, and the failing first inspection then leaves
             // the controller without a list of holders. It has to end with a note, as there is
             // nothing it could ask about.
             w.processes.add(7);
             w.hold("a", 7, "tool", "/media/a/x");
             w.failInspection = 1;
         },
         {"utility.ui.b66f58cec2"}},
        {"a disk plugged in while the others were ejected",
         [](DepartureWorld& w) {
             w.holders.clear();
             w.processes.beforeSignal = nullptr;
             // Both original disks eject, yet "c" is mounted at the end, so the run must not
             // finish with the title used when every disk is gone.
             w.mountDuringEject = volume("c");
         },
         {"utility.ui.6789ab51f6"}},
    };
    for (const auto& c : cases) {
        DepartureWorld f;
        c.setUp(f);
        f.departure.begin();
        f.drain();
        EXPECT_EQ(f.noteTitles(), c.titles) << c.name;
        EXPECT_FALSE(f.departure.busy()) << c.name;
        EXPECT_FALSE(f.diskModel.operationInProgress().value()) << c.name;
    }
}

// The flag is raised by someone else before begin(). The departure has to refuse with a note,
// eject nothing, and leave the flag up, since clearing it would let a further operation start
// beside the running benchmark.
TEST_F(DepartureFixture, AnotherDiskOperationKeepsDepartureOut) {
    diskModel.setOperationInProgress(true);  // a benchmark runs
    departure.begin();
    drain();
    EXPECT_EQ(noteTitles(), std::vector<std::string>{"utility.ui.04ddeb1f8c"});
    EXPECT_TRUE(ejectCalls.empty());
    EXPECT_FALSE(departure.busy());
    EXPECT_TRUE(diskModel.operationInProgress().value());  // still the benchmark's
}

// Each of the four holders is ruled out for a different reason, so together they check every
// exclusion: the application itself, the file manager, a process without windows, and another
// user's process. All four still have to appear in the detail text.
TEST_F(DepartureFixture, ProcessesThatAreNotTheUsersOwnApplicationsAreListedButNeverOffered) {
    processes.add(100);                  // this application
    processes.add(200);                  // the file manager
    processes.add(300);                  // a command-line tool (no windows)
    processes.add(400, /*owner=*/1001);  // another user's application
    hold("a", 100, "quillmar", "/media/a/1");
    hold("a", 200, "nautilus", "/media/a/2");
    hold("b", 300, "rsync", "/media/b/3");
    hold("b", 400, "editor", "/media/b/4");
    // Process 300 is left out on purpose, which is what makes it a tool without windows. Process
    // 400 is listed, so only its owner, 1001 against the user's 1000, keeps it from being offered.
    applications.set({{100, "Quillmar", "quillmar"}, {200, "Files", "org.gnome.Nautilus"}, {400, "Editor", "editor"}});
    departure.begin();
    drain();
    ASSERT_EQ(alerts.questions.size(), 1u);
    const auto& question = alerts.questions[0];
    EXPECT_EQ(question.title, "utility.ui.a1aa4549b8");
    EXPECT_EQ(question.message, "utility.ui.f20b29eed3");
    // One button means the question can only be closed; a question that offers to quit
    // applications has two.
    EXPECT_EQ(question.buttons, std::vector<std::string>{"utility.ui.1e8c10206f"});
    // Each holder gives its name and path on two lines, with a blank line between holders,
    // following the volumes in order and then the order of the hold() calls.
    EXPECT_EQ(question.detail,
              "quillmar\n/media/a/1\n\nnautilus\n/media/a/2\n\nrsync\n/media/b/3\n\neditor\n/media/b/4");
    EXPECT_TRUE(processes.signals.empty());
    EXPECT_EQ(ejectCalls.size(), 1u);  // no second attempt
    expectIdle();
}

TEST_F(DepartureFixture, AFileManagerIsKnownByItsClassInAnyCase) {
    processes.add(200);
    processes.add(201);
    hold("a", 200, "nautilus", "/media/a/1");
    hold("a", 201, "thunar", "/media/a/2");
    // The capital O in this class, against the lower-case spelling in the test before, is what
    // checks that case is ignored. A case-sensitive match would offer 200 and change the title of
    // the question.
    applications.set({{200, "Files", "Org.gnome.Nautilus"}, {201, "Thunar", "thunar"}});
    departure.begin();
    drain();
    ASSERT_EQ(alerts.questions.size(), 1u);
    EXPECT_EQ(alerts.questions[0].title, "utility.ui.a1aa4549b8");  // nothing to offer
    EXPECT_TRUE(processes.signals.empty());
    expectIdle();
}

TEST_F(DepartureFixture, TwoApplicationsOfOneNameAreBothOfferedInAStableOrder) {
    for (const pid_t pid : {705, 710, 720}) processes.add(pid);
    hold("a", 720, "editor", "/media/a/notes");
    hold("b", 710, "editor", "/media/b/todo");
    hold("b", 705, "atlas", "/media/b/map");
    // The window manager lists them in its own order; the offer follows the names, then the
    // process numbers.
    applications.set({{720, "Editor", "editor"}, {705, "Atlas", "atlas"}, {710, "Editor", "editor"}});
    // One answer is enough: none of the three ignores SIGTERM, so all are gone afterwards and no
    // question about forcing follows.
    alerts.answers = {1};
    departure.begin();
    drain();

    ASSERT_FALSE(alerts.questions.empty());
    // The language pack is empty, so keys stand in for their texts and the message is a key, the
    // joined names and another key. Both editors must appear; a list keyed by name would drop one.
    EXPECT_EQ(alerts.questions[0].message, "utility.ui.a097c80e9dAtlas, Editor, Editorutility.ui.bbe775b18f");
    // The signals follow the order of the offer: Atlas (705) first, then the two editors by
    // process number, 710 before 720.
    EXPECT_EQ(processes.signals, (std::vector<std::pair<pid_t, int>>{{705, SIGTERM}, {710, SIGTERM}, {720, SIGTERM}}));
    EXPECT_EQ(noteTitles(), std::vector<std::string>{"utility.ui.80a4dd8b19"});
    expectIdle();
}

TEST_F(DepartureFixture, ApplicationsAreAskedToQuitAndForcedOnlyAfterTheUserSaysSoAgain) {
    processes.add(501);
    processes.add(502);
    processes.add(503);
    // Process 502 survives SIGTERM, so it still holds "a" after the first round, and that is what
    // brings up the second question.
    processes.ignoresTerm = {502};
    hold("a", 501, "writer", "/media/a/doc");
    hold("a", 502, "player", "/media/a/song");
    hold("b", 503, "viewer", "/media/b/pic");
    applications.set({{501, "Writer", "writer"}, {502, "Player", "player"}, {503, std::nullopt, "viewer"}});
    alerts.answers = {1, 1};  // quit them, then force the one that stayed
    departure.begin();
    drain();

    ASSERT_EQ(alerts.questions.size(), 2u);
    EXPECT_EQ(alerts.questions[0].title, "utility.ui.99bc1befee");
    // The nameless one sorts first.
    EXPECT_EQ(alerts.questions[0].message,
              "utility.ui.a097c80e9dutility.ui.1ccc7940a4, Player, Writerutility.ui.bbe775b18f");
    EXPECT_EQ(alerts.questions[0].buttons,
              (std::vector<std::string>{"utility.ui.9474acc753", "utility.ui.dee443c2cc"}));
    EXPECT_EQ(alerts.questions[1].title, "utility.departure.force-title");
    EXPECT_EQ(alerts.questions[1].message, "utility.departure.force-message");
    // Everyone is asked first; only the one that would not quit is forced, after the question.
    EXPECT_EQ(processes.signals,
              (std::vector<std::pair<pid_t, int>>{{503, SIGTERM}, {502, SIGTERM}, {501, SIGTERM}, {502, SIGKILL}}));
    // The first attempt fails on the three holders. The second comes after the SIGKILL, when none
    // of them runs any more, so both disks leave.
    EXPECT_EQ(ejectCalls.size(), 2u);
    EXPECT_EQ(noteTitles(), std::vector<std::string>{"utility.ui.80a4dd8b19"});
    expectIdle();
}

// Process 502 ignores SIGTERM and the second answer is 0, so no SIGKILL may follow. It still holds
// "a", and the closing note must therefore differ from the one for ejected disks.
TEST_F(DepartureFixture, DecliningToForceLeavesTheApplicationAndReportsTheDiskStillMounted) {
    processes.add(502);
    processes.ignoresTerm = {502};
    hold("a", 502, "player", "/media/a/song");
    applications.set({{502, "Player", "player"}});
    alerts.answers = {1, 0};
    departure.begin();
    drain();
    EXPECT_EQ(processes.signals, (std::vector<std::pair<pid_t, int>>{{502, SIGTERM}}));
    EXPECT_EQ(noteTitles(), std::vector<std::string>{"utility.ui.9b4f84c84f"});
    expectIdle();
}

TEST_F(DepartureFixture, LeavingThemRunningEndsTheRunWithNothingSignalled) {
    processes.add(501);
    hold("a", 501, "writer", "/media/a/doc");
    applications.set({{501, "Writer", "writer"}});
    alerts.answers = {0};
    departure.begin();
    drain();
    EXPECT_TRUE(processes.signals.empty());
    EXPECT_EQ(ejectCalls.size(), 1u);
    // Choosing 0 at the first question ends the run there: no second eject and no closing note.
    EXPECT_TRUE(alerts.notes.empty());
    expectIdle();
}

TEST_F(DepartureFixture, AProcessThatChangedOrStoppedHoldingIsLeftAlone) {
    processes.add(501);
    processes.add(502);
    hold("a", 501, "writer", "/media/a/doc");
    hold("a", 502, "player", "/media/a/song");
    applications.set({{501, "Writer", "writer"}, {502, "Player", "player"}});
    alerts.answers = {1};
    // Between the question and the quit: 501 is relaunched (same number, later start) and 502
    // lets go of its file.
    alerts.onAsk = [this] {
        // The start value goes from 5000 to 9999, so the identity taken for the question no longer
        // matches although the number does. Signalling by number alone would end a process the
        // user was not asked about.
        processes.add(501, 1000, 9999);
        // Removes the entry added last, which is 502's; the order of the hold() calls above
        // matters here.
        holders["a"].pop_back();
    };
    departure.begin();
    drain();
    EXPECT_TRUE(processes.signals.empty());
    // The second eject is attempted although nothing was signalled. It still fails in this world,
    // because the relaunched 501 is running and holds "a".
    EXPECT_EQ(ejectCalls.size(), 2u);
    expectIdle();
}

TEST_F(DepartureFixture, TheSecondCheckFailingTouchesNoApplication) {
    processes.add(501);
    hold("a", 501, "writer", "/media/a/doc");
    applications.set({{501, "Writer", "writer"}});
    alerts.answers = {1};
    // The first inspection supplies the question and the second follows the answer. When the
    // second gives no result, the controller can't tell who still holds a disk, so it must stop
    // before sending any signal.
    failInspection = 2;
    departure.begin();
    drain();
    EXPECT_TRUE(processes.signals.empty());
    EXPECT_EQ(noteTitles(), std::vector<std::string>{"utility.ui.4aff677790"});
    expectIdle();
}

TEST_F(DepartureFixture, DisksThatLeftDuringTheRunAreNotRetriedAndNewOnesAreNotEjected) {
    processes.add(501);
    hold("a", 501, "writer", "/media/a/doc");
    applications.set({{501, "Writer", "writer"}});
    alerts.answers = {1};
    // Fires with the one SIGTERM, after the first eject was given "a" and "b" and before the
    // retry. The retry must cover only disks that were in the first list and are still mounted,
    // which leaves "a".
    processes.beforeSignal = [this] {
        mounted = {volume("a"), volume("c")};  // b unplugged, c plugged in
    };
    departure.begin();
    drain();
    ASSERT_EQ(ejectCalls.size(), 2u);
    EXPECT_EQ(ejectCalls[1], std::vector<std::string>{"a"});
    EXPECT_EQ(noteTitles(), std::vector<std::string>{"utility.ui.6789ab51f6"});
    // Disk "c" is still mounted, so this note must wait for the user instead of closing itself as
    // the success note does.
    EXPECT_FALSE(alerts.notes[0].autoClose);
}

TEST(StorageModelsAssembly, DepartureEjectsTheSimulatedDisksThroughTheControllerAndTheDiskModelSeesThemGo) {
    platform::SimulatedStorage storage;
    RecordingProcessRunner runner;
    // Every command that the storage code runs exits with status 1 and no output, so what the test
    // expects cannot depend on external tools.
    runner.setHandler([](const platform::ProcessRequest&) { return RecordingProcessRunner::exited("", 1); });
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock}, probeQueue{"probe", clock}, workQueue{"work", clock};
    platform::InMemoryDefaultsStore defaults;
    l10n::Localizer localizer{l10n::LanguagePack()};
    FakeProcesses processes;
    platform::SimulatedRunningApplications applications;
    RecordingAlerts alerts;
    storage.mount({.mountPoint = "/media/Stick",
                   .device = ::makedev(8, 17),
                   .source = "/dev/sdb1",
                   .fileSystemType = "exfat",
                   .name = "Stick",
                   .uuid = "UUID-1",
                   .internal = false,
                   .local = true});
    const auto parts = utilities::storage::assembleStorage({storage, storage, runner, clock});
    const auto models = utilities::storage::assembleDiskModels(
        parts, {mainQueue, probeQueue, workQueue, defaults, clock, localizer, [] { return "en"; }});
    // The departure receives the disk model made just above, which is how an eject can show up in
    // the list that the benchmark and this test read.
    const auto departure = utilities::storage::assembleDeparture(
        parts, *models.diskModel,
        {mainQueue, workQueue, localizer, [] { return "en"; }, processes, applications, alerts});
    models.diskModel->refresh();
    // Unlike the drain() of DepartureWorld, this one does not move the clock, so a step that waits
    // for time to pass would stay pending.
    const auto drain = [&] {
        while (mainQueue.runUntilIdle() + probeQueue.runUntilIdle() + workQueue.runUntilIdle() > 0) {
        }
    };
    drain();
    ASSERT_EQ(models.diskModel->volumes().value().size(), 1u);
    const auto benchmark = models.makeBenchmarkModel({});
    benchmark->refresh();
    drain();
    EXPECT_EQ(benchmark->selectedID().value(), "UUID-1");

    departure->begin();
    drain();
    ASSERT_EQ(alerts.notes.size(), 1u);
    EXPECT_EQ(alerts.notes[0].title, "utility.ui.80a4dd8b19");
    // The test does not refresh the disk model after the eject, so the list must have emptied as
    // part of the departure or of the storage reporting the change.
    EXPECT_TRUE(models.diskModel->volumes().value().empty());
}

TEST(ProcProcessInspector, SignalsOnlyTheProcessItWasShown) {
    TempDir dir;
    ChildProcess child("/bin/sleep", {"600"}, {}, dir.path() / "out");
    platform::ProcProcessInspector inspector;
    // Until the child has started sleep it runs the test's own program, which counts as another.
    const auto program = std::filesystem::canonical("/bin/sleep").string();
    // The path was resolved with canonical() because /bin can be a link, while the executable is
    // compared here as plain text.
    ASSERT_TRUE(eventually([&] {
        const auto now = inspector.identity(child.pid());
        return now && now->executable == program;
    }));
    const auto shown = inspector.identity(child.pid());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->owner, ::getuid());
    EXPECT_GT(shown->startTime, 0u);
    EXPECT_TRUE(inspector.isRunning(*shown));

    // Same number and program with a start time one higher stands for a number that was given to a
    // new process. The next copy changes only the program, so each field is shown to matter by
    // itself.
    auto relaunched = *shown;
    relaunched.startTime += 1;
    EXPECT_EQ(inspector.signal(relaunched, SIGTERM), SignalOutcome::changed);
    auto otherProgram = *shown;
    otherProgram.executable = "/usr/bin/other";
    EXPECT_EQ(inspector.signal(otherProgram, SIGTERM), SignalOutcome::changed);
    // Both refused signals must have left the child running; otherwise the sent result below would
    // prove nothing.
    EXPECT_TRUE(inspector.isRunning(*shown));

    EXPECT_EQ(inspector.signal(*shown, SIGTERM), SignalOutcome::sent);
    // A child that has ended keeps its /proc entry until its parent waits for it, so the exit has
    // to be collected before identity() can be expected to find nothing.
    EXPECT_TRUE(child.waitForExit(30s));
    EXPECT_FALSE(inspector.identity(shown->pid));
    EXPECT_EQ(inspector.signal(*shown, SIGKILL), SignalOutcome::gone);
}

TEST(ProcProcessInspector, ReadsStatLinesWhoseCommandHoldsParentheses) {
    const std::string line =
        "42 (a) b) (c) S 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 123456 1000 10 18446744073709551615";
    // A command name may itself contain spaces and parentheses, so only the last closing one ends
    // it: here the command is "a) b) (c". Counting S as the first field after it, the twentieth is
    // the start time, 123456.
    const auto fields = platform::ProcProcessInspector::parseStat(line);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->state, 'S');
    EXPECT_EQ(fields->startTime, 123456u);
    // This line has a state but stops long before the start time. It must be refused as a whole,
    // since an identity without a start time could not tell a reused number apart.
    EXPECT_FALSE(platform::ProcProcessInspector::parseStat("42 (x) S 1 2"));
}

}  // namespace
}  // namespace quillmar::testing
