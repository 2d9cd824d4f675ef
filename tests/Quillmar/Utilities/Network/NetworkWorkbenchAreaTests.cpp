/*
 * Drives the workbench model's network area through simulated battery, mount and network sources,
 * and checks what the user would see and what is kept. A test sets up sources and stored defaults,
 * builds the model with makeModel, triggers a refresh, a switch or a callback, and drains the
 * queues before it reads results that arrive through them. The outcome is read from status texts,
 * the stored peripheral selection, and the recorded calls to the battery monitor and the
 * notification port. Several tests destroy the model and build another over the same defaults,
 * which shows what survives between models.
 */
#include <gtest/gtest.h>

#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench::testing {
namespace {

using F = UtilityBackendFeatureID;
using utilities::network::UtilityNetworkState;
using utilities::network::UtilityPeripheralBattery;

// The vendor and product numbers are the same for each entry, so entries differ only in name,
// percentage and serial number.
platform::network::PeripheralBatteryEntry entry(std::string product, int percent, std::string serial) {
    platform::network::PeripheralBatteryEntry e;
    e.properties = {{"Product", product},
                    {"BatteryPercent", percent},
                    {"VendorID", 1133},
                    {"ProductID", 45082},
                    {"SerialNumber", serial}};
    return e;
}

class WorkbenchAccessories : public WorkbenchModelFixture {
protected:
    // The read queue goes first, so that results its work hands to the main queue are delivered in
    // the same call. This is one pass: work that the main queue hands back to the read queue would
    // stay waiting.
    void settle() {
        readQueue.runUntilIdle();
        mainQueue.runUntilIdle();
    }
    // Gives nullopt when nothing was ever stored, which is not the same as a stored empty array.
    // The selection tests depend on that difference.
    std::optional<nlohmann::json> storedSelection() {
        return defaults.value(std::string(utilities::network::NetworkWorkbenchArea::peripheralSelectionKey));
    }
    // Reads the ids from the model's own list, in its order, so the tests assume nothing about how
    // an id is formed. Call it after a refresh has settled.
    std::vector<std::string> ids() {
        std::vector<std::string> list;
        for (const auto& battery : model->network().peripheralBatteries().value()) list.push_back(battery.id);
        return list;
    }
};

TEST_F(WorkbenchAccessories, TheFirstRefreshSelectsEveryPeripheralAndLaterOnesKeepTheUsersChoice) {
    batterySource.setEntries({entry("Mouse", 80, "M1"), entry("Keyboard", 15, "K1")});
    mounts.setVolumes(
        {{.mountPoint = "/mnt/media", .fileSystemType = "cifs", .source = "//nas.local/Media", .port = std::nullopt}});
    // The model is built after the sources are filled, but the refresh below is what the test
    // relies on to read them.
    makeModel();
    model->refreshSystemAccessories();
    settle();
    ASSERT_EQ(model->network().peripheralBatteries().value().size(), 2u);
    EXPECT_EQ(model->network().nasVolumes().value().size(), 1u);
    EXPECT_EQ(model->network().selectedPeripheralIDs().value().size(), 2u);
    // The automatic selection is written to the defaults as well, so a later model finds it as a
    // stored choice.
    EXPECT_EQ(storedSelection()->size(), 2u);
    EXPECT_EQ(status(F::networkPeripheralBattery), "2 peripherals");
    EXPECT_TRUE(batteryMonitor.calls.empty()) << "the switch is off";

    // Deselecting both stores an empty choice, which a later refresh respects.
    for (const auto& battery : model->network().peripheralBatteries().value())
        model->network().setPeripheralSelected(false, battery);
    // The stored value must be an empty array and not a missing one. With no value stored, the
    // refresh that follows would count as a first one and select both devices again.
    EXPECT_EQ(*storedSelection(), nlohmann::json::array());
    model->refreshSystemAccessories();
    settle();
    EXPECT_TRUE(model->network().selectedPeripheralIDs().value().empty());

    // A new model reads the stored choice; with the switch on a change reaches the monitor.
    model.reset();
    // The switch is turned on in the stored toggles while no model exists, so the next model
    // starts with it on.
    defaults.setValue(std::string(UtilityWorkbenchModel::togglesKey), {{"network-peripheral-battery", true}});
    makeModel();
    // An empty array still counts as a stored selection.
    EXPECT_TRUE(model->network().hasStoredPeripheralSelection());
    model->refreshSystemAccessories();
    settle();
    // The selection was empty, so adding the last device leaves exactly one id, both in the
    // monitor's update call and in the stored array.
    model->network().setPeripheralSelected(true, model->network().peripheralBatteries().value().back());
    EXPECT_EQ(batteryMonitor.calls.back(), "update " + ids().back());
    EXPECT_EQ(*storedSelection(), nlohmann::json::array({ids().back()}));

    // With no device left, the count gives way to a fixed text, the same one that is shown when
    // the switch is on and no device has been seen.
    batterySource.setEntries({});
    model->refreshSystemAccessories();
    settle();
    EXPECT_EQ(status(F::networkPeripheralBattery), en("utility.ui.06de265b06"));
}

// A look that finds no device is no choice: the device found by a later look is selected and
// stored, and reaches a running monitor; a choice the user stored, even an empty one, still wins.
TEST_F(WorkbenchAccessories, AFirstLookThatFindsNothingLeavesTheFirstSelectionToALaterOne) {
    // An empty storedBefore means the key is absent, while an empty array is a stored choice of
    // nothing. The word "found" in selectedAfter is a placeholder, because the real id is known
    // only after the model has listed the device.
    struct Case {
        const char* name;
        std::optional<nlohmann::json> storedBefore;
        std::vector<std::string> selectedAfter;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, {"found"}},
        {"the user chose none", nlohmann::json::array(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        // Both cases share one fixture and its defaults. Without this removal the selection stored
        // by the first case would leak into the second.
        defaults.remove(std::string(utilities::network::NetworkWorkbenchArea::peripheralSelectionKey));
        if (c.storedBefore)
            defaults.setValue(std::string(utilities::network::NetworkWorkbenchArea::peripheralSelectionKey),
                              *c.storedBefore);
        defaults.setValue(std::string(UtilityWorkbenchModel::togglesKey), {{"network-peripheral-battery", true}});
        // Cleared after the old model is gone, so the update sent in the previous case is not
        // counted in this one.
        batteryMonitor.calls.clear();
        batterySource.setEntries({});
        makeModel();
        model->refreshSystemAccessories();
        settle();
        EXPECT_TRUE(model->network().selectedPeripheralIDs().value().empty());
        // The empty look must write nothing. Had it stored an empty array, the next look would
        // take that for the user's choice and leave the new device unselected.
        EXPECT_EQ(storedSelection(), c.storedBefore);
        EXPECT_EQ(model->network().hasStoredPeripheralSelection(), c.storedBefore.has_value());

        batterySource.setEntries({entry("Mouse", 80, "M1")});
        model->refreshSystemAccessories();
        settle();
        // The ids().front() calls below need at least one element, so the test ends here if the
        // device is missing.
        ASSERT_EQ(ids().size(), 1u);
        std::set<std::string> expected;
        // Swaps the placeholder for the real id: {"found"} becomes a set with the mouse's id, and
        // {} stays an empty set.
        for (const auto& id : c.selectedAfter) expected.insert(id == "found" ? ids().front() : id);
        EXPECT_EQ(model->network().selectedPeripheralIDs().value(), expected);
        EXPECT_EQ(*storedSelection(), nlohmann::json(expected));
        // True in both cases, but for different reasons: the first has just stored its automatic
        // selection, the second had its empty array from the beginning.
        EXPECT_TRUE(model->network().hasStoredPeripheralSelection());
        // The whole list is compared, so in the first case it also proves that the earlier empty
        // look sent no update to the monitor.
        if (c.storedBefore)
            EXPECT_TRUE(batteryMonitor.calls.empty());
        else
            EXPECT_EQ(batteryMonitor.calls, std::vector<std::string>{"update " + ids().front()});

        // From now on the choice is kept: a look that finds nothing leaves it as it is.
        batterySource.setEntries({});
        model->refreshSystemAccessories();
        settle();
        EXPECT_EQ(*storedSelection(), nlohmann::json(expected));
    }
}

// Turning the switch on asks for notification permission and starts the monitor only once the
// answer arrives. Each answer belongs to its own request, so one that was overtaken by switching
// off and on again must have no effect.
TEST_F(WorkbenchAccessories, OnlyTheNewestPermissionAnswerStartsTheMonitor) {
    makeModel();
    model->setToggle(true, F::networkPeripheralBattery);
    EXPECT_EQ(status(F::networkPeripheralBattery), en("utility.ui.d0190abf70"));
    model->setToggle(false, F::networkPeripheralBattery);
    // The list holds "stop" alone, which shows that the unanswered request had not started the
    // monitor.
    EXPECT_EQ(batteryMonitor.calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(status(F::networkPeripheralBattery), en("utility.ui.6609ccb10f"));
    model->setToggle(true, F::networkPeripheralBattery);
    ASSERT_EQ(notifications.authorizations.size(), 2u);

    // Answers the request made before the switch went off. Although permission is granted, the
    // call count stays at the single "stop".
    notifications.authorizations[0](true, std::nullopt);
    mainQueue.runUntilIdle();
    EXPECT_EQ(batteryMonitor.calls.size(), 1u) << "an old answer starts nothing";
    notifications.authorizations[1](false, std::nullopt);
    mainQueue.runUntilIdle();
    // Nothing follows "start " because no refresh has run and so no peripheral is selected.
    EXPECT_EQ(batteryMonitor.calls.back(), "start ");
    // Refused: the monitor still runs, the page says why no alert will show.
    EXPECT_EQ(status(F::networkPeripheralBattery), en("utility.ui.6cea5f53ec"));
    EXPECT_TRUE(model->statusErrors().value().contains(F::networkPeripheralBattery));

    // The short-circuit order matters: details.at would throw for a missing key, so it is reached
    // only for toggle events of this feature.
    bool offJournalled = false;
    for (const auto& event : journal())
        offJournalled = offJournalled || (event.feature == "network-peripheral-battery" && event.action == "toggle" &&
                                          event.details.at("enabled") == "false");
    EXPECT_TRUE(offJournalled);
}

TEST_F(WorkbenchAccessories, LowBatteriesShowTheirCountAndPostOnePlainNotification) {
    makeModel();
    model->setToggle(true, F::networkPeripheralBattery);
    notifications.authorizations.back()(true, std::nullopt);
    mainQueue.runUntilIdle();
    EXPECT_EQ(status(F::networkPeripheralBattery), en("utility.ui.06de265b06"));

    // Checked first because the next line calls the callback the model is expected to have set.
    ASSERT_TRUE(batteryMonitor.onLow);
    // Each reported device carries an id, a name and a percentage. Two devices in one report lead
    // to one notification whose body joins them in the order given.
    batteryMonitor.onLow({{"a", "<b>Mouse</b>", 12}, {"b", "Keyboard & Co", 5}});
    mainQueue.runUntilIdle();
    EXPECT_EQ(status(F::networkPeripheralBattery), "2 low");
    ASSERT_EQ(notifications.posted.size(), 1u);
    EXPECT_EQ(notifications.posted[0].identifier, "quillmar.utility.peripheral-battery");
    EXPECT_EQ(notifications.posted[0].title, en("utility.ui.e994546441"));
    // The device names go as they are: the notification port delivers them as plain text.
    EXPECT_EQ(notifications.posted[0].body, "<b>Mouse</b> 12% · Keyboard & Co 5%");

    // From here on posting fails, and the failure text takes the place of the low-battery count in
    // the status.
    notifications.postError = "no service";
    batteryMonitor.onLow({{"a", "Mouse", 3}});
    mainQueue.runUntilIdle();
    EXPECT_EQ(status(F::networkPeripheralBattery), en("utility.ui.be09d590ed"));

    // After the switch went off a report still updates the text but posts nothing.
    model->setToggle(false, F::networkPeripheralBattery);
    batteryMonitor.onLow({{"a", "Mouse", 3}});
    mainQueue.runUntilIdle();
    EXPECT_EQ(status(F::networkPeripheralBattery), "1 low");
    // The two are the first notification and the one that failed, since the fake lists an attempt
    // even when it reports an error. The report after switching off added none.
    EXPECT_EQ(notifications.posted.size(), 2u);
}

TEST_F(WorkbenchAccessories, NetworkChangesShowTheStateAndWhetherTheLogWasSaved) {
    makeModel();
    ASSERT_TRUE(network.didChange);
    utilities::network::UtilityConnectionDropRecorder recorder;
    // An empty drop is enough, as only the number of drops is checked.
    recorder.completed.push_back({});
    // The last argument tells whether the log was saved; false adds the suffix expected below.
    network.didChange(UtilityNetworkState::offline, recorder, false);
    mainQueue.runUntilIdle();
    EXPECT_EQ(model->network().networkState().value(), UtilityNetworkState::offline);
    EXPECT_EQ(model->network().networkDrops().value().size(), 1u);
    EXPECT_EQ(status(F::networkDropLog), en("utility.ui.5180112766") + " (log not saved)");
    struct Case {
        UtilityNetworkState state;
        std::string_view key;
    };
    for (const auto& c : {Case{UtilityNetworkState::online, "utility.ui.b0c4850e4b"},
                          Case{UtilityNetworkState::localOnly, "utility.ui.26e2b0c3d5"},
                          Case{UtilityNetworkState::captivePortal, "utility.ui.c527fb1d98"},
                          Case{UtilityNetworkState::unknown, "utility.ui.414f13ede8"}}) {
        // Saved is true now, so the suffix from the earlier report must be gone and the status is
        // the plain text of the state.
        network.didChange(c.state, recorder, true);
        mainQueue.runUntilIdle();
        EXPECT_EQ(status(F::networkDropLog), en(c.key));
    }
    // A report after the model went changes nothing and does not crash.
    network.didChange(UtilityNetworkState::online, recorder, true);
    // The report above is still waiting in the main queue when the model is destroyed, and runs
    // only in the next line.
    model.reset();
    mainQueue.runUntilIdle();
}

// The statuses the model wrote, error marks and translated words inside them included, are
// written again in the language the user switches to; names and counts stay as they are.
TEST_F(WorkbenchAccessories, ShownStatusesAndErrorMarksFollowALanguageChange) {
    makeModel();
    utilities::network::UtilityConnectionDropRecorder recorder;
    network.didChange(UtilityNetworkState::captivePortal, recorder, false);
    model->setToggle(true, F::networkPeripheralBattery);
    notifications.authorizations.back()(false, std::nullopt);
    mainQueue.runUntilIdle();
    // The battery source is filled, but no refresh runs until after the language change, so the
    // permission text is still the one shown.
    batterySource.setEntries({entry("Mouse", 80, "M1")});
    ASSERT_EQ(status(F::networkDropLog), en("utility.ui.c527fb1d98") + " (log not saved)");
    ASSERT_EQ(status(F::networkPeripheralBattery), en("utility.ui.6cea5f53ec"));
    // This message is given as finished text with no key behind it, so it must come through the
    // language change untouched.
    model->reportStatusError(F::storageSafeEject, "Disk 2: busy");

    language = "ko";
    model->languageChanged();
    // Two translations are nested here: "ko " marks the translated pattern with the suffix, and
    // "ko:" marks the state's own text put into it. A single prefix would mean that one of the two
    // kept the old language.
    EXPECT_EQ(status(F::networkDropLog), "ko ko:utility.ui.c527fb1d98 (log not saved)");
    EXPECT_EQ(status(F::networkPeripheralBattery), "ko:utility.ui.6cea5f53ec");
    EXPECT_EQ(status(F::mouseSmooth), "ko:utility.ui.6609ccb10f") << "the switch rows' first statuses too";
    EXPECT_EQ(status(F::storageSafeEject), "Disk 2: busy");
    // The whole map is compared, so an unsaved drop log must not count as an error mark, and the
    // mark for the refused permission must follow the new language.
    EXPECT_EQ(model->statusErrors().value(),
              (UtilityWorkbenchModel::TextMap{{F::networkPeripheralBattery, "ko:utility.ui.6cea5f53ec"},
                                              {F::storageSafeEject, "Disk 2: busy"}}));

    // A status written after the change is in the new language, and switching back returns.
    model->refreshSystemAccessories();
    settle();
    EXPECT_EQ(status(F::networkPeripheralBattery), "ko 1 peripherals");
    language = "en";
    model->languageChanged();
    // The count survives the way back, which needs the status to be built again from its key and
    // number and not from the Korean text on screen.
    EXPECT_EQ(status(F::networkPeripheralBattery), "1 peripherals");
    EXPECT_EQ(status(F::networkDropLog), en("utility.ui.c527fb1d98") + " (log not saved)");
}

}  // namespace
}  // namespace quillmar::workbench::testing
