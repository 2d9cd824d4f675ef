/*
 * Checks how the settings store loads, saves and merges its one JSON file, using real files in a
 * temporary folder and a manual clock. The tests put the file in some state (absent, valid,
 * damaged, replaced by a folder), call the store, then check both the returned result and the
 * bytes or folder entries on disk. No test moves the clock, so stamps are predictable and two
 * saves of the same record can be compared byte for byte. The recurring rule is that a file which
 * cannot be read is reported or kept aside, and its content is not silently lost.
 */
#include "daemon/store/QuillmarUserSettingsStore.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/core/AtomicFile.h"
#include "platform/core/ConsoleLog.h"
#include "tests/support/TempDir.h"

namespace quillmar::store {
namespace {

using fancurve::FanCurveSettings;
using nlohmann::json;
using Status = QuillmarUserSettingsLoadResult::Status;

// Each test gets its own instance of this fixture, so the folder, clock and store start fresh. The
// path contains a space and two folder levels that do not exist yet, so the first save has to
// create them.
class QuillmarUserSettingsStoreTest : public ::testing::Test {
protected:
    std::filesystem::path path() const { return temp_ / "Application Support/Quillmar/user_settings.json"; }
    std::string fileBytes() const { return temp_.read("Application Support/Quillmar/user_settings.json"); }
    void writeFile(const std::string& content) {
        temp_.write("Application Support/Quillmar/user_settings.json", content);
    }

    // Every file now in the settings folder, by name.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path().parent_path()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order. After sorting, "user_settings.json" comes before
        // any longer name that starts with it, which lets tests find a kept-aside copy at index 1.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A record that differs from the defaults in each section, so a section lost or reset by the
    // store shows up in a comparison. It is not yet normalised, and tests compare it with stored
    // data only where normalisation leaves it unchanged.
    static QuillmarUserSettings studioSettings() {
        // The stamp differs from the clock's time on purpose: finding the clock's time after a
        // save proves that the store replaced it.
        QuillmarUserSettings settings = QuillmarUserSettings::defaults("2000-01-01T00:00:00Z");
        settings.fan.mode = "manual curve";
        settings.fan.unified = false;
        settings.fan.leftCurve = FanCurveSettings::defaultPerformance();
        settings.fan.rightCurve = FanCurveSettings::defaultSilent();
        settings.fan.presetName = "Studio Render";
        settings.fan.smartAppPreset = true;
        settings.battery.limitEnabled = true;
        settings.battery.chargeProtectorEnabled = true;
        // Out of range on purpose. Saving brings 99 down to 5, which shows that normalisation ran
        // before the write.
        settings.battery.chargeProtectorDropPercent = 99;
        settings.battery.safetyDrainEnabled = true;
        settings.battery.heatProtectionEnabled = true;
        settings.sleep.systemSleepDisabled = true;
        settings.fleet.devices.push_back({"studio-mbp", "Studio MBP", "https://studio.example/hook", true, "owner"});
        return settings;
    }

