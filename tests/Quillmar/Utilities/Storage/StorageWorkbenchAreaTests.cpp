// The workbench's storage actions: the volume list, which processes use the volumes, and
// eject-all with its status, error mark and journal line, over the in-memory volumes.
#include <sys/sysmacros.h>

#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench::testing {
namespace {

using utilities::storage::UtilityEjectResult;
using utilities::storage::UtilityExternalVolume;
using Feature = UtilityBackendFeatureID;

// Runs the model's storage actions with two mounted disks, Alpha and Beta. Both are mounted before
// the model is made, yet its volume list stays empty until an action fills it.
class WorkbenchStorageTest : public WorkbenchModelFixture {
protected:
    void SetUp() override {
        mountDisk(1, "Alpha");
        mountDisk(2, "Beta");
        makeModel();
    }

    // The work queued on the read queue, then its answer on the main queue.
    void settle() {
        // An action can need several trips between the queues: an eject, for instance, is followed
        // by a new listing. One pass covers a single trip, and further passes over idle queues do
        // no harm.
        for (int i = 0; i < 4; ++i) {
            readQueue.runUntilIdle();
            mainQueue.runUntilIdle();
        }
    }

    // at() throws when the feature has no status yet, so a status that was never set fails the
    // test instead of reading as empty text.
    const std::string& status(Feature id) { return model->status().value().at(id); }
    bool marked(Feature id) { return model->statusErrors().value().contains(id); }

