// The workbench's activation at start-up and its teardown at quit, over areas that write what
// they are asked into one shared list, so the order across areas shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench {
namespace {

using Feature = UtilityBackendFeatureID;
using Calls = std::vector<std::string>;

// What every recording area shares: the calls in order, and the calls told to throw.
struct Record {
    // Direct calls and hand-overs to the recorded queues share this list, so their relative order
    // can be compared. Hand-overs start with "-> ".
    Calls calls;
    // Matched by the exact text of the call, so a name here must be spelled as the fake records
    // it.
    std::set<std::string> failing;
    // The call is written down before it throws, so a failing call still counts as reached. With
    // "mice open" in the failing set, the list gets "mice open" and the caller gets a UtilityError
    // whose message is "mice open failed".
    void operator()(const std::string& call) {
        calls.push_back(call);
        if (failing.contains(call)) throw utilities::UtilityError("TestError", 1, call + " failed");
    }
};

// Reports no keyboards and no profiles, and writes down just the start, the stop and the restoring
// of profile overrides. The other methods leave no trace, so a list that matches says nothing
// about them.
struct RecordingKeyboards final : utilities::input::UtilityKeyboardDevices {
    explicit RecordingKeyboards(Record& record) : record(record) {}
    std::vector<utilities::input::UtilityKeyboardDevice> devices() override { return {}; }
    std::vector<utilities::input::UtilityKeyboardDevice> compositeKeyboardCandidates() override { return {}; }
    void confirmCompositeKeyboard(const std::string&) override {}
    void startMonitoring() override { record("keyboards start"); }
    void stopMonitoring() override { record("keyboards stop"); }
    void setActiveDeviceID(const std::optional<std::string>&) override {}
    std::map<std::string, utilities::input::UtilityKeyboardProfile> loadProfiles() override { return {}; }
    void saveProfiles(const std::map<std::string, utilities::input::UtilityKeyboardProfile>&) override {}
    RepeatValues repeatValues(const utilities::input::UtilityKeyboardDevice&) override { return {2, 15}; }
    void setRepeat(const utilities::input::UtilityKeyboardDevice&, double, std::int64_t) override {}
    void restoreRepeatOverrides() override {}
    void restoreProfileOverrides() override { record("keyboards restore"); }
    Record& record;
};

// The simulated input runtime, with its registrations written down.
struct RecordingRuntime final : utilities::input::UtilityInputRuntimeAccess {
    RecordingRuntime(Record& record, UtilityInputRuntimeAccess& runtime) : record(record), runtime(runtime) {}
    void setConfiguration(const utilities::input::UtilityInputRuntimeConfiguration& configuration,
                          const std::string& owner, Done done) override {
        // Recorded before the forwarding. When "runtime set" is told to fail, the exception leaves
        // here, the simulated runtime gets no configuration and done is not called.
        record("runtime set");
        runtime.setConfiguration(configuration, owner, std::move(done));
    }
    bool isConfigurationActive(const std::string& owner) const override { return runtime.isConfigurationActive(owner); }
    void removeConfigurationFailClosed(const std::string& owner, OutcomeDone done) override {
        record("runtime remove");
        // A refusal is an answer, not an exception: done gets the error and the simulated runtime
        // is not asked, so its configuration stays as it was. This is a different path from a call
        // listed in failing, which throws.
        if (refuseRemoval) return done(utilities::input::UtilityInputRuntimeError::eventTapUnavailable());
        runtime.removeConfigurationFailClosed(owner, std::move(done));
    }
    void setErrorHandler(const std::string& owner, ErrorHandler handler) override {
        record("runtime errors");
        runtime.setErrorHandler(owner, std::move(handler));
    }
    void setCleaningStateHandler(CleaningStateHandler handler) override {
        record("runtime cleaning");
        runtime.setCleaningStateHandler(std::move(handler));
    }
    // From here on the calls are passed through without being recorded, so they don't appear in
    // the expected lists.
    std::vector<utilities::input::UtilityInputSourceSnapshot> availableInputSources() override {
        return runtime.availableInputSources();
    }
    std::vector<utilities::input::UtilityInputSourceSnapshot> managedInputSources() override {
        return runtime.managedInputSources();
    }
    void applyInputSourceSelection(const std::set<std::string>& selection) override {
        runtime.applyInputSourceSelection(selection);
    }
    void startKeyboardCleaning(double seconds) override { runtime.startKeyboardCleaning(seconds); }
    void stopKeyboardCleaning() override { runtime.stopKeyboardCleaning(); }
    void availableWindowsAsync(
        std::function<void(std::vector<utilities::input::UtilityWindowSnapshot>, std::exception_ptr)> completion)
        override {
        runtime.availableWindowsAsync(std::move(completion));
    }
    void raiseWindowAsync(const shared::Uuid& id, std::function<void(std::exception_ptr)> completion) override {
        runtime.raiseWindowAsync(id, std::move(completion));
    }
    Record& record;
    UtilityInputRuntimeAccess& runtime;
    bool refuseRemoval = false;
};

// Notes that a callback was installed but doesn't keep it, so no network change can reach the
// model from this fake. The battery monitor below treats its callback the same way.
struct RecordingNetwork final : utilities::network::UtilityNetworkMonitoring {
    explicit RecordingNetwork(Record& record) : record(record) {}
    void start() override { record("network start"); }
    void stop() override { record("network stop"); }
    void setDidChange(DidChange) override { record("network callback"); }
    Record& record;
};

struct RecordingBatteryMonitor final : utilities::network::UtilityPeripheralBatteryMonitoring {
    explicit RecordingBatteryMonitor(Record& record) : record(record) {}
    // The chosen ids are ignored; the tests ask only whether monitoring was started.
    void start(std::set<std::string>) override { record("battery start"); }
    void updateSelectedIDs(std::set<std::string>) override {}
    void stop() override { record("battery stop"); }
    void setOnLowBattery(OnLowBattery) override { record("battery callback"); }
    Record& record;
};

struct RecordingNotifications final : WorkbenchAlertNotifications {
    explicit RecordingNotifications(Record& record) : record(record) {}
    // Keeps the answer instead of giving it, like a permission prompt left open. The test calls
    // the kept function when it wants the user to decide, which may be after the teardown. If the
    // call is told to fail, it throws before the answer is stored.
    void requestAlertAuthorization(Authorization answer) override {
        record("ask permission");
        answers.push_back(std::move(answer));
    }
    void post(const std::string&, const std::string&, const std::string&, Delivery delivered) override {
        // Delivery is reported at once and without an error, so posting never leaves anything
        // pending.
        delivered(std::nullopt);
    }
    Record& record;
    std::vector<Authorization> answers;
};

struct RecordingDisplayTools final : WorkbenchDisplayTools {
    explicit RecordingDisplayTools(Record& record) : record(record) {}
    void restoreAllCovers() override { record("covers restored"); }
    void closePattern() override { record("pattern closed"); }
    void postDeactivateNotice() override { record("tools notice"); }
    Record& record;
};

// The mice's device manager, with its opening and closing written down.
struct RecordingHidManager final : platform::HidDeviceManager {
    explicit RecordingHidManager(Record& record) : record(record) {}
    int listenAccess() override { return manager.listenAccess(); }
    int open(Callbacks callbacks, bool withInput) override {
        // As the record may throw first, a failing "mice open" leaves the simulated manager
        // unopened. A failing "mice close" likewise skips its close.
        record("mice open");
        return manager.open(std::move(callbacks), withInput);
    }
    void close() override {
        record("mice close");
        manager.close();
    }
    std::optional<std::map<std::uint64_t, platform::HidServiceInfo>> devices() override { return manager.devices(); }
    Record& record;
    platform::SimulatedHidDeviceManager manager;
};

// Work handed to a queue is written down when it is handed over.
struct RecordingQueue final : platform::DispatchQueue {
    RecordingQueue(Record& record, platform::ManualQueue& queue, std::string name)
        : record(record), queue(queue), name(std::move(name)) {}
    const std::string& label() const override { return queue.label(); }
    const platform::Clock& clock() const override { return queue.clock(); }
    void async(Task task) override {
        // Written straight into the list, not through the record's call operator, so a hand-over
        // can't be made to fail.
        record.calls.push_back("-> " + name);
        queue.async(std::move(task));
    }
    // Delayed tasks and waiting runs go through unrecorded, so the "-> " entries stand for async()
    // alone.
    void asyncAt(platform::Clock::Duration deadline, Task task) override { queue.asyncAt(deadline, std::move(task)); }
    void runAndWait(const Task& task) override { queue.sync(task); }
    Record& record;
    platform::ManualQueue& queue;
    std::string name;
};

class WorkbenchLifecycleTest : public testing::WorkbenchModelFixture {
protected:
    UtilityWorkbenchModel& makeLifecycleModel() {
        // Puts the recording fakes in place of the fixture's own. The main queue and the read
        // queue are passed unwrapped, so hand-overs to them leave no entry in the list.
        model = std::make_unique<UtilityWorkbenchModel>(UtilityWorkbenchEnvironment{
            .mainQueue = mainQueue,
            .defaults = defaults,
            .localizer = localizer,
            .selectedLanguage = [this] { return language; },
            .activityLog = activityLog,
            .aliases = aliases,
            .readWorkQueue = readQueue,
            .lifecycleWorkQueue = recordedLifecycleQueue,
            .areas = testing::builtInAreas({.audio = audio,
                                            .pointer = pointer,
                                            .finder = finder,
                                            .network = recordingNetwork,
                                            .storage = storage,
                                            .inputRuntime = recordingRuntime,
                                            .keyboards = recordingKeyboards,
                                            .displays = displayServices(),
                                            .batteryMonitor = recordingBatteries,
                                            .batteries = batteries,
                                            .nas = nas,
                                            .finderActions = finderActions,
                                            .placePicker = picker,
                                            .notifications = recordingNotifications,
                                            .mice = recordedMice,
                                            .aliases = aliases,
                                            .displayTools = &displayTools},
                                           recordedAudioQueue, recordedDisplayQueue, activityLog),
        });
        return *model;
    }