    testing::TempDir temp_;
    platform::ManualClock clock_;
    // Must stay below temp_ and clock_. Members are initialised in declaration order, and this
    // initialiser calls path(), which reads temp_, and passes clock_.
    QuillmarUserSettingsStore store_{path(), clock_};
};

// A missing file is a normal state, not an error: the result still carries settings, namely the
// defaults stamped with the clock's time.
TEST_F(QuillmarUserSettingsStoreTest, AFreshMachineReportsMissingWithDefaultsAndWritesNothing) {
    QuillmarUserSettingsLoadResult result = store_.loadResult();
    ASSERT_EQ(result.status(), Status::missing);
    ASSERT_TRUE(result.settings());
    EXPECT_EQ(result.settings()->updatedAt, "2023-11-14T22:13:20Z");

    // The second argument asks for the full settings in the reply. With false they are left out,
    // as the save test checks.
    json reply = store_.response(result, true);
    EXPECT_EQ(reply["path"], path().string());
    EXPECT_EQ(reply["exists"], false);
    EXPECT_EQ(reply["load_status"], "missing");
    EXPECT_EQ(reply["posix_permissions"], "");
    EXPECT_EQ(reply["fleet_device_count"], 0);
    EXPECT_EQ(reply["schema_version"], "quillmar_user_settings.v1");
    EXPECT_EQ(reply["settings"], QuillmarUserSettings::defaults("2023-11-14T22:13:20Z").toDictionary());
    EXPECT_FALSE(reply.contains("load_error"));
    // Loading must not create even the parent folder, so merely asking for the settings leaves a
    // fresh machine untouched.
    EXPECT_FALSE(std::filesystem::exists(path().parent_path()));
}

TEST_F(QuillmarUserSettingsStoreTest, SaveWritesAnOwnerOnlyNormalisedStampedRecord) {
    QuillmarUserSettingsStore::SaveResult saved = store_.save(studioSettings());
    ASSERT_TRUE(saved.ok()) << saved.error->description();
    EXPECT_EQ(saved.settings->battery.chargeProtectorDropPercent, 5) << "the returned record is the one written";
    EXPECT_EQ(saved.settings->updatedAt, "2023-11-14T22:13:20Z");

    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions: read and
    // write for the owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    QuillmarUserSettingsLoadResult loaded = store_.loadResult();
    ASSERT_EQ(loaded.status(), Status::loaded);
    // Comparing whole records shows that loading a normalised record changes nothing further, so
    // what the caller got from the save equals what a later load gives.
    EXPECT_EQ(*loaded.settings(), *saved.settings);
    json reply = store_.response(loaded, false);
    EXPECT_EQ(reply["exists"], true);
    // The reply gives the mode as octal text, "600", not as a number.
    EXPECT_EQ(reply["posix_permissions"], "600");
    EXPECT_EQ(reply["fleet_device_count"], 1);
    EXPECT_FALSE(reply.contains("settings"));
}

TEST_F(QuillmarUserSettingsStoreTest, TheFileIsPrettyPrintedWithSortedKeysAndRoundTripsByteForByte) {
    ASSERT_TRUE(store_.save(studioSettings()).ok());
    const std::string first = fileBytes();

    // Key order as written, at every level.
    std::function<void(const nlohmann::ordered_json&)> expectSorted = [&](const nlohmann::ordered_json& value) {
        if (value.is_object()) {
            std::string previous;
            for (auto it = value.begin(); it != value.end(); ++it) {
                EXPECT_LT(previous, it.key());
                previous = it.key();
                expectSorted(it.value());
            }
        } else if (value.is_array()) {
            for (const auto& element : value) expectSorted(element);
        }
    };
    // ordered_json keeps the members in the order of the text. Plain json sorts its keys while
    // parsing and would hide a wrongly ordered file.
    nlohmann::ordered_json asWritten = nlohmann::ordered_json::parse(first);
    expectSorted(asWritten);
    std::vector<std::string> topLevel;
    for (auto it = asWritten.begin(); it != asWritten.end(); ++it) topLevel.push_back(it.key());
    EXPECT_EQ(topLevel, (std::vector<std::string>{"battery", "fan", "fleet", "schemaVersion", "sleep", "updatedAt"}));

    EXPECT_NE(first.find("\n  \"battery\": {\n"), std::string::npos) << "one member per line";
    std::size_t limit = first.find("\"targetLimit\": 80");
    ASSERT_NE(limit, std::string::npos);
    // The searched text is 17 characters long: 13 for the quoted name, 2 for the colon and space,
    // 2 for "80". Index limit + 17 is therefore the character right after the number, where "80.0"
    // would have its point.
    EXPECT_NE(first[limit + 17], '.') << "integers stay integers";
    // The counterpart for floating-point members: a whole value keeps its ".0", so its type
    // survives the round trip.
    EXPECT_NE(first.find("\"maxBatteryTemp\": 35.0"), std::string::npos);
    EXPECT_EQ(first.find("safetyDrainTargetPercent"), std::string::npos) << "an absent target is left out";
    EXPECT_EQ(first.find("null"), std::string::npos);

    // Load and save again at the same moment: not one byte changes.
    auto loaded = store_.load();
    ASSERT_TRUE(loaded);
    // Equal bytes need two things: the unmoved clock gives the same stamp, and normalising an
    // already normalised record is a no-op.
    ASSERT_TRUE(store_.save(*loaded).ok());
    EXPECT_EQ(fileBytes(), first);
}

TEST_F(QuillmarUserSettingsStoreTest, AFileThatCannotBeTrustedIsReportedWithoutSettings) {
    struct Case {
        const char* name;
        std::function<void()> damage;
        Status expected;
    };
    // The second case is valid JSON with the accepted version string but no sections, so parsing
    // succeeds and decoding fails. In the third, something exists at the path but cannot be read
    // as a file, which gives a different status from bad content.
    const Case cases[] = {
        {"not JSON", [&] { writeFile("{not-json"); }, Status::decodeFailed},
        {"wrong schema", [&] { writeFile(R"({"schemaVersion":"quillmar_user_settings.v1"})"); }, Status::decodeFailed},
        {"a folder", [&] { std::filesystem::create_directories(path()); }, Status::readFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous case left, be it a file or a folder, so each case starts
        // with nothing at the path.
        std::filesystem::remove_all(path());
        c.damage();
        QuillmarUserSettingsLoadResult result = store_.loadResult();
        EXPECT_EQ(result.status(), c.expected);
        EXPECT_FALSE(result.settings());
        EXPECT_FALSE(store_.load());

        json reply = store_.response(result, true);
        // Existence is reported apart from readability, so a client can tell a damaged file from a
        // fresh machine.
        EXPECT_EQ(reply["exists"], true);
        EXPECT_EQ(reply["load_status"], c.expected == Status::readFailed ? "read_failed" : "decode_failed");
        EXPECT_FALSE(reply["load_error"].get<std::string>().empty());
        // Though the full settings were asked for, these members are absent, not null or filled
        // with defaults, so a client cannot mistake defaults for the stored values.
        for (const char* key : {"settings", "schema_version", "updated_at", "fleet_device_count"}) {
            EXPECT_FALSE(reply.contains(key)) << key;
        }
    }
}

TEST_F(QuillmarUserSettingsStoreTest, SavingTheFleetNeverOverwritesAnUntrustedFile) {
    writeFile("{not-json");
    // A fleet save has to keep the other sections of the stored record. If those cannot be read
    // there is nothing to merge into, so it refuses, even for an empty list, and makes no
    // kept-aside copy.
    QuillmarUserSettingsStore::SaveResult result = store_.saveFleetDevices({});
    EXPECT_FALSE(result.ok());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, QuillmarUserSettingsError::Kind::sourceIntegrityFailed);
    EXPECT_EQ(fileBytes(), "{not-json");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"user_settings.json"});
}

