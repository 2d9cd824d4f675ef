/*
 * Runs the fan page model's preset actions (save, update, delete, apply and reload) and then
 * compares the stored file, the page's own list with its selection, and the status line. Storing
 * is queued work, so settle() comes before the file or the list is read. An applied curve waits in
 * the fake sender until accept() answers it, which is why each apply is followed by accept() and
 * then settle(). Expected messages without a placeholder appear as their bare key, those with one
 * as short English text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Quillmar/FanCurve/FanFeatureCatalogue.h"
#include "Quillmar/FanCurve/FanPageModel.h"
#include "tests/Quillmar/FanCurve/FanPageModelFixture.h"

namespace quillmar::testing {
namespace {

using fancurve::FanCurveSettings;
using fanpage::FanColorToken;
using fanpage::FanPageStatus;
using Catalogue = fanpage::FanFeatureCatalogue;

class FanPagePresets : public FanPageModelFixture {
protected:
    // Types the name and presses Save, and waits for the file to be written.
    void saveAs(const std::string& name) {
        // The name goes in first, because the save takes no argument and reads it from the model.
        model->setCustomPresetName(name);
        model->saveDraftPresetFromTop();
        settle();
    }
    // Returns a copy, so a test can keep a preset's old id after the list has changed. A missing
    // name fails the test but does not stop it: the caller goes on with default settings.
    FanCurveSettings listed(const std::string& name) const {
        for (const auto& preset : model->customPresets())
            if (preset.name == name) return preset;
        ADD_FAILURE() << name << " is not listed";
        return {};
    }
};

TEST_F(FanPagePresets, SavesTheDraftUnderTheTrimmedNameWithoutTouchingTheFans) {
    saveAs("  Night \n");
    EXPECT_EQ(storedCustomNames(), (std::vector<std::string>{"Night"}));
    EXPECT_EQ(namesOf(model->customPresets()), (std::vector<std::string>{"Night"}));
    EXPECT_EQ(model->selectedCustomPresetID(), listed("Night").id);
    EXPECT_EQ(model->selectedPreset(), Catalogue::kCustomPreset);
    // Only the shapes are compared, so the name "x" given to the draft curve plays no part.
    EXPECT_EQ(shapeOf(listed("Night").points), shapeOf(model->makeDraftCurve("x").points));
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"Saved Night", FanColorToken::green}));
    // Saving stores the draft and must not send it to the daemon.
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_FALSE(model->isUpdatingPresets());
}

TEST_F(FanPagePresets, RefusesAFourthPresetInsteadOfDroppingTheOldest) {
    saveAs("One");
    saveAs("Two");
    saveAs("Three");
    saveAs("Four");
    // The limit is three: "Four" is refused and the earlier three stay in the order they were
    // saved.
    EXPECT_EQ(storedCustomNames(), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"At most 3 presets", FanColorToken::orange}));
}

TEST_F(FanPagePresets, RefusesNamesThatAreTakenOrBuiltIn) {
    saveAs("Night");
    saveAs("Night");
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"fan.preset.duplicate", FanColorToken::orange}));

    // Another copy of the app stored "Dawn" meanwhile: the file, not the page's list, decides.
    storePresets({listed("Night"), presetNamed("Dawn")});
    // The page still lists only "Night", so a check against that list would let "Dawn" through.
    saveAs("Dawn");
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"fan.preset.duplicate", FanColorToken::orange}));
    EXPECT_EQ(storedCustomNames(), (std::vector<std::string>{"Night", "Dawn"}));

    // Both spellings are reserved: the form used as a preset name towards the daemon, and the
    // title a user sees.
    for (const char* builtIn : {"curve_balance", "Silent"}) {
        saveAs(builtIn);
        EXPECT_EQ(model->applyStatus(), (FanPageStatus{std::string(builtIn) + " is built in", FanColorToken::orange}));
    }
    EXPECT_EQ(storedCustomNames(), (std::vector<std::string>{"Night", "Dawn"}));

    // Blanks trim to an empty name, which is reported as missing, in red, and not as a duplicate.
    saveAs("   ");
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"fan.preset.name_required", FanColorToken::red}));
}

TEST_F(FanPagePresets, UpdateRenamesAndReshapesTheSelectedPreset) {
    saveAs("One");
    saveAs("Two");
    // Kept from before the update, since "One" is no longer listed afterwards and its id is needed
    // for the comparison.
    const auto one = listed("One");
    // Saving "Two" left that one selected. Applying "One" moves the selection, which decides what
    // the update works on, as the new name "One bis" matches no preset.
    model->applyCustomPreset(one);
    sender.accept();
    settle();

    model->dragHandle(fanpage::CurveHandle::high, 90, 95);
    model->setCustomPresetName("One bis");
    model->updateSelectedCustomPresetFromTop();
    settle();
    // An update takes the old entry out and appends the new one, so {"One", "Two"} becomes {"Two",
    // "One bis"}. The entry also gets a new id, and the selection has to follow it.
    EXPECT_EQ(storedCustomNames(), (std::vector<std::string>{"Two", "One bis"}));
    const auto updated = listed("One bis");
    EXPECT_NE(updated.id, one.id);
    EXPECT_EQ(model->selectedCustomPresetID(), updated.id);
    // The high handle is the fourth of the curve's five points, hence index 3.
    EXPECT_EQ(updated.points[3].temperature, 90);
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"Updated One bis", FanColorToken::green}));
}

TEST_F(FanPagePresets, UpdateNeverReplacesAnotherPresetOfTheNewName) {
    saveAs("One");
    saveAs("Two");
    model->setCustomPresetName("Two");
    model->applyCustomPreset(listed("One"));
    sender.accept();
    settle();
    // Typed again after the apply, so the test does not depend on what applying does to the name
    // field.
    model->setCustomPresetName("Two");
    // The selection says "One" and the field says "Two". Going ahead would leave two presets of
    // one name or lose one, so the update is refused.
    model->updateSelectedCustomPresetFromTop();
    settle();
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"fan.preset.duplicate", FanColorToken::orange}));
    EXPECT_EQ(storedCustomNames(), (std::vector<std::string>{"One", "Two"}));
}

TEST_F(FanPagePresets, UpdateAndDeleteNeedAPresetToWorkOn) {
    saveAs("One");
    // Saving selected "One", yet an empty name is enough to refuse the update. The answer is there
    // at once, without settle().
    model->setCustomPresetName("");
    model->updateSelectedCustomPresetFromTop();
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"fan.preset.select_to_update", FanColorToken::red}));

    model->applyPreset(Catalogue::kBalanced);  // no custom preset selected
    sender.accept();
    settle();
    // With nothing selected the typed name is looked up instead, and this one matches no preset.
    model->setCustomPresetName("Unknown");
    model->updateSelectedCustomPresetFromTop();
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"fan.preset.select_to_update_2", FanColorToken::orange}));
    model->deleteSelectedCustomPresetFromTop();
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"fan.preset.select_to_delete", FanColorToken::orange}));
    // Lets any queued write reach the file, so that a wrong one would show in the next check.
    settle();
    EXPECT_EQ(storedCustomNames(), (std::vector<std::string>{"One"}));
}

TEST_F(FanPagePresets, DeletingTheActivePresetKeepsItsCurveRunning) {
    saveAs("One");
    saveAs("Two");
    model->applyCustomPreset(listed("One"));
    sender.accept();
    settle();
    // Copied before the deletion, to compare with what runs after it.
    const auto running = fan.currentCurve.value();

    model->deleteSelectedCustomPresetFromTop();
    settle();
    EXPECT_EQ(storedCustomNames(), (std::vector<std::string>{"Two"}));
    EXPECT_FALSE(model->selectedCustomPresetID());
    EXPECT_EQ(model->selectedPreset(), Catalogue::kCustomPreset);  // not shown as balanced
    EXPECT_EQ(fan.currentCurve.value(), running);
    // The one curve sent is from applying "One"; the deletion sends nothing.
    EXPECT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"Deleted One", FanColorToken::grey}));

    model->setCustomPresetName(" Two ");  // nothing selected: the typed name decides
    model->deleteSelectedCustomPresetFromTop();
    settle();
    EXPECT_TRUE(storedCustomNames().empty());
}

TEST_F(FanPagePresets, AFailedWriteShowsAsFailed) {
    // No folder can be made where a plain file has the name, so the write fails whatever the
    // user's permissions are.
    dir.write("Quillmar", "a file stands where the presets folder goes");
    saveAs("Night");
    EXPECT_EQ(model->applyStatus(), (FanPageStatus{"fan.preset.save_failed", FanColorToken::red}));
    // The preset joins the list and is selected only once it is stored, so the page never shows
    // one that would be gone after a restart.
    EXPECT_TRUE(model->customPresets().empty());
    EXPECT_FALSE(model->selectedCustomPresetID());
    EXPECT_TRUE(console.contains("FanPresetStore: save failed: "));
}

TEST_F(FanPagePresets, ACorruptPresetsFileIsKeptAsideAndReported) {
    // The array and the object are left open, so the text does not parse as JSON.
    dir.write("Quillmar/presets.json", "[{\"name\": \"Night\"");
    model->reloadCustomPresets();
    settle();
    EXPECT_TRUE(model->customPresets().empty());
    EXPECT_EQ(model->applyStatus().color, FanColorToken::red);
    // An assertion, because the next line cuts this prefix off. The file name's ending is not
    // fixed here, so the name is taken from the message itself.
    ASSERT_TRUE(model->applyStatus().text.starts_with("Kept aside as presets.json.corrupted."));
    const std::string kept = model->applyStatus().text.substr(std::string("Kept aside as ").size());
    // The kept copy holds the same text as the broken file, so the user can still recover presets
    // from it.
    EXPECT_EQ(dir.read("Quillmar/" + kept), "[{\"name\": \"Night\"");
}

}  // namespace
}  // namespace quillmar::testing