    void storeSwitches(const std::map<Feature, bool>& switches) {
        // Replaces the whole stored object, keyed by stored name, as in {"mouse-smooth": true}.
        // Features not named are absent, not stored as false. The tests call this before they
        // create the model.
        nlohmann::json stored = nlohmann::json::object();
        for (const auto& [id, on] : switches) stored[std::string(utilities::rawValue(id))] = on;
        defaults.setValue(std::string(UtilityWorkbenchModel::togglesKey), stored);
    }
    // Dereferences the stored value without a check, so switches must have been stored or saved
    // beforehand.
    nlohmann::json storedSwitches() const { return *defaults.value(std::string(UtilityWorkbenchModel::togglesKey)); }

    // Runs every queue until nothing is left.
    void settle() {
        // One queue's task may add work to another, so the queues are run in rounds until a round
        // finds nothing. The limit of 20 keeps work that queues itself again from hanging the
        // test.
        for (int round = 0; round < 20; ++round) {
            // The counts are added, not joined with ||, so all five queues run in each round; ||
            // would skip the rest as soon as one had work.
            const bool busy = mainQueue.runUntilIdle() + displayQueue.runUntilIdle() + audioQueue.runUntilIdle() +
                                  lifecycleQueue.runUntilIdle() + readQueue.runUntilIdle() >
                              0;
            if (!busy) return;
        }
    }
    // The calls from now on.
    Calls takeCalls() { return std::exchange(record.calls, {}); }
    std::string status(Feature id) const {
        const auto& all = model->status().value();
        const auto found = all.find(id);
        // A feature without a status reads as empty, so this can't tell a missing entry from an
        // empty one.
        return found == all.end() ? "" : found->second;
    }
    bool marked(Feature id) const { return model->statusErrors().value().contains(id); }