// Unlike a fleet save, a plain save brings a complete record and needs nothing from the old file.
// It may go ahead, provided the old bytes survive under another name.
TEST_F(QuillmarUserSettingsStoreTest, APlainSaveKeepsAnUntrustedFileAsideInsteadOfLosingIt) {
    writeFile("{not-json");
    platform::CapturedLog log;
    // The third argument is the write function, passed empty here; the save still has to work. The
    // log is captured to check that the user is told where the old file went.
    QuillmarUserSettingsStore store(path(), clock_, {}, log.log());
    ASSERT_TRUE(store.save(studioSettings()).ok());
    EXPECT_EQ(store.loadResult().status(), Status::loaded);
    EXPECT_TRUE(log.contains("kept unreadable settings file as "));

    std::vector<std::string> entries = folderEntries();
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_TRUE(entries[1].starts_with("user_settings.json.corrupt-")) << entries[1];
    EXPECT_EQ(temp_.read("Application Support/Quillmar/" + entries[1]), "{not-json");
}

TEST_F(QuillmarUserSettingsStoreTest, AWriteInterruptedBeforeTheRenameLeavesTheOldFile) {
    ASSERT_TRUE(store_.save(studioSettings()).ok());
    const std::string before = fileBytes();

    // The new content reaches a staged file, then the process "dies" before the rename.
    bool staged = false;
    // The replacement write function stages the data as a real write would, then returns a failure
    // without committing. The writer is local, so it is destroyed on return, and by then the
    // staged file must be gone.
    QuillmarUserSettingsStore interrupted(path(), clock_,
                                          [&](const std::filesystem::path& target, std::string_view data) {
                                              platform::FileWriteOptions options;
                                              options.mode = 0600;
                                              platform::AtomicFileWriter writer(target, options);
                                              staged = writer.stage(data).ok();
                                              return platform::FileResult{"interrupted before rename", EINTR};
                                          });
    QuillmarUserSettings changed = studioSettings();
    changed.fan.presetName = "Changed";
    QuillmarUserSettingsStore::SaveResult result = interrupted.save(changed);

    // Without this check the test could pass with no staged file ever made, and the folder check
    // below would prove nothing.
    EXPECT_TRUE(staged);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, QuillmarUserSettingsError::Kind::persistenceFailed);
    // The write function's own message must reach the caller through the store's error.
    EXPECT_NE(result.error->description().find("interrupted before rename"), std::string::npos);
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(store_.load()->fan.presetName, "Studio Render");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"user_settings.json"}) << "no staged file left behind";
}