    // vim holds `paths` on Beta; nothing is held elsewhere.
    void betaHolds(const std::vector<std::string>& paths) {
        std::vector<platform::VolumeUse> uses;
        for (const auto& path : paths) uses.push_back({41, "vim", path});
        // Device 8:2 is Beta's. Each call replaces the earlier uses, so an empty list means
        // "checked, and nobody holds it", which differs from nullopt, where no check is possible.
        volumes.setUses(::makedev(8, 2), uses);
    }
};

TEST_F(WorkbenchStorageTest, RefreshListsTheVolumesOffTheMainQueue) {
    model->storage().refreshStorage();
    EXPECT_TRUE(model->storage().externalVolumes().value().empty()) << "nothing before the read queue ran";
    settle();
    const std::vector<UtilityExternalVolume> expected = {{"Alpha-ID", "Alpha", "/media/Alpha"},
                                                         {"Beta-ID", "Beta", "/media/Beta"}};
    EXPECT_EQ(model->storage().externalVolumes().value(), expected);
}

TEST_F(WorkbenchStorageTest, InspectCountsTheUsesAndJournalsThem) {
    betaHolds({"/media/Beta/a.txt", "/media/Beta/b.txt"});
    model->storage().inspectVolumeUses();
    // This status is set by the call itself, before either queue has run; the count replaces it
    // once the answer is in.
    EXPECT_EQ(status(Feature::storageExplainer), en("utility.ui.fec12a689c"));
    settle();
    // The inspection fills the volume list too, without a refresh beforehand.
    EXPECT_EQ(model->storage().externalVolumes().value().size(), 2u);
    // Only volumes in use get an entry, so Alpha is absent. Beta's single entry holds both paths,
    // and the status counts those two uses, not the one volume.
    ASSERT_EQ(model->storage().volumeUses().value().size(), 1u);
    EXPECT_EQ(model->storage().volumeUses().value().at("Beta-ID").size(), 2u);
    EXPECT_EQ(status(Feature::storageExplainer), "2 in use");
    EXPECT_FALSE(marked(Feature::storageExplainer));

    betaHolds({});
    model->storage().inspectVolumeUses();
    settle();
    EXPECT_TRUE(model->storage().volumeUses().value().empty());
    EXPECT_EQ(status(Feature::storageExplainer), en("utility.ui.c94dfa6cea"));

    const auto events = journal();
    // Each completed inspection leaves one event, oldest first, and finding nothing is journalled
    // as well, with a count of 0.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].feature, "storage-explainer");
    EXPECT_EQ(events[0].action, "inspect");
    EXPECT_EQ(events[0].result, "verified");
    EXPECT_EQ(events[0].details, (std::map<std::string, std::string>{{"count", "2"}, {"operation_generation", "0"}}));
    EXPECT_EQ(events[1].details.at("count"), "0");
}

TEST_F(WorkbenchStorageTest, AnInspectionThatCannotCheckMarksTheFeatureAndJournalsNothing) {
    // The first inspection succeeds so that there is an earlier answer to clear, and it accounts
    // for the single journal event expected at the end.
    betaHolds({"/media/Beta/a.txt"});
    model->storage().inspectVolumeUses();
    settle();
    volumes.setUses(::makedev(8, 2), std::nullopt);  // the processes cannot be listed
    model->storage().inspectVolumeUses();
    settle();
    EXPECT_TRUE(model->storage().volumeUses().value().empty()) << "an old answer is not kept";
    EXPECT_EQ(status(Feature::storageExplainer), en("utility.ui.298859a046"));
    EXPECT_TRUE(marked(Feature::storageExplainer));
    EXPECT_EQ(journal().size(), 1u);
}

TEST_F(WorkbenchStorageTest, EjectAllReportsEachOutcomeAndListsAgain) {
    // Eject-all works on the volumes already listed, so without this refresh it would have nothing
    // to eject.
    model->storage().refreshStorage();
    settle();
    betaHolds({"/media/Beta/a.txt"});
    model->ejectAllVolumes();
    settle();
    ASSERT_EQ(model->storage().ejectResults().value().size(), 2u);
    EXPECT_EQ(model->storage().ejectResults().value()[0].message, "Volume is in use.");
    // Only Beta is held, but both volumes count as failed and neither is ejected: one volume in
    // use stops the whole run.
    EXPECT_EQ(status(Feature::storageSafeEject), "2 failed");
    EXPECT_TRUE(marked(Feature::storageSafeEject));
    EXPECT_TRUE(volumes.ejected().empty());

    betaHolds({});
    // Now the check for uses passes and the eject itself is refused for Beta. Alpha still goes
    // through, and the refusal text becomes Beta's message.
    volumes.refuseEject(::makedev(8, 2), "busy");
    model->ejectAllVolumes();
    settle();
    EXPECT_EQ(model->storage().ejectResults().value(),
              (std::vector<UtilityEjectResult>{{{"Alpha-ID", "Alpha", "/media/Alpha"}, true, std::nullopt},
                                               {{"Beta-ID", "Beta", "/media/Beta"}, false, "busy"}}));
    // With one success and one failure the status names only the failure, while the journal calls
    // the run "partial" and counts both.
    EXPECT_EQ(status(Feature::storageSafeEject), "1 failed");
    EXPECT_EQ(model->storage().externalVolumes().value().size(), 1u) << "listed again after the eject";

    const auto events = journal();
    // One event for each eject run, including the one that ejected nothing; the refresh at the
    // start adds none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].feature, "storage-safe-eject");
    EXPECT_EQ(events[1].action, "eject");
    EXPECT_EQ(events[1].result, "partial");
    EXPECT_EQ(events[1].details, (std::map<std::string, std::string>{
                                     {"successes", "1"}, {"failures", "1"}, {"operation_generation", "0"}}));
}

TEST_F(WorkbenchStorageTest, EjectingNothingIsAVerifiedEmptyRun) {
    volumes.setUses(::makedev(8, 2), std::nullopt);  // no volume is checked, so this cannot matter
    model->ejectAllVolumes();                        // the list is still empty: nothing was listed
    settle();
    EXPECT_TRUE(model->storage().ejectResults().value().empty());
    EXPECT_EQ(status(Feature::storageSafeEject), "0 ejected");
    // An empty run is not an error: no mark is set and the journal says "verified", as for a run
    // without failures.
    EXPECT_FALSE(marked(Feature::storageSafeEject));
    const auto events = journal();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].result, "verified");
    // Both disks are mounted, so this shows that eject-all does not go looking for volumes by
    // itself.
    EXPECT_TRUE(volumes.ejected().empty());
}

TEST_F(WorkbenchStorageTest, AnAnswerForAModelThatIsGoneIsDropped) {
    model->storage().inspectVolumeUses();
    // Only the read queue runs, so the finished answer is left waiting on the main queue when the
    // model is destroyed. Delivering it afterwards must neither touch the dead model nor write to
    // the journal.
    readQueue.runUntilIdle();
    model.reset();
    mainQueue.runUntilIdle();
    EXPECT_TRUE(journal().empty()) << "the answer reached no model, so nothing was journalled";
}

}  // namespace
}  // namespace quillmar::workbench::testing