    // Declared first because the fakes below keep a reference to it.
    Record record;
    RecordingKeyboards recordingKeyboards{record};
    RecordingRuntime recordingRuntime{record, input.runtime};
    RecordingNetwork recordingNetwork{record};
    RecordingBatteryMonitor recordingBatteries{record};
    RecordingNotifications recordingNotifications{record};
    RecordingDisplayTools displayTools{record};
    RecordingHidManager hid{record};
    // A real profile monitor over the recording device manager, so isRunning() is the monitor's
    // own state while the opening and closing show in the list.
    utilities::input::UtilityMouseProfileMonitor recordedMice{hid, clock};
    RecordingQueue recordedAudioQueue{record, audioQueue, "audio queue"};
    RecordingQueue recordedDisplayQueue{record, displayQueue, "display queue"};
    RecordingQueue recordedLifecycleQueue{record, lifecycleQueue, "lifecycle queue"};
};

// Creation installs the callbacks and starts nothing.
TEST_F(WorkbenchLifecycleTest, CreationInstallsTheCallbacksInOrderAndStartsNothing) {
    // Counted before creation, as the notices may already have observers; only the difference
    // matters.
    const int observers = displays.notices.observerCount();
    makeLifecycleModel();
    EXPECT_EQ(record.calls, (Calls{"network callback", "battery callback", "runtime errors", "runtime cleaning"}));
    EXPECT_EQ(displays.notices.observerCount(), observers + 1) << "the screen arrangement is followed";
    settle();
    EXPECT_FALSE(recordedMice.isRunning());
    // Still the four calls of the creation, which the comparison above left in the list: running
    // the queues added none.
    EXPECT_EQ(takeCalls().size(), 4u);
}

TEST_F(WorkbenchLifecycleTest, ActivationWithNothingStoredStartsInTheOrderGiven) {
    makeLifecycleModel();
    // Drops the four creation calls, so the next comparison starts with the activation.
    takeCalls();
    model->activatePersistedFeatures();
    // The monitors open on the lifecycle queue (they list the input devices), in the same order;
    // what a crash left on the keyboards is given back there too.
    EXPECT_EQ(takeCalls(), (Calls{"-> display queue", "-> lifecycle queue", "-> lifecycle queue", "-> audio queue",
                                  "-> lifecycle queue"}))
        << "no permission asked, the input runtime untouched";
    settle();
    // The drop log being off is carried out as an actual stop, not as no call at all, so "network
    // stop" belongs to a start with nothing stored.
    EXPECT_EQ(takeCalls(), (Calls{"mice open", "keyboards restore", "keyboards start", "network stop"}))
        << "the drop log is off, as stored";
    EXPECT_EQ(audio.calls, (Calls{"automation off/off"}));
    EXPECT_TRUE(recordedMice.isRunning());
    for (const auto id : utilities::input::runtimeFeatureIDs())
        EXPECT_EQ(status(id), testing::en("utility.ui.6609ccb10f")) << utilities::rawValue(id);
}

TEST_F(WorkbenchLifecycleTest, ActivationHandsTheRuntimeItsConfigurationOnceAndStartsWhatIsOn) {
    storeSwitches({{Feature::mouseSmooth, true},
                   {Feature::networkPeripheralBattery, true},
                   {Feature::networkDropLog, true},
                   {Feature::audioPriority, true}});
    makeLifecycleModel();
    takeCalls();
    model->activatePersistedFeatures();
    // Asking permission and configuring the runtime happen during the activation itself, while the
    // monitors and the audio work are only handed over. The list is taken before any queue runs,
    // which is why nothing like "mice open" is in it.
    EXPECT_EQ(takeCalls(), (Calls{"-> display queue", "-> lifecycle queue", "-> lifecycle queue", "-> audio queue",
                                  "-> lifecycle queue", "ask permission", "runtime set"}));
    EXPECT_TRUE(input.runtime.isConfigurationActive(utilities::input::KeyboardWorkbenchArea::runtimeOwner));
    EXPECT_EQ(status(Feature::mouseSmooth), testing::en("utility.ui.f4a53b277b"));
    // The configuration covers all the runtime's features in one go, so those left off must still
    // show their own status.
    for (const auto id : utilities::input::runtimeFeatureIDs())
        if (id != Feature::mouseSmooth) {
            EXPECT_EQ(status(id), testing::en("utility.ui.6609ccb10f"));
        }

    // The user allows notifications now; the battery monitor starts after this answer, not at
    // activation.
    recordingNotifications.answers.front()(true, std::nullopt);
    settle();
    const auto later = takeCalls();
    EXPECT_NE(std::find(later.begin(), later.end(), "battery start"), later.end());
    EXPECT_NE(std::find(later.begin(), later.end(), "network start"), later.end());
    // With the audio priority on and the volume off, the fake notes "on/off"; with nothing stored
    // it was "off/off".
    EXPECT_EQ(audio.calls, (Calls{"automation on/off"}));
}

// The drop log is a utility the user left on: it is on again after a restart, and the stored
// switch stays on through the next save.
TEST_F(WorkbenchLifecycleTest, TheDropLogKeepsTheUsersStoredChoice) {
    storeSwitches({{Feature::networkDropLog, true}});
    makeLifecycleModel();
    model->activatePersistedFeatures();
    settle();
    EXPECT_TRUE(model->isOn(Feature::networkDropLog));
    EXPECT_NE(std::find(record.calls.begin(), record.calls.end(), "network start"), record.calls.end());
    // A stop before the start would also end with the log running, so its absence is checked
    // separately.
    EXPECT_EQ(std::count(record.calls.begin(), record.calls.end(), "network stop"), 0);
    EXPECT_EQ(status(Feature::networkDropLog), testing::en("utility.ui.de79c1008a"));
    // Another feature is switched, so the drop log's value in the store has to come through a save
    // that wasn't about it.
    model->setToggle(true, Feature::audioMicMute);  // any save of the switches
    settle();
    EXPECT_EQ(storedSwitches()["network-drop-log"], true);
}

TEST_F(WorkbenchLifecycleTest, TeardownHandsEverythingBackInOrderAndKeepsTheStoredSwitches) {
    storeSwitches({{Feature::mouseSmooth, true}, {Feature::networkDropLog, true}, {Feature::audioVolume, true}});
    makeLifecycleModel();
    model->activatePersistedFeatures();
    settle();
    // Taken after the start has settled, so the comparison at the end covers the teardown alone.
    const auto stored = storedSwitches();
    const auto toggles = model->toggles().value();
    takeCalls();
    // The audio fake keeps its own list, which takeCalls() doesn't empty.
    audio.calls.clear();

    model->deactivate();
    // The display tools first, then the areas in the reverse order of their start.
    EXPECT_EQ(takeCalls(),
              (Calls{"covers restored", "pattern closed", "tools notice", "runtime remove", "-> lifecycle queue",
                     "battery stop", "-> audio queue", "-> lifecycle queue", "-> lifecycle queue"}));
    settle();
    // The lifecycle queue runs in the order of the hand-overs, so the mice, which opened first,
    // close last. The keyboards stop being followed before their settings are put back.
    EXPECT_EQ(takeCalls(), (Calls{"network stop", "keyboards stop", "keyboards restore", "mice close"}));
    EXPECT_EQ(audio.calls, (Calls{"automation off/off"}));
    EXPECT_FALSE(recordedMice.isRunning());
    EXPECT_FALSE(input.runtime.isConfigurationActive(utilities::input::KeyboardWorkbenchArea::runtimeOwner));
    EXPECT_TRUE(model->pointer().mouseDevices().value().empty());
    // Handing back turns the utilities off but not the user's choices: the switches in the model
    // and in the store are unchanged, which is what lets the next activation start the same ones.
    EXPECT_EQ(model->toggles().value(), toggles);
    EXPECT_EQ(storedSwitches(), stored);

    // Activation may follow again and starts the same utilities.
    model->activatePersistedFeatures();
    settle();
    const auto again = takeCalls();
    EXPECT_NE(std::find(again.begin(), again.end(), "runtime set"), again.end());
    EXPECT_NE(std::find(again.begin(), again.end(), "network start"), again.end());
    EXPECT_TRUE(recordedMice.isRunning());
}

TEST_F(WorkbenchLifecycleTest, ATeardownTheRuntimeRefusesMarksEveryInputRuntimeFeature) {
    makeLifecycleModel();
    model->activatePersistedFeatures();
    settle();
    // Set after the start, so the configuration goes in normally and just its removal is refused.
    recordingRuntime.refuseRemoval = true;
    model->deactivate();
    const auto message = localizer.tr("utility.ui.002284bc18", "en");
    for (const auto id : utilities::input::runtimeFeatureIDs()) {
        // No queue has been run since deactivate(), so the refusal must be shown during that call.
        EXPECT_EQ(status(id), message) << utilities::rawValue(id);
        EXPECT_TRUE(marked(id)) << utilities::rawValue(id);
    }
}

// One broken utility keeps none of the others from starting or from handing back. A failure
// may hold back only its own utility's later step (keyboards whose settings could not be put
// back are not followed).
TEST_F(WorkbenchLifecycleTest, AFailingUtilityDoesNotBlockTheOthers) {
    // The calls that must be reached, whatever fails. They are looked up one by one, so these two
    // lists don't test the order.
    const Calls activation{"mice open", "keyboards restore", "keyboards start", "ask permission", "runtime set"};
    const Calls teardown{"covers restored",   "pattern closed", "tools notice", "keyboards stop",
                         "keyboards restore", "mice close",     "battery stop", "runtime remove"};
    struct Case {
        std::string failing;
        bool duringActivation;
        // Calls that must not happen because of the failure. It is empty except when restoring the
        // keyboards fails at activation, which holds back "keyboards start".
        Calls heldBack;
    };
    for (const auto& [failing, duringActivation, heldBack] :
         std::vector<Case>{{"mice open", true, {}},
                           {"keyboards restore", true, {"keyboards start"}},
                           {"keyboards start", true, {}},
                           {"ask permission", true, {}},
                           {"runtime set", true, {}},
                           {"covers restored", false, {}},
                           {"pattern closed", false, {}},
                           {"tools notice", false, {}},
                           {"keyboards stop", false, {}},
                           {"keyboards restore", false, {}},
                           {"mice close", false, {}},
                           {"battery stop", false, {}}}) {
        SCOPED_TRACE(failing + (duringActivation ? " at activation" : " at teardown"));
        // The previous model goes first, so nothing it does while being destroyed lands in the new
        // case's record. Assigning {} then empties the record in place, and the references the
        // fakes hold stay valid.
        model.reset();
        record = {};
        // These two switches are what bring "runtime set" and "ask permission" into the start;
        // without them those calls would not be made.
        storeSwitches({{Feature::mouseSmooth, true}, {Feature::networkPeripheralBattery, true}});
        makeLifecycleModel();
        if (duringActivation) record.failing.insert(failing);
        model->activatePersistedFeatures();
        settle();
        if (!duringActivation) {
            takeCalls();
            // Armed only after a normal start, because "keyboards restore" happens at activation
            // too and would otherwise fail there already.
            record.failing.insert(failing);
            model->deactivate();
            settle();
        }
        for (const auto& call : duringActivation ? activation : teardown) {
            const bool reached = std::find(record.calls.begin(), record.calls.end(), call) != record.calls.end();
            // Compares two truth values: a call must be reached exactly when it isn't held back.
            // When "keyboards restore" fails at activation, "keyboards start" is expected
            // unreached, while "mice open" and "keyboards restore" itself are expected in the
            // list.
            EXPECT_EQ(reached, std::find(heldBack.begin(), heldBack.end(), call) == heldBack.end()) << call;
        }
        if (!duringActivation) {
            // Nor is the next start held up.
            takeCalls();
            // The failure is still armed here, so a call that both phases make, such as "keyboards
            // restore", fails again during this start.
            model->activatePersistedFeatures();
            settle();
            const auto again = takeCalls();
            EXPECT_NE(std::find(again.begin(), again.end(), "runtime set"), again.end());
            EXPECT_NE(std::find(again.begin(), again.end(), "ask permission"), again.end());
        }
        // Disarmed before the last teardown, so the case ends normally. Running the queues empty
        // matters too, since the next case uses the same ones.
        record.failing.clear();
        model->deactivate();
        settle();
    }
}

TEST_F(WorkbenchLifecycleTest, AKeyboardRestoreThatFailsAtTeardownIsShownOnTheKeyRepeat) {
    makeLifecycleModel();
    model->activatePersistedFeatures();
    settle();
    // Set after the start has settled, because the activation makes the same call.
    record.failing.insert("keyboards restore");
    model->deactivate();
    settle();
    // The text is the error's own message, put together by the record from the call's name and "
    // failed".
    EXPECT_EQ(status(Feature::keyboardRepeat), "keyboards restore failed");
    EXPECT_TRUE(marked(Feature::keyboardRepeat));
    EXPECT_FALSE(recordedMice.isRunning()) << "the mice are still handed back";
}

// What was on its way when the workbench stopped changes nothing.
TEST_F(WorkbenchLifecycleTest, LateAnswersAfterTeardownAreVoid) {
    storeSwitches({{Feature::networkPeripheralBattery, true}, {Feature::audioPriority, true}});
    makeLifecycleModel();
    model->activatePersistedFeatures();
    ASSERT_EQ(recordingNotifications.answers.size(), 1u) << "permission asked once";
    // The queues have not run yet, so the start's queued work is still waiting when the workbench
    // stops, as is the permission answer.
    model->deactivate();
    // Read after the teardown, so a status published later by the outdated start would differ from
    // it.
    const auto priorityStatus = status(Feature::audioPriority);
    takeCalls();

    recordingNotifications.answers.front()(true, std::nullopt);
    settle();
    const auto after = takeCalls();
    EXPECT_EQ(std::count(after.begin(), after.end(), "battery start"), 0) << "the late permission starts nothing";
    // The start's audio work still runs, but the teardown's was queued behind it, so the
    // automation ends off.
    EXPECT_EQ(audio.calls, (Calls{"automation on/off", "automation off/off"}));
    EXPECT_EQ(status(Feature::audioPriority), priorityStatus) << "the late set-up publishes nothing";
    EXPECT_TRUE(model->isOn(Feature::audioPriority)) << "the stored switch stays";
}

// A display arrangement the start-up recovery already put back is not put back again.
TEST_F(WorkbenchLifecycleTest, TheDisplayStepsWaitForTheStartUpRecovery) {
    // Two bytes that don't form valid JSON, standing for an arrangement left pending. The display
    // steps would come upon them if they ran before the recovery had removed the key.
    defaults.setData(std::string(utilities::displays::DisplaysWorkbenchArea::pendingRollbackKey), {'{', 'x'});
    // Queued on the display queue before the model exists, as the assembly does.
    displayQueue.async(
        [this] { defaults.remove(std::string(utilities::displays::DisplaysWorkbenchArea::pendingRollbackKey)); });
    // Created after the removal was queued, so anything the model puts on the display queue runs
    // behind it.
    makeLifecycleModel();
    model->activatePersistedFeatures();
    // Nothing has run yet and the key is still stored, so activation must not judge by it at this
    // point. The same check after settle() covers the display step itself.
    EXPECT_FALSE(model->displays().displayLayoutRollbackRequired().value());
    settle();
    EXPECT_FALSE(model->displays().displayLayoutRollbackRequired().value()) << "nothing was left to recover";
    EXPECT_FALSE(model->statusErrors().value().contains(Feature::displayLayout));
}

}  // namespace
}  // namespace quillmar::workbench