TEST_F(QuillmarUserSettingsStoreTest, AnUpdateMergesIntoWhatItReadAndKeepsTheFleet) {
    // Nothing stored: the merge starts from the defaults.
    std::vector<Status> seen;
    const auto limitTo = [&](std::int64_t limit) {
        // The returned lambda outlives the call to limitTo, so limit is captured by value; a
        // reference to the parameter would dangle. seen belongs to the test and can be captured by
        // reference.
        return [&seen, limit](const QuillmarUserSettingsLoadResult& stored) {
            seen.push_back(stored.status());
            QuillmarUserSettings record = stored.settings().value_or(QuillmarUserSettings::defaults(""));
            record.battery.targetLimit = limit;
            // Dropping the devices makes the merge misbehave on purpose: the stored fleet can only
            // survive if the store puts it back afterwards.
            record.fleet.devices.clear();
            return record;
        };
    };
    ASSERT_TRUE(store_.update(limitTo(70)).ok());
    EXPECT_EQ(store_.load()->battery.targetLimit, 70);

    // A stored record: the merge sees it, and the stored fleet stays whatever the merge makes of it.
    ASSERT_TRUE(store_.save(studioSettings()).ok());
    const QuillmarUserSettingsStore::SaveResult merged = store_.update(limitTo(90));
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(merged.settings->fan.presetName, "Studio Render");
    EXPECT_EQ(store_.load()->battery.targetLimit, 90);
    EXPECT_EQ(store_.load()->fleet, studioSettings().fleet);

    // An unreadable file is kept aside and the merge is told it could not be read.
    writeFile("{not-json");
    ASSERT_TRUE(store_.update(limitTo(60)).ok());
    EXPECT_EQ(store_.load()->battery.targetLimit, 60);
    const auto entries = folderEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[1].starts_with("user_settings.json.corrupt-")) << entries[1];
    // Three updates gave exactly three entries, so the merge ran once per update, each time with
    // the status of the file as it stood before the write.
    EXPECT_EQ(seen, (std::vector<Status>{Status::missing, Status::loaded, Status::decodeFailed}));
}

TEST_F(QuillmarUserSettingsStoreTest, SaveFleetDevicesReplacesOnlyTheFleet) {
    // No file: the defaults record with the given devices, normalised.
    QuillmarUserSettingsStore::SaveResult fresh = store_.saveFleetDevices({{"", " ", "10.0.0.2", true, std::nullopt}});
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh.settings->fan, QuillmarUserSettings::defaults("").fan);
    ASSERT_EQ(fresh.settings->fleet.devices.size(), 1u);
    EXPECT_TRUE(shared::Uuid::parse(fresh.settings->fleet.devices[0].id));
    EXPECT_EQ(fresh.settings->fleet.devices[0].displayName, "Quillmar device");
    EXPECT_EQ(store_.load()->fleet.devices[0].id, fresh.settings->fleet.devices[0].id) << "fixed once saved";

    // A stored record keeps its other sections.
    ASSERT_TRUE(store_.save(studioSettings()).ok());
    // The list given replaces the stored one and is not added to it, so an empty list removes all
    // devices.
    QuillmarUserSettingsStore::SaveResult updated = store_.saveFleetDevices({});
    ASSERT_TRUE(updated.ok());
    EXPECT_TRUE(updated.settings->fleet.devices.empty());
    EXPECT_EQ(updated.settings->fan.presetName, "Studio Render");
    EXPECT_EQ(store_.load()->battery.chargeProtectorEnabled, true);
}

TEST_F(QuillmarUserSettingsStoreTest, ARecordWithANonFiniteNumberIsRefusedNotWrittenAsNull) {
    ASSERT_TRUE(store_.save(studioSettings()).ok());
    const std::string before = fileBytes();
    QuillmarUserSettings broken = studioSettings();
    // JSON has no infinity, and the JSON library writes non-finite numbers as null. The store has
    // to catch this before writing, or the old good file would be replaced by one that lost the
    // value.
    broken.fan.leftCurve.points[1].temperature = std::numeric_limits<double>::infinity();
    QuillmarUserSettingsStore::SaveResult result = store_.save(broken);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, QuillmarUserSettingsError::Kind::persistenceFailed);
    EXPECT_EQ(fileBytes(), before);
}

}  // namespace
}  // namespace quillmar::store
