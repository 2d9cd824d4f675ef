/*
 * Checks the keyboard device controller: how it turns services into keyboards, finds the one being
 * typed on, stores profiles, and changes key repeat so that it can be undone. The fixture's
 * controller works on simulated backends and a defaults store that outlive it, so building a
 * second one stands for an app restart. Device news and key input pass through `main_`, which has
 * to be run before callbacks are checked. Repeat changes are written to a journal in the defaults
 * together with the boot identifier, and the restore calls read that journal to put old values
 * back.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDeviceController.h"
#include "platform/core/Clock.h"
#include "platform/core/ManualQueue.h"

namespace quillmar::utilities::input {
namespace {

using platform::HidServiceInfo;
using Code = UtilityKeyboardDeviceErrorCode;
constexpr const char* kRepeat = platform::KeyRepeatProperty::keyRepeat;
constexpr const char* kDelay = platform::KeyRepeatProperty::initialKeyRepeat;

// Vendor and product are the same for all services, so their identities share the prefix
// "1452:834:" and differ by serial number, location or registry ID alone. The name carries the
// registry ID, which shows which service named a device.
HidServiceInfo keyboardService(std::uint64_t registry, std::optional<std::string> serial,
                               std::optional<std::uint64_t> location = std::nullopt, bool mouse = false,
                               bool builtIn = false) {
    HidServiceInfo info;
    info.registryID = registry;
    info.vendorID = 1452;
    info.productID = 834;
    info.product = "Board " + std::to_string(registry);
    info.serialNumber = std::move(serial);
    info.locationID = location;
    info.builtIn = builtIn;
    info.keyboard = true;
    info.mouse = mouse;
    return info;
}

// Returns the reason of the controller's error. If nothing is thrown the test is marked as failed,
// and the returned value just lets it go on.
Code codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const UtilityKeyboardDeviceError& error) {
        return error.reason();
    }
    ADD_FAILURE() << "nothing thrown";
    return Code::unsupported;
}

class KeyboardControllerTest : public ::testing::Test {
protected:
    // Replaces the previous controller, so references returned by earlier calls are dead
    // afterwards. What has to survive a restart lives in the members it is built on. Passing
    // another boot identifier makes it look like a different system start.
    UtilityKeyboardDeviceController& controller(std::string boot = "boot-1") {
        made_ = std::make_unique<UtilityKeyboardDeviceController>(inventory_, repeat_, pressHold_, manager_, defaults_,
                                                                  std::move(boot), main_);
        made_->onDevicesChanged = [this](const auto& devices) { published_ = devices; };
        made_->onDeviceActivated = [this](const auto& device) { activated_.push_back(device.id); };
        made_->onActivityStatusChanged = [this](const auto& status) { status_ = status; };
        made_->onActivityDiagnostics = [this](const auto& diagnostics) { diagnostics_ = diagnostics; };
        return *made_;
    }
    static std::vector<std::string> ids(const std::vector<UtilityKeyboardDevice>& devices) {
        std::vector<std::string> list;
        for (const auto& device : devices) list.push_back(device.id);
        return list;
    }
    // The manager's news (and what came before it) is handled on the controller's work queue.
    void key(std::uint64_t handle, std::uint32_t cookie, std::int64_t value, std::uint32_t usage = 4) {
        manager_.input({handle, 7, usage, cookie, value});
        main_.runUntilIdle();
    }

    platform::SimulatedHidInventory inventory_;
    platform::SimulatedKeyRepeat repeat_;
    platform::SimulatedPressHold pressHold_;
    platform::SimulatedHidDeviceManager manager_;
    platform::InMemoryDefaultsStore defaults_;
    platform::ManualClock clock_;
    platform::ManualQueue main_{"main", clock_};
    // Declared after the backends and the queue, so it is destroyed before them and its references
    // stay valid to the end.
    std::unique_ptr<UtilityKeyboardDeviceController> made_;
    std::vector<UtilityKeyboardDevice> published_;
    std::vector<std::string> activated_;
    std::optional<std::string> status_;
    std::map<std::string, std::string> diagnostics_;
};

// The identity takes the serial number if there is one, else the location, else the registry ID,
// marked by s, l and r. The serial number is not shown but turned into 16 characters after the
// ten-character prefix "1452:834:s".
TEST(KeyboardIdentity, SerialThenLocationThenRegistry) {
    const std::string hashed = keyboardPhysicalID(1452, 834, "ABC123", 7, 99);
    EXPECT_EQ(hashed.substr(0, 10), "1452:834:s");
    EXPECT_EQ(hashed.size(), 10u + 16u);
    EXPECT_EQ(keyboardPhysicalID(1452, 834, " \nABC123\t\n", 7, 99), hashed) << "surrounding blanks do not count";
    EXPECT_EQ(keyboardPhysicalID(1452, 834, "  \n", 7, 99), "1452:834:l7") << "blank serial counts as none";
    // Location 0 counts as no location, so the registry ID is the last resort.
    EXPECT_EQ(keyboardPhysicalID(1, 2, "", 0, 99), "1:2:r99");
    // The location is 2^32 + 1. Cut to 32 bits it would read l1 and could collide with another
    // port.
    EXPECT_EQ(keyboardPhysicalID(1, 2, "", 0x1'0000'0001ULL, 9), "1:2:l4294967297");
}

TEST_F(KeyboardControllerTest, InventoryGroupsServicesAndKeepsCompositeDevicesUntilConfirmed) {
    HidServiceInfo mouseOnly = keyboardService(50, "M1");
    mouseOnly.keyboard = false;
    mouseOnly.mouse = true;
    // Shares location 0x100 with the built-in keyboard and has no serial number either, so both
    // services fall under one identity.
    HidServiceInfo builtInTrackpad = keyboardService(61, std::nullopt, 0x100, true, true);
    builtInTrackpad.keyboard = false;
    HidServiceInfo noRegistry = keyboardService(0, "Z");
    // Eight services become four devices: 11 and 12 share K1 once blanks are trimmed, 60 and 61
    // share a location, and 70 and 80 stand alone.
    inventory_.set({keyboardService(12, "K1"), keyboardService(11, " K1 "), mouseOnly,
                    keyboardService(60, std::nullopt, 0x100, false, true), builtInTrackpad,
                    keyboardService(70, "COMBO", std::nullopt, true), keyboardService(80, std::nullopt), noRegistry});
    auto& keyboards = controller();

    const auto all = keyboards.inventory();
    ASSERT_EQ(all.size(), 4u) << "mouse alone and a service without a registry ID are left out";
    const auto k1 = std::find_if(all.begin(), all.end(), [](const auto& d) { return d.serviceIDs.size() == 2; });
    ASSERT_NE(k1, all.end());
    // Service IDs are sorted although 12 came first in the inventory, so two snapshots of the same
    // device compare equal whatever the order of discovery.
    EXPECT_EQ(k1->serviceIDs, (std::vector<std::uint64_t>{11, 12}));
    EXPECT_EQ(k1->name, "Board 12") << "the first service met names the device";
    for (const auto& device : all) {
        if (device.isBuiltIn) {
            EXPECT_FALSE(device.isCompositePointerDevice) << "a built-in trackpad is no composite";
        }
        // A registry ID changes when a keyboard is reconnected, so an identity built on it is not
        // stable.
        if (device.id.ends_with(":r80")) {
            EXPECT_FALSE(device.stableIdentity);
        }
    }
    const auto order = ids(all);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

    const auto candidates = keyboards.compositeKeyboardCandidates();
    ASSERT_EQ(candidates.size(), 1u);
    const std::string combo = candidates[0].id;
    EXPECT_EQ(keyboards.devices().size(), 3u) << "the unconfirmed composite device is not offered";

    // This keyboard is connected, but it is not among the composite devices, and the controller
    // reports that as disconnected.
    EXPECT_EQ(codeOf([&] { keyboards.confirmCompositeKeyboard("1452:834:r80"); }), Code::disconnected)
        << "not composite";
    keyboards.confirmCompositeKeyboard(combo);
    EXPECT_EQ(keyboards.devices().size(), 4u);
    EXPECT_TRUE(keyboards.compositeKeyboardCandidates().empty());
    EXPECT_EQ(defaults_.value(UtilityKeyboardDeviceController::confirmedCompositeKey), nlohmann::json({combo}));

    inventory_.set({keyboardService(90, std::nullopt, std::nullopt, true)});
    // A composite device known only by its registry ID cannot be confirmed, since a stored
    // confirmation would not fit it after a reconnection.
    EXPECT_EQ(codeOf([&] { keyboards.confirmCompositeKeyboard("1452:834:r90"); }), Code::unsupported);
}

// The inventory says which keyboards exist and the manager delivers their input; the controller
// matches the two by identity. Here only K1 is plugged into the manager at first, hence one match
// for two published keyboards.
TEST_F(KeyboardControllerTest, TypingDecidesTheActiveKeyboardAndConfirmsCompositeOnes) {
    inventory_.set({keyboardService(11, "K1"), keyboardService(21, "COMBO", std::nullopt, true),
                    keyboardService(31, std::nullopt)});
    manager_.plug(1, keyboardService(11, "K1"));
    auto& keyboards = controller();
    keyboards.startMonitoring();
    keyboards.startMonitoring();
    EXPECT_EQ(manager_.openCount(), 1) << "one manager";
    EXPECT_EQ(published_.size(), 2u);
    EXPECT_EQ(status_, std::nullopt);
    EXPECT_EQ(diagnostics_["matched_keyboard_count"], "1");

    // The first press makes K1 active. The three inputs after it change nothing, because
    // activation is reported when the active keyboard changes and not for each key.
    key(1, 100, 1);
    ASSERT_EQ(activated_.size(), 1u);
    key(1, 100, 1);  // held: repeated key-down
    key(1, 101, 1);  // another key on the active keyboard
    key(1, 102, 0);  // release of a key never seen pressed
    EXPECT_EQ(activated_.size(), 1u);
    key(1, 100, 0);

    // A composite keyboard plugged later: the first key press on it confirms it.
    manager_.plug(2, keyboardService(21, "COMBO", std::nullopt, true));
    // An input outside the key usages must not confirm the device. Otherwise the pointer half of a
    // composite device could pass it off as a keyboard.
    key(2, 100, 1, 999);  // not a key usage
    EXPECT_EQ(activated_.size(), 1u);
    key(2, 100, 1);
    ASSERT_EQ(activated_.size(), 2u);
    EXPECT_EQ(published_.size(), 3u) << "confirmed and offered";
    // Another press on K1 moves the active keyboard back, which counts as an activation again.
    key(1, 100, 1);
    EXPECT_EQ(activated_.size(), 3u);

    // Unstable identities are never matched to input.
    manager_.plug(3, keyboardService(31, std::nullopt));
    key(3, 5, 1);
    EXPECT_EQ(activated_.size(), 3u);

    // Unplugging forgets its held keys and, for the active one, the active identity.
    manager_.unplug(1);
    // Key 100 of this keyboard was never released, so the test uses another key to get a fresh
    // press.
    key(2, 7, 1);
    EXPECT_EQ(activated_.size(), 4u);

    // Nothing of what was typed reaches the diagnostics.
    for (const auto& [key, value] : diagnostics_) EXPECT_EQ(value.find("100"), std::string::npos) << key;
    EXPECT_EQ(diagnostics_.size(), 5u);
    keyboards.stopMonitoring();
    EXPECT_FALSE(manager_.isOpen());
    keyboards.stopMonitoring();
}

// Each case stops monitoring before the next is set up, because a start while monitoring already
// runs does not open the manager again.
TEST_F(KeyboardControllerTest, StatusTellsWhatKeepsKeyboardsFromBeingDetected) {
    inventory_.set({keyboardService(11, "K1")});
    manager_.setAccess(platform::HidDeviceManager::accessDenied);
    auto& keyboards = controller();
    keyboards.startMonitoring();
    // The list comes from the inventory, which does not need the listening permission, so denied
    // access costs detection but not the keyboards themselves.
    EXPECT_EQ(published_.size(), 1u) << "the keyboards are still listed";
    EXPECT_EQ(status_, UtilityKeyboardDeviceController::permissionText);
    EXPECT_EQ(diagnostics_["listen_access"], "1");
    EXPECT_EQ(diagnostics_["open_result"], "not_opened");
    keyboards.stopMonitoring();

    manager_.setAccess(platform::HidDeviceManager::accessGranted);
    // Access is granted but opening fails. The diagnostics carry the result code unchanged, and
    // the status text differs from the one for a lacking permission.
    manager_.setOpenResult(-536870203);
    keyboards.startMonitoring();
    EXPECT_EQ(status_, UtilityKeyboardDeviceController::failedStartText);
    EXPECT_EQ(diagnostics_["open_result"], "-536870203");
    keyboards.stopMonitoring();

    manager_.setOpenResult(0);
    // This serial number is not in the inventory, so opening succeeds and yet no input could be
    // assigned to a listed keyboard.
    manager_.plug(1, keyboardService(44, "OTHER"));
    keyboards.startMonitoring();
    EXPECT_EQ(status_, UtilityKeyboardDeviceController::unmatchedText);
    keyboards.stopMonitoring();

    // Two inventory entries at one port make the location match fail rather than guess.
    inventory_.set({keyboardService(11, std::nullopt, 5), keyboardService(12, "X", 5)});
    manager_.unplug(1);
    manager_.plug(1, keyboardService(13, "Y", 5));
    keyboards.startMonitoring();
    EXPECT_EQ(diagnostics_["matched_keyboard_count"], "0");
    keyboards.stopMonitoring();

    inventory_.set({});
    // The manager still holds an unmatched device, but with an empty inventory there is no
    // keyboard that fails to be detected.
    keyboards.startMonitoring();
    EXPECT_EQ(status_, std::nullopt) << "no keyboard, nothing to say";
}

TEST_F(KeyboardControllerTest, ConfirmingRefreshesOnTheMainQueueOnlyWhileMonitoring) {
    inventory_.set({keyboardService(21, "COMBO", std::nullopt, true)});
    auto& keyboards = controller();
    keyboards.startMonitoring();
    // The only device is an unconfirmed composite one, so the published list is empty even though
    // something is connected.
    EXPECT_TRUE(published_.empty());
    keyboards.confirmCompositeKeyboard(keyboards.compositeKeyboardCandidates().at(0).id);
    // Confirming does not publish from inside the call. The refresh is queued, so the owner's
    // callback runs on the main queue whichever thread confirmed.
    EXPECT_TRUE(published_.empty());
    main_.runUntilIdle();
    EXPECT_EQ(published_.size(), 1u);
}

// Typing confirms on the main thread while the workbench confirms on its work queue: neither
// may lose the other's entry.
TEST_F(KeyboardControllerTest, TheConfirmedListIsSafeUnderConcurrentUpdates) {
    constexpr int kEach = 40;
    std::vector<HidServiceInfo> services;
    for (int i = 0; i < 2 * kEach; ++i)
        services.push_back(keyboardService(100 + i, "S" + std::to_string(i), std::nullopt, true));
    inventory_.set(services);
    auto& keyboards = controller();
    const auto candidates = keyboards.compositeKeyboardCandidates();
    ASSERT_EQ(candidates.size(), 2u * kEach);

    // One thread takes the 40 even positions and the other the 40 odd ones, so no confirmation is
    // made twice. If one thread read the stored list, and wrote it back over the other's addition,
    // a candidate would remain and the counts below would not reach 80.
    std::thread confirming([&] {
        for (int i = 0; i < kEach; ++i) keyboards.confirmCompositeKeyboard(candidates[2 * i].id);
    });
    std::thread typing([&] {
        for (int i = 0; i < kEach; ++i) keyboards.registerKeyboardActivity(candidates[2 * i + 1]);
    });
    confirming.join();
    typing.join();
    EXPECT_TRUE(keyboards.compositeKeyboardCandidates().empty());
    EXPECT_EQ(keyboards.devices().size(), 2u * kEach);
}

TEST_F(KeyboardControllerTest, ProfilesLoadAroundABadRecordWhichIsKeptAside) {
    auto& keyboards = controller();
    UtilityKeyboardProfile profile;
    profile.fastLanguageSwitch = true;
    profile.fastLanguageKeys = {UtilityLanguageSwitchKey::capsLock, UtilityLanguageSwitchKey::rightCommand};
    profile.repeatSpeed = 2;
    profile.fastInputSourceIDs = std::set<std::string>{"com.example.ko"};
    // One profile has its fields filled and the other is left at its defaults, so the round trip
    // covers both set and unset optional values. Unset ones are left out of the stored record
    // instead of being written as null.
    keyboards.saveProfiles({{"1:2:sabc", profile}, {"1:2:l5", UtilityKeyboardProfile{}}});
    EXPECT_EQ(keyboards.loadProfiles(), (std::map<std::string, UtilityKeyboardProfile>{
                                            {"1:2:sabc", profile}, {"1:2:l5", UtilityKeyboardProfile{}}}));
    EXPECT_FALSE(defaults_.value(UtilityKeyboardDeviceController::profilesKey)->at("1:2:l5").contains("repeatSpeed"));

    auto stored = *defaults_.value(UtilityKeyboardDeviceController::profilesKey);
    // Without this field the record can no longer be read as a profile. Loading drops just this
    // one and copies it under a second key, so the user's data is not overwritten by the next
    // save.
    stored["1:2:l5"].erase("windowsLayout");
    defaults_.setValue(UtilityKeyboardDeviceController::profilesKey, stored);
    const auto loaded = keyboards.loadProfiles();
    EXPECT_EQ(loaded, (std::map<std::string, UtilityKeyboardProfile>{{"1:2:sabc", profile}}));
    EXPECT_EQ(defaults_.value(UtilityKeyboardDeviceController::profilesKeptAsideKey)->at("1:2:l5"), stored["1:2:l5"]);
    keyboards.saveProfiles(loaded);
    EXPECT_TRUE(defaults_.value(UtilityKeyboardDeviceController::profilesKeptAsideKey)->contains("1:2:l5"))
        << "still there after the next save";
}

// The owner's part, over the controller: a profile stored for a keyboard survives a restart and
// is applied whenever that keyboard appears, reconnected under a new registry ID included.
TEST_F(KeyboardControllerTest, StoredProfilesApplyWhenTheirKeyboardAppears) {
    const auto plugIn = [&](std::uint64_t registry, std::uint64_t handle) {
        // The repeat values have to exist before the queue runs, because the callback it triggers
        // may change them for the new keyboard.
        repeat_.set(registry, kRepeat, 83'333'333);
        repeat_.set(registry, kDelay, 500'000'000);
        inventory_.set({keyboardService(registry, "TRAVEL-1")});
        manager_.plug(handle, keyboardService(registry, "TRAVEL-1"));
        main_.runUntilIdle();
    };
    const auto unplug = [&](std::uint64_t handle) {
        inventory_.set({});
        manager_.unplug(handle);
        main_.runUntilIdle();
    };
    plugIn(21, 1);
    std::string travel;
    {
        auto& before = controller();
        travel = before.devices().at(0).id;
        UtilityKeyboardProfile fast;
        fast.repeatBoost = true;
        // Stored through the defaults and not in the controller, which is replaced below along
        // with the `before` reference.
        before.saveProfiles({{travel, fast}});
    }
    unplug(1);

    auto& keyboards = controller();  // the app started again
    std::vector<std::string> applied;
    // Takes the place of the fixture's callback, so `published_` is no longer updated in this
    // test.
    keyboards.onDevicesChanged = [&](const std::vector<UtilityKeyboardDevice>& devices) {
        const auto profiles = keyboards.loadProfiles();
        for (const auto& device : devices) {
            const auto profile = profiles.find(device.id);
            // An unset boost compares unequal to true and is skipped just like false.
            if (profile == profiles.end() || profile->second.repeatBoost != true) continue;
            keyboards.setRepeat(device, 4.0 / 3.0, 15);
            applied.push_back(device.id);
        }
    };
    keyboards.startMonitoring();
    EXPECT_TRUE(applied.empty()) << "not connected yet";
    plugIn(33, 2);
    EXPECT_EQ(applied, std::vector<std::string>{travel});
    // A tick is a sixtieth of a second: 4/3 of a tick is 22,222,222 ns and 15 ticks are
    // 250,000,000 ns.
    EXPECT_EQ(repeat_.read(33, kRepeat), 22'222'222);
    EXPECT_EQ(repeat_.read(33, kDelay), 250'000'000);

    // Run before the keyboard goes, while its old values can still be written back and the journal
    // cleared.
    keyboards.restoreProfileOverrides();
    unplug(2);
    // The registry ID changes from 33 to 40 but the serial number does not, so the identity and
    // with it the stored profile stay the same.
    plugIn(40, 3);
    EXPECT_EQ(applied, (std::vector<std::string>{travel, travel})) << "the same keyboard after a reconnection";
    EXPECT_EQ(repeat_.read(40, kRepeat), 22'222'222);
}

// For a profile not yet migrated, the boost is worked out from its own repeat values: speed 1 with
// delay 10 counts as boosted, speed 2 with the same delay does not.
TEST(KeyboardProfileMigration, SharedSettingsMergeOnce) {
    UtilityKeyboardProfile fast;
    fast.repeatSpeed = 1;
    fast.repeatDelay = 10;
    EXPECT_EQ(fast.migratingSharedSettings({}).repeatBoost, true);
    fast.repeatSpeed = 2;
    EXPECT_EQ(fast.migratingSharedSettings({}).repeatBoost, false);

    UtilityKeyboardProfile other;
    other.appLanguage = true;
    other.fastInputSourceIDs = std::set<std::string>{"x"};
    const auto migrated = UtilityKeyboardProfile{}.migratingSharedSettings(other);
    // A switch that neither profile sets becomes a plain false, so after the migration it no
    // longer reads as undecided.
    EXPECT_EQ(migrated.homeEnd, false);
    EXPECT_EQ(migrated.appLanguage, true);
    EXPECT_EQ(migrated.fastInputSourceIDs, other.fastInputSourceIDs);
    EXPECT_EQ(migrated.sharedSettingsVersion, 1);

    // Version 1 marks a profile as migrated. It must come back unchanged, or later runs would
    // overwrite the user's choices for this keyboard with the shared ones.
    UtilityKeyboardProfile current;
    current.sharedSettingsVersion = 1;
    EXPECT_EQ(current.migratingSharedSettings(other).homeEnd, std::nullopt);
    EXPECT_EQ(current.migratingSharedSettings(other).appLanguage, std::nullopt);
}

// Two services with the same serial number form one keyboard, so a repeat change has to reach
// both, and two properties on two services make four journal entries.
class KeyRepeatTest : public KeyboardControllerTest {
protected:
    void SetUp() override {
        inventory_.set({keyboardService(11, "K1"), keyboardService(12, "K1")});
        for (std::uint64_t service : {11, 12}) {
            repeat_.set(service, kRepeat, 83'333'333);
            repeat_.set(service, kDelay, 500'000'000);
        }
    }
    UtilityKeyboardDevice board(UtilityKeyboardDeviceController& keyboards) { return keyboards.devices().at(0); }
    // Reads the journal straight from the defaults, so the tests see what another run would find.
    // The entries run by service and then by property: 0 and 1 are repeat and delay of service 11,
    // 2 and 3 those of service 12.
    std::vector<UtilityKeyboardDeviceController::RestoreEntry> journal() {
        std::vector<UtilityKeyboardDeviceController::RestoreEntry> entries;
        const auto stored = defaults_.value(UtilityKeyboardDeviceController::repeatJournalKey);
        if (!stored) return entries;
        for (const auto& e : stored->at("entries"))
            entries.push_back({e["deviceID"], e["serviceID"], e["key"], e["before"], e["owned"]});
        return entries;
    }
};

TEST_F(KeyRepeatTest, WritesEveryServiceJournaledAndReadsBackInTicks) {
    auto& keyboards = controller();
    const auto device = board(keyboards);
    // 83,333,333 ns are 5 ticks of a sixtieth of a second, and 500,000,000 ns are 30.
    EXPECT_EQ(keyboards.repeatValues(device), (UtilityKeyboardDeviceController::RepeatValues{5, 30}));
    keyboards.setRepeat(device, 4.0 / 3.0, 15);
    for (std::uint64_t service : {11, 12}) {
        EXPECT_EQ(repeat_.read(service, kRepeat), 22'222'222);
        EXPECT_EQ(repeat_.read(service, kDelay), 250'000'000);
    }
    // The 4/3 ticks that were written read back as 1, since the values are reported in whole
    // ticks.
    EXPECT_EQ(keyboards.repeatValues(device), (UtilityKeyboardDeviceController::RepeatValues{1, 15}));
    ASSERT_EQ(journal().size(), 4u);
    EXPECT_EQ(journal()[0].before, 83'333'333);

    // Again: the first `before` stays; changed by someone else in between: replaced.
    repeat_.set(12, kDelay, 333'333'333);
    keyboards.setRepeat(device, 2, 20);
    ASSERT_EQ(journal().size(), 4u);
    EXPECT_EQ(journal()[0].before, 83'333'333);
    // `owned` follows the latest write, here 2 ticks, while `before` keeps the first value. If
    // `before` moved along as well, the restore would bring back the boosted repeat.
    EXPECT_EQ(journal()[0].owned, 33'333'333);
    EXPECT_EQ(journal()[3].before, 333'333'333);

    // Restoring gives back the values found first; the journal goes.
    keyboards.restoreProfileOverrides();
    EXPECT_EQ(repeat_.read(11, kRepeat), 83'333'333);
    EXPECT_EQ(repeat_.read(12, kDelay), 333'333'333);
    EXPECT_FALSE(defaults_.contains(UtilityKeyboardDeviceController::repeatJournalKey));
}

TEST_F(KeyRepeatTest, RefusesBadValuesAndChangedKeyboards) {
    auto& keyboards = controller();
    const auto device = board(keyboards);
    // Values just outside the limits, plus NaN, which slips through a check that only asks whether
    // it is too small or too large.
    for (const auto& [repeat, delay] :
         std::vector<std::pair<double, std::int64_t>>{{0.99, 15}, {120.01, 15}, {std::nan(""), 15}, {2, 9}, {2, 121}})
        EXPECT_EQ(codeOf([&] { keyboards.setRepeat(device, repeat, delay); }), Code::invalidValue) << repeat;
    // The caller's snapshot lists one service while the keyboard has two. A stale snapshot is
    // refused, as writing from it would leave the services unequal.
    auto moved = device;
    moved.serviceIDs = {11};
    EXPECT_EQ(codeOf([&] { keyboards.setRepeat(moved, 2, 20); }), Code::disconnected);
    // Service 12 lacks one of the two properties. This is found before the first write, so service
    // 11 is not changed alone.
    repeat_.remove(12, kDelay);
    EXPECT_EQ(codeOf([&] { keyboards.setRepeat(device, 2, 20); }), Code::unsupported);
    EXPECT_EQ(repeat_.writeCount(), 0);
    repeat_.set(12, kDelay, 1);
    EXPECT_EQ(codeOf([&] { keyboards.repeatValues(device); }), Code::unsupported) << "services disagree";
    // This call destroys the controller behind `keyboards`, so the test must not use that
    // reference from here on. With no boot identifier a later restore could not judge the journal,
    // so the change is refused instead of being made without a way back.
    EXPECT_EQ(codeOf([&] { controller("").setRepeat(device, 2, 20); }), Code::restorationFailed)
        << "no journal can be written without a boot identifier";
    EXPECT_EQ(repeat_.writeCount(), 0);
}

TEST_F(KeyRepeatTest, AFailedWriteRollsBackAndLeavesTheJournalAsItWas) {
    auto& keyboards = controller();
    const auto device = board(keyboards);
    // The journal is written ahead of the values, so after a failed write and a confirmed rollback
    // its new entries have to be taken out again.
    repeat_.setRefuseWrites(true);
    EXPECT_EQ(codeOf([&] { keyboards.setRepeat(device, 2, 20); }), Code::writeFailed);
    EXPECT_EQ(repeat_.read(11, kRepeat), 83'333'333);
    EXPECT_TRUE(journal().empty());
    repeat_.setRefuseWrites(false);

    // A rollback that cannot be confirmed keeps the journal for a later restore.
    repeat_.setWritesLandAs(7, 3);
    EXPECT_EQ(codeOf([&] { keyboards.setRepeat(device, 2, 20); }), Code::restorationFailed);
    EXPECT_FALSE(journal().empty());
}

TEST_F(KeyRepeatTest, ReadBackWithinTheBackendsResolutionCountsAsApplied) {
    platform::SimulatedKeyRepeat coarse(1'000'000);  // milliseconds, as XKB keeps them
    for (std::uint64_t service : {11, 12}) {
        coarse.set(service, kRepeat, 83'000'000);
        coarse.set(service, kDelay, 500'000'000);
    }
    UtilityKeyboardDeviceController keyboards(inventory_, coarse, pressHold_, manager_, defaults_, "boot-1", main_);
    const auto device = keyboards.devices().at(0);
    keyboards.setRepeat(device, 4.0 / 3.0, 15);
    // 22,222,222 ns are cut to 22 whole milliseconds. An exact comparison would take that for a
    // failed write, and later for a change made by someone else.
    EXPECT_EQ(coarse.read(11, kRepeat), 22'000'000);
    keyboards.restoreRepeatOverrides();
    EXPECT_EQ(coarse.read(11, kRepeat), 83'000'000) << "22 ms is what was written: it is put back";
    EXPECT_FALSE(defaults_.contains(UtilityKeyboardDeviceController::repeatJournalKey));
}

TEST_F(KeyRepeatTest, RestoreDropsWhatIsGoneOrChangedAndDiscardsAnEarlierBoot) {
    auto& keyboards = controller();
    const auto device = board(keyboards);
    keyboards.setRepeat(device, 2, 20);
    // No longer the 33,333,333 that was written, so the restore must leave it alone.
    repeat_.set(11, kRepeat, 42);  // the user changed it since
    const int writes = repeat_.writeCount();
    inventory_.set({keyboardService(11, "K1")});  // service 12 gone
    keyboards.restoreRepeatOverrides();
    EXPECT_EQ(repeat_.read(11, kRepeat), 42);
    EXPECT_EQ(repeat_.read(11, kDelay), 500'000'000);
    // Of four entries, one was changed by the user and two belong to the missing service, which
    // leaves the delay of service 11 as the single write.
    EXPECT_EQ(repeat_.writeCount(), writes + 1);
    EXPECT_TRUE(journal().empty());

    // Left over from an earlier system start: discarded unread.
    defaults_.setValue(UtilityKeyboardDeviceController::repeatJournalKey,
                       UtilityKeyboardDeviceController::journalJson("boot-0", {{device.id, 11, kRepeat, 1, 42}}));
    keyboards.restoreRepeatOverrides();
    EXPECT_EQ(repeat_.read(11, kRepeat), 42);
    EXPECT_FALSE(defaults_.contains(UtilityKeyboardDeviceController::repeatJournalKey));

    // A value that cannot be read stays journaled and the restore says so.
    keyboards.setRepeat(keyboards.devices().at(0), 2, 20);
    repeat_.remove(11, kDelay);
    EXPECT_EQ(codeOf([&] { keyboards.restoreProfileOverrides(); }), Code::restorationFailed);
    // The repeat entry was restored and dropped, and the delay entry stays for a later attempt.
    // One unreadable value does not hold up the others.
    EXPECT_EQ(journal().size(), 1u);
}

// An X server keeps one repeat for every keyboard: the boosted keyboard leaving takes nothing
// with it, so the session's own values must still come back.
TEST_F(KeyRepeatTest, ASharedRepeatComesBackWhenTheBoostedKeyboardLeaves) {
    // Shared, with a resolution of one millisecond: values set under service 0 are the ones read
    // for whichever keyboard is asked about.
    platform::SimulatedKeyRepeat server(1'000'000, true);
    server.set(0, kRepeat, 40'000'000);
    server.set(0, kDelay, 660'000'000);
    UtilityKeyboardDeviceController keyboards(inventory_, server, pressHold_, manager_, defaults_, "boot-1", main_);
    keyboards.setRepeat(keyboards.devices().at(0), 4.0 / 3.0, 15);
    ASSERT_EQ(server.read(11, kRepeat), 22'000'000);

    inventory_.set({keyboardService(30, "K2")});  // the boosted keyboard is unplugged
    // With separate values per keyboard the entries of a missing service can be dropped. Here that
    // would leave the boost in force for K2, so the old values are written through what is still
    // connected.
    keyboards.restoreRepeatOverrides();
    EXPECT_EQ(server.read(30, kRepeat), 40'000'000);
    EXPECT_EQ(server.read(30, kDelay), 660'000'000);
    EXPECT_TRUE(journal().empty());
}

TEST_F(KeyRepeatTest, UnreadableRecordsNeverBlockQuitting) {
    auto& keyboards = controller();
    keyboards.restoreProfileOverrides();  // nothing recorded: nothing to do

    defaults_.setValue(UtilityKeyboardDeviceController::repeatJournalKey, "garbage");
    // This record has no `owned` value and a number where a boolean belongs, so there is nothing
    // to compare the current setting with.
    defaults_.setValue(UtilityKeyboardDeviceController::pressHoldJournalKey, nlohmann::json{{"before", 3}});
    keyboards.restoreProfileOverrides();
    EXPECT_FALSE(defaults_.contains(UtilityKeyboardDeviceController::repeatJournalKey));
    EXPECT_FALSE(defaults_.contains(UtilityKeyboardDeviceController::pressHoldJournalKey));
    // Both records are moved aside and not just deleted, so the active keys are free again and the
    // restore can finish without an error.
    EXPECT_EQ(defaults_.value(UtilityKeyboardDeviceController::journalKeptAsideKey)->size(), 2u);

    // Without a boot identifier a journal cannot be judged: it stays, and quitting goes on.
    defaults_.setValue(UtilityKeyboardDeviceController::repeatJournalKey,
                       UtilityKeyboardDeviceController::journalJson("boot-1", {{"x", 11, kRepeat, 1, 2}}));
    // Replaces the controller behind `keyboards`, which is not used again. Keeping the journal
    // costs nothing, as a later run with a boot identifier can still restore or discard it.
    controller("").restoreProfileOverrides();
    EXPECT_TRUE(defaults_.contains(UtilityKeyboardDeviceController::repeatJournalKey));
}

TEST_F(KeyRepeatTest, PressAndHoldIsPutBackOnlyWhileItHoldsOurValue) {
    auto& keyboards = controller();
    const auto record = [&](nlohmann::json json) {
        defaults_.setValue(UtilityKeyboardDeviceController::pressHoldJournalKey, std::move(json));
    };
    // A record without `before` means that the preference did not exist. The restore must remove
    // it, as writing some value would leave a setting the user never made.
    record({{"owned", false}});
    pressHold_.set(false);
    keyboards.restoreProfileOverrides();
    EXPECT_EQ(pressHold_.value(), std::nullopt) << "absent before: the preference is removed";
    EXPECT_FALSE(defaults_.contains(UtilityKeyboardDeviceController::pressHoldJournalKey));

    record({{"before", true}, {"owned", false}});
    // The current state differs from the owned `false`, so the old value is not forced back, and
    // the record is dropped because it has nothing left to restore.
    pressHold_.set(std::nullopt);  // changed by the user: nothing to put back
    keyboards.restoreProfileOverrides();
    EXPECT_EQ(pressHold_.value(), std::nullopt);
    EXPECT_FALSE(defaults_.contains(UtilityKeyboardDeviceController::pressHoldJournalKey));

    record({{"before", true}, {"owned", false}});
    pressHold_.set(false);
    // The value is still ours but cannot be written. The record is kept, which lets the same call
    // succeed once writes are accepted again.
    pressHold_.setRefuseWrites(true);
    EXPECT_EQ(codeOf([&] { keyboards.restoreProfileOverrides(); }), Code::restorationFailed);
    EXPECT_TRUE(defaults_.contains(UtilityKeyboardDeviceController::pressHoldJournalKey));
    pressHold_.setRefuseWrites(false);
    keyboards.restoreProfileOverrides();
    EXPECT_EQ(pressHold_.value(), true);
}

}  // namespace
}  // namespace quillmar::utilities::input
