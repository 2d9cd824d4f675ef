/*
 * These tests start workbench actions on the model and play the user by answering a fake place
 * picker by hand. Performing a feature asks the picker or queues a lookup, and the fixture's
 * queues hold that work until a test drains them, so the pending state can be checked before the
 * outcome. The outcome is then read back from the feature's status, its busy and error marks, the
 * journal lines and the calls noted by the fake file manager.
 */
#include <gtest/gtest.h>

#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench::testing {
namespace {

using F = UtilityBackendFeatureID;
using Places = WorkbenchPlacePicker::Places;

class WorkbenchActions : public WorkbenchModelFixture {
protected:
    // Fills in the id alone and leaves the other members at their defaults, so the id has to be
    // enough for the model to choose the action.
    void perform(F id) {
        UtilityWorkbenchFeature feature{};
        feature.id = id;
        model->perform(feature);
    }
    void settle() {
        // The read queue goes first, so results it hands to the main queue are delivered in the
        // same call. Work that the main queue sends back to the read queue would need another
        // call.
        readQueue.runUntilIdle();
        mainQueue.runUntilIdle();
    }
    // "feature action result" of every journal line.
    std::vector<std::string> lines() {
        std::vector<std::string> list;
        for (const auto& event : journal()) list.push_back(event.feature + " " + event.action + " " + event.result);
        return list;
    }
};

TEST_F(WorkbenchActions, ANewFileIsCreatedInTheChosenFolderAndOnlyTheNewestRequestShows) {
    makeModel();
    // Both requests are open before either is answered, which is what makes the first one
    // outdated.
    perform(F::finderNewFile);
    perform(F::finderNewFile);
    ASSERT_EQ(picker.asked, (std::vector<Places>{Places::folders, Places::folders}));
    picker.answer(std::filesystem::path("/home/me/first"));
    picker.answer(std::filesystem::path("/home/me/second"));
    EXPECT_TRUE(model->isBusy(F::finderNewFile));
    EXPECT_EQ(status(F::finderNewFile), en("utility.ui.2467f62f41"));
    settle();
    EXPECT_EQ(finderActions.calls, (std::vector<std::string>{"create untitled.txt", "create untitled.txt"}));
    EXPECT_FALSE(model->isBusy(F::finderNewFile));
    EXPECT_EQ(model->conveniences().lastCreatedFile().value(), std::filesystem::path("/home/me/second/untitled.txt"));
    EXPECT_EQ(status(F::finderNewFile), "untitled.txt");
    const auto journalled = lines();
    // Both creations reach the file manager, yet the journal gets one line, not two, and the
    // status and last file belong to /home/me/second.
    EXPECT_EQ(std::count(journalled.begin(), journalled.end(), "finder-new-file create verified"), 1);

    finderActions.fail = true;
    perform(F::finderNewFile);
    picker.answer(std::filesystem::path("/home/me"));
    settle();
    EXPECT_EQ(status(F::finderNewFile), "The new file could not be created.");
    EXPECT_TRUE(model->statusErrors().value().contains(F::finderNewFile));
    // A failure is journalled under the action "operation", not "create", so counting "create
    // verified" lines leaves failures out.
    EXPECT_EQ(lines().back(), "finder-new-file operation failed");
}

TEST_F(WorkbenchActions, ACancelledPickerChangesNothing) {
    makeModel();
    // The whole status map is kept, so a cancel that touched the status of another feature would
    // show as well.
    const auto before = model->status().value();
    for (const auto id : {F::finderNewFile, F::finderCopyPath, F::finderOpenTerminal}) {
        perform(id);
        picker.answer(std::nullopt);
    }
    settle();
    EXPECT_TRUE(finderActions.calls.empty());
    EXPECT_EQ(model->status().value(), before);
    EXPECT_TRUE(model->busyFeatureIDs().value().empty());
}

TEST_F(WorkbenchActions, CopyPathAndTerminalReachTheFileManagerAndTheJournal) {
    makeModel();
    perform(F::finderCopyPath);
    EXPECT_EQ(picker.asked.back(), Places::filesAndFolders);
    picker.answer(std::filesystem::path("/home/me/a b.txt"));
    EXPECT_EQ(finderActions.calls.back(), "copy /home/me/a b.txt") << "the copy is done at once";
    EXPECT_EQ(status(F::finderCopyPath), en("utility.ui.e79bb997e7"));

    perform(F::finderOpenTerminal);
    picker.answer(std::filesystem::path("/home/me/project"));
    // The one call counted here is the earlier copy; the terminal call joins it after the queues
    // have run.
    EXPECT_EQ(finderActions.calls.size(), 1u) << "the terminal starts off the main queue";
    settle();
    EXPECT_EQ(finderActions.calls.back(), "terminal /home/me/project");
    EXPECT_EQ(status(F::finderOpenTerminal), en("utility.ui.867fc52514"));

    finderActions.fail = true;
    perform(F::finderOpenTerminal);
    picker.answer(std::filesystem::path("/home/me/project"));
    settle();
    EXPECT_EQ(status(F::finderOpenTerminal), "No terminal");
    const auto journalled = lines();
    EXPECT_EQ(journalled,
              (std::vector<std::string>{"finder-copy-path copy verified", "finder-open-terminal open verified",
                                        "finder-open-terminal operation failed"}));
}

TEST_F(WorkbenchActions, TheListRefreshesCountWhatTheyFind) {
    mounts.setVolumes({{.mountPoint = "/mnt/a", .fileSystemType = "cifs", .source = "//nas/a", .port = std::nullopt},
                       {.mountPoint = "/mnt/b", .fileSystemType = "smb3", .source = "//nas/b", .port = std::nullopt},
                       {.mountPoint = "/mnt/c", .fileSystemType = "cifs", .source = "//nas/c", .port = std::nullopt}});
    makeModel();
    perform(F::networkNAS);
    EXPECT_EQ(status(F::networkNAS), en("utility.ui.7b0baacb59"));
    settle();
    EXPECT_EQ(model->network().nasVolumes().value().size(), 3u);
    EXPECT_EQ(status(F::networkNAS), "3 shares");

    // With no volumes left the status is a text looked up by key, not a count such as "0 shares".
    mounts.setVolumes({});
    perform(F::networkNAS);
    settle();
    EXPECT_TRUE(model->network().nasVolumes().value().empty());
    EXPECT_EQ(status(F::networkNAS), en("utility.ui.0bb1be667a"));

    perform(F::storageSafeEject);
    EXPECT_EQ(status(F::storageSafeEject), en("utility.ui.68b5ca833b"));
    settle();
    EXPECT_EQ(status(F::storageSafeEject), en("utility.ui.f6a906c722"));
    // Two shares refreshes give two lines: finding nothing is still a verified inspection.
    EXPECT_EQ(lines(), (std::vector<std::string>{"network-nas inspect verified", "network-nas inspect verified",
                                                 "storage-safe-eject inspect verified"}));

    // A switch-type feature has no action.
    perform(F::mouseSmooth);
    settle();
    // Passes when the feature has no status or has this one text. The contains check comes first
    // because at() throws on a missing key.
    EXPECT_FALSE(model->status().value().contains(F::mouseSmooth) &&
                 model->status().value().at(F::mouseSmooth) != en("utility.ui.6609ccb10f"));
}

}  // namespace
}  // namespace quillmar::workbench::testing
