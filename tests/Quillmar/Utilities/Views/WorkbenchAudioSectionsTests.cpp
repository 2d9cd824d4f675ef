// The audio devices' section of the detail sheet and the audio category's panels drawn
// offscreen over the real model, the real audio devices area on the simulated sound server
// (or the model tests' scripted area where a test needs the model to reorder by itself) and
// the shipped language pack: dropping rows, the merge with the model, the direction, the
// volume rows, the output sample-rate card, with screenshots under build/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QTest>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/UIKit/BusySpinner.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/Utilities/Audio/UtilityAudioDeviceController.h"
#include "Quillmar/Utilities/Audio/Views/AudioWorkbenchViews.h"
#include "Quillmar/Utilities/Audio/Views/WorkbenchAudioSections.h"
#include "Quillmar/Utilities/Equaliser/Views/EqualiserWorkbenchViews.h"
#include "Quillmar/Utilities/Equaliser/Views/EqualizerWidget.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchSheets.h"
#include "platform/audio/devices/SimulatedAudioDevices.h"
#include "platform/core/SerialQueue.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/Quillmar/Utilities/Equaliser/EqualizerControllerFixture.h"
#include "tests/Quillmar/Utilities/Views/WorkbenchPageSupport.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench::testing {
namespace {

using uikit::Appearance;
using utilities::UtilityBackendFeatureID;
using utilities::UtilityWorkbenchCategory;
using utilities::views::UtilityAudioDeviceRow;
using utilities::views::UtilityAudioDevicesSection;
using utilities::views::UtilityOutputSampleRateCard;
using utilities::views::UtilityWorkbenchDetail;
using utilities::views::UtilityWorkbenchPage;
using Direction = utilities::audio::UtilityAudioDirection;
using Device = utilities::audio::UtilityAudioDevice;
using F = UtilityBackendFeatureID;
using SimulatedDevice = platform::audio::SimulatedAudioDevice;

// These must equal the UIDs the simulated devices carry, since rows are looked up, dropped and
// unplugged by them. In this file a device is told apart by its UID, not by its name.
const std::string speakers = "BuiltInSpeakerDevice";
const std::string usb = "usb-interface-4ch";
const std::string headphones = "bluez-headphones-a4:c1";

// Common ground for the tests below. A test first calls makeAudioModel, then openDetail or
// showAreaPage, then acts on widgets and lets settle carry the work through the queues before it
// looks at rows, model or sound server. The helpers dereference audioModel and detail without a
// check, so that order is required.
class WorkbenchAudioSectionTest : public WorkbenchModelFixture {
protected:
    WorkbenchAudioSectionTest()
        : kit(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)), "en") {
        QApplication::setPalette(uikit::KitTheme::standardPalette(Appearance::light));
        platform::audio::SimulatedAudioDevices::addStandardSet(sim);
        // With the standard set this makes the three outputs that the drop test counts on. Another
        // device added here would break its size check and its expected orders.
        sim.plugIn(SimulatedDevice::bluetoothHeadphones());
        controller = makeAudioDeviceController(sim, controllerQueue, listenerQueue);
    }
    ~WorkbenchAudioSectionTest() override {
        // The views go before what they are built over: sheet and page first, then the model, then
        // the controller the model may be using. The sheet is a bare pointer with no parent, so
        // nothing else here deletes it; if it is already gone, the QPointer yields null and the
        // delete does nothing.
        delete detail.data();
        page.reset();
        QApplication::processEvents();
        audioModel.reset();
        controller.reset();
    }

    // The model in the kit's language, over the simulated sound server or the scripted area.
    UtilityWorkbenchModel& makeAudioModel(bool simulated = true) {
        // Picks the audio area for the model: the real controller over the simulated server, or
        // null, in which case the test's scripted lists and rate are what the model reads.
        // Scripted values wanted from the start must be set before this call, because the first
        // refresh happens inside it.
        realAudio = simulated ? controller.get() : nullptr;
        audioModel = std::make_unique<UtilityWorkbenchModel>(environment(
            kit.localizer, [this] { return kit.language.value(); }, &kit.language));
        audioModel->audio().refreshAudioOnly();
        // The first refresh is run to its end before counting starts, so the caller gets filled
        // device lists and a count of zero.
        settle();
        // Every order stored, counted as the status that announces it.
        ordersSent = 0;
        statusWatch = audioModel->status().subscribe([this](const auto& status) {
            const auto found = status.find(F::audioPriority);
            // The text is built with the output direction's name, so ordersSent follows stored
            // output orders only.
            const auto storing = utilities::views::presentation::filled(
                kit.environment.tr("utility.ui.412180c902"), {kit.environment.tr("utility.views.audio_output")});
            // Counts the change into the storing text, not each publication of it: when the status
            // map is published again with the same text for this feature, the count stays. Two
            // orders therefore count as two only if another status comes between them, such as the
            // finished text that the drop test checks.
            if (found != status.end() && found->second == storing && lastPriorityStatus != storing) ++ordersSent;
            lastPriorityStatus = found == status.end() ? "" : found->second;
        });
        return *audioModel;
    }
    // Moves work between Qt's event loop and the hand-run queues until nothing is left. One pass
    // isn't enough, because an event may queue audio work whose result returns through the main
    // queue and changes widgets again.
    void settle() {
        // The limit of 20 rounds ends the loop even if some work keeps queuing more of itself.
        for (int round = 0; round < 20; ++round) {
            QApplication::processEvents();
            // C++ does not fix the order in which the four calls in this sum run, so a result may
            // have to wait for the next round to reach the queue that handles it.
            const auto ran = audioQueue.runUntilIdle() + mainQueue.runUntilIdle() + equaliser.mainQueue.runUntilIdle() +
                             equaliser.audioQueue.runUntilIdle();
            QApplication::processEvents();
            // The earliest exit is in the fourth round (round 3), even if the queues were idle
            // from the start, so that events still get several passes.
            if (ran == 0 && round > 2) break;
        }
    }
    // Opens the sheet of one feature and returns its audio section. The id must be among the
    // model's features, as detail is used right after the search. Open one sheet per test: the
    // destructor deletes only the one detail points at.
    UtilityAudioDevicesSection& openDetail(F id) {
        for (const auto& feature : audioModel->features())
            if (feature.id == id)
                detail = new UtilityWorkbenchDetail(
                    feature,
                    {.model = *audioModel, .explainInputAccess = {}, .perform = {}, .areaViews = {&audioViews}},
                    kit.environment);
        detail->show();
        settle();
        auto* section = detail->findChild<UtilityAudioDevicesSection*>();
        // Throwing ends the test with a message instead of handing back a reference made from
        // null.
        if (!section) throw std::runtime_error("no audio section");
        return *section;
    }
    UtilityAudioDevicesSection& section() { return *detail->findChild<UtilityAudioDevicesSection*>(); }
    std::vector<std::string> shownOrder() {
        std::vector<std::string> uids;
        for (auto* row : section().rows()) uids.push_back(row->device().uid);
        return uids;
    }
    std::vector<std::string> modelOrder(Direction direction = Direction::output) {
        std::vector<std::string> uids;
        // The published order for one direction, to hold against shownOrder. A direction that has
        // no entry makes at() throw.
        for (const auto& device : audioModel->audio().audioDevices().value().at(direction)) uids.push_back(device.uid);
        return uids;
    }
    // Finds the row among those shown now. Call it again after a settle rather than keeping the
    // reference: a model update may replace rows, and the volume test asserts a surviving widget
    // only for a slider that is held.
    UtilityAudioDeviceRow& shownRow(const std::string& uid) {
        for (auto* row : section().rows())
            if (row->device().uid == uid) return *row;
        throw std::runtime_error("no row " + uid);
    }
    // A drop as the window system delivers it: the drag enters the row, then lets go.
    void dropOn(QWidget& target, const QString& text, QPoint at = QPoint(5, 5)) {
        // The events keep only a pointer to this data, so it has to outlive both of them;
        // sendEvent delivers at once, so the stack is enough.
        QMimeData data;
        data.setText(text);
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // QApplication remembers the widget that accepted the enter and hands the drop to that
        // one. Without this event, or if it is refused, the drop reaches no widget.
        QApplication::sendEvent(&target, &enter);
        QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&target, &drop);
        settle();
    }
    std::string tr(std::string_view key) { return kit.environment.tr(key); }
    void shoot(QWidget& widget, const std::string& name, const std::string& state) {
        quillmar::testing::saveScreenshotsInEveryLook(kit, widget, name, state, [this] { settle(); });
    }

    // The shipped texts, as the app shows them.
    quillmar::testing::KitTestEnvironment kit{
        l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)), "en"};
    // The server and its queues are declared before the controller made from them, so they are
    // also destroyed after it.
    platform::audio::SimulatedAudioDevices sim;
    platform::SerialQueue controllerQueue{"com.fernhollow.Quillmar.utility-audio"};
    platform::SerialQueue listenerQueue{"com.fernhollow.Quillmar.utility-audio.events"};
    std::unique_ptr<utilities::audio::UtilityAudioDeviceController> controller;
    // settle runs this fixture's queues in every test, but only the category test calls make() and
    // uses its controller.
    quillmar::testing::EqualizerControllerFixture equaliser;
    std::unique_ptr<UtilityWorkbenchModel> audioModel;
    // The page's sample-rate card, below the audio rows.
    utilities::views::UtilityOutputSampleRateCard* sampleRateCard() const {
        // Needs page to be set and built with audioViews among its areas; the sheet tests leave
        // page null.
        return page->areaCards<utilities::views::AudioPageCards>()->sampleRateCard();
    }
    // Sheet and page are given this object's address. It is declared before both and so outlives
    // them.
    const utilities::views::AudioWorkbenchViews audioViews;
    QPointer<UtilityWorkbenchDetail> detail;
    std::unique_ptr<UtilityWorkbenchPage> page;
    base::Subscription statusWatch;
    std::string lastPriorityStatus;
    int ordersSent = 0;
};

TEST_F(WorkbenchAudioSectionTest, DroppingARowOnAnotherStoresTheWholeNewOrderOnceAndRefusedDropsSendNothing) {
    makeAudioModel();
    openDetail(F::audioPriority);
    const auto before = shownOrder();
    ASSERT_EQ(before, modelOrder());
    ASSERT_EQ(before.size(), 3u);
    // The caller owns the data that dragData returns, hence the unique_ptr.
    std::unique_ptr<QMimeData> carried(shownRow(before[2]).dragData());
    EXPECT_EQ(carried->text().toStdString(), before[2]) << "a row is dragged as its device's UID in plain text";

    // With rows x, y, z, dropping z on x puts z in front of x: z, x, y.
    dropOn(shownRow(before[0]), QString::fromStdString(before[2]));
    const std::vector<std::string> moved{before[2], before[0], before[1]};
    EXPECT_EQ(shownOrder(), moved);
    EXPECT_EQ(ordersSent, 1);
    EXPECT_EQ(modelOrder(), moved) << "the devices keep the order the rows show";
    // This finished text differs from the storing text that the fixture counts, which lets the
    // next drop count as a new order.
    EXPECT_EQ(audioModel->status().value().at(F::audioPriority),
              utilities::views::presentation::filled(tr("utility.ui.28f3f4b639"), {tr("utility.views.audio_output")}));

    // Below the last row: to the end of the list. The last one there already stays.
    const auto bottom = QPoint(10, section().height() - 6);
    // The drop goes to the section itself, not to a row. From z, x, y the first row moves to the
    // end: x, y, z.
    dropOn(section(), QString::fromStdString(moved[0]), bottom);
    const std::vector<std::string> last{moved[1], moved[2], moved[0]};
    EXPECT_EQ(shownOrder(), last);
    EXPECT_EQ(ordersSent, 2);
    EXPECT_EQ(modelOrder(), last);
    // The same UID again, now already last: the order would not change, so the count must stay at
    // 2.
    dropOn(section(), QString::fromStdString(moved[0]), bottom);
    EXPECT_EQ(ordersSent, 2);

    // Onto itself, a text that names no device, an empty text: nothing moves, nothing is sent.
    dropOn(shownRow(last[1]), QString::fromStdString(last[1]));
    dropOn(shownRow(last[1]), "no-such-device");
    dropOn(shownRow(last[1]), "");
    dropOn(section(), "no-such-device", bottom);
    // Each dropOn settles before it returns, so an order wrongly sent by one of the four drops
    // would already be counted here.
    EXPECT_EQ(shownOrder(), last);
    EXPECT_EQ(ordersSent, 2);
    shoot(*detail, "workbench-audio-priority", "reordered");
}

TEST_F(WorkbenchAudioSectionTest, AModelRefreshMergesIntoTheUsersOrderAndTheDirectionSwitchShowsTheModelsOrder) {
    // The scripted area, which the test reorders behind the sheet's back.
    const auto named = [](std::string uid) {
        Device device;
        device.uid = uid;
        device.name = "Device " + uid;
        device.isConnected = true;
        return device;
    };
    // A appears in both directions on purpose: the same UID must be handled in each list by
    // itself.
    audio.lists[Direction::output] = {named("A"), named("B"), named("C")};
    audio.lists[Direction::input] = {named("M"), named("A")};
    makeAudioModel(false);
    openDetail(F::audioPriority);
    // The row is the target and the text is the dragged device. The dragged one is taken out
    // first, then put in front of the target, which is how A, B, C becomes B, A, C.
    dropOn(shownRow("C"), "A");  // A in front of C: [B, A, C]
    dropOn(shownRow("B"), "C");  // C in front of B: [C, B, A]
    dropOn(shownRow("B"), "A");  // [C, A, B]
    ASSERT_EQ(shownOrder(), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(ordersSent, 3);

    // The model now says A, C, D while the rows show C, A, B. The merge drops the vanished B,
    // keeps C before A as the user had them and adds the new D at the end: C, A, D.
    audio.lists[Direction::output] = {named("A"), named("C"), named("D")};
    audioModel->audio().refreshAudioOnly();
    settle();
    EXPECT_EQ(shownOrder(), (std::vector<std::string>{"C", "A", "D"}));

    auto* input = section().directionButton(Direction::input);
    QTest::mouseClick(input, Qt::LeftButton);
    settle();
    EXPECT_TRUE(input->isChecked());
    EXPECT_EQ(shownOrder(), (std::vector<std::string>{"M", "A"}));
    // Switching away and back gives up the merged order. The rows are filled from the model again,
    // so C, A, D becomes A, C, D, and neither switch stores an order.
    QTest::mouseClick(section().directionButton(Direction::output), Qt::LeftButton);
    settle();
    EXPECT_EQ(shownOrder(), (std::vector<std::string>{"A", "C", "D"})) << "the model's order, not the last one shown";
    EXPECT_EQ(ordersSent, 3);

    // Forgetting a device shows the model's list at once.
    QTest::mouseClick(shownRow("C").forgetButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(shownOrder(), (std::vector<std::string>{"A", "D"}));
}

TEST_F(WorkbenchAudioSectionTest, PriorityRowsOfferTheDefaultButtonOnlyToConnectedIncludedOthers) {
    makeAudioModel();
    openDetail(F::audioPriority);
    // A null button means that the row offers no such action: here because the device is the
    // default already, further down because it is excluded.
    EXPECT_EQ(shownRow(speakers).defaultButton, nullptr) << "the default";
    ASSERT_NE(shownRow(usb).defaultButton, nullptr);
    EXPECT_EQ(shownRow(speakers).statusLabel->text().toStdString(), tr("utility.ui.b8c3080b25"));
    EXPECT_EQ(shownRow(usb).statusLabel->text().toStdString(), tr("utility.ui.90704df749"));

    // The USB device stays connected and is only excluded, so the lost button below can be due to
    // nothing but the exclusion.
    QTest::mouseClick(shownRow(usb).includeSwitch, Qt::LeftButton);
    settle();
    EXPECT_FALSE(audioModel->audio().isAudioIncluded(usb, Direction::output));
    EXPECT_FALSE(shownRow(usb).includeSwitch->isChecked());
    EXPECT_EQ(shownRow(usb).defaultButton, nullptr) << "excluded";

    // The headphones are connected, included and not the default, so their button exists. Once
    // clicked, it vanishes from their row and one appears on the speakers' row, which had none.
    QTest::mouseClick(shownRow(headphones).defaultButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(audioModel->audio().currentDefaultAudioUID(Direction::output), headphones);
    EXPECT_EQ(shownRow(headphones).defaultButton, nullptr);
    ASSERT_NE(shownRow(speakers).defaultButton, nullptr);
    shoot(*detail, "workbench-audio-priority", "rows");
}

TEST_F(WorkbenchAudioSectionTest, VolumeRowsHoldAPendingVolumeUntilAppliedOrRepublished) {
    makeAudioModel();
    sim.unplug(headphones);
    // Makes the model read the devices again after the unplug, so that the sheet opens on the new
    // state.
    audioModel->audio().refreshAudioOnly();
    settle();
    openDetail(F::audioVolume);
    // A reference into the published value, meant for the loop only: no settle runs while it is in
    // use, so no new list can replace it meanwhile.
    const auto& devices = audioModel->audio().audioDevices().value().at(Direction::output);
    for (const auto& device : devices) {
        auto& row = shownRow(device.uid);
        // The order of the cases matters: a disconnected device without a volume must show the
        // note for disconnected devices, not the one for a missing volume.
        if (!device.isConnected) {
            ASSERT_NE(row.volumeNote, nullptr) << device.uid;
            EXPECT_EQ(row.volumeNote->text().toStdString(), tr("utility.ui.c75b959329"));
        } else if (!device.outputVolume) {
            ASSERT_NE(row.volumeNote, nullptr) << device.uid;
            EXPECT_EQ(row.volumeNote->text().toStdString(), tr("utility.ui.1dd61691dd"));
        } else {
            EXPECT_NE(row.volumeSlider, nullptr) << device.uid;
        }
    }
    auto* slider = shownRow(speakers).volumeSlider;
    ASSERT_NE(slider, nullptr);
    // Copied before the slider moves, so the later comparison is with the old value and not with
    // the device's current one.
    const float reported = sim.device(speakers)->outputVolume.at(0).value;
    // Emits the slider's signal directly, which tests the row's handling of an edit without
    // depending on pixel positions.
    emit slider->valueEdited(0.8);
    settle();
    EXPECT_EQ(shownRow(speakers).percentLabel->text().toStdString(), "80%");
    EXPECT_FLOAT_EQ(sim.device(speakers)->outputVolume.at(0).value, reported) << "moving the slider sends nothing";

    QTest::mouseClick(shownRow(speakers).applyVolumeButton, Qt::LeftButton);
    settle();
    EXPECT_NEAR(sim.device(speakers)->outputVolume.at(0).value, 0.8, 0.01);
    EXPECT_NEAR(shownRow(speakers).volumeSlider->doubleValue(), 0.8, 0.01);

    // A position not applied goes back to what the device reports when the model reads again.
    emit shownRow(speakers).volumeSlider->valueEdited(0.1);
    settle();
    // No editingChanged(true) was sent, so the row counts as free. The pending 0.1 gives way to
    // the 0.8 applied above.
    audioModel->audio().refreshAudioOnly();
    settle();
    EXPECT_NEAR(shownRow(speakers).volumeSlider->doubleValue(), 0.8, 0.01);
    EXPECT_EQ(shownRow(speakers).percentLabel->text().toStdString(), "80%");

    // While the slider is held, the row stays under the pointer; the held value is the one kept.
    auto* held = shownRow(speakers).volumeSlider;
    // Marks the slider as held. The refresh that follows must leave this very widget in place, as
    // a replaced one would break the drag and leave held pointing at a destroyed slider for the
    // next signals.
    emit held->editingChanged(true);
    audioModel->audio().refreshAudioOnly();
    settle();
    EXPECT_EQ(shownRow(speakers).volumeSlider, held);
    emit held->valueEdited(0.3);
    // The release comes after the edit. The slider must then stand at the pending 0.3, not at the
    // device's 0.8, although a refresh arrived during the hold.
    emit held->editingChanged(false);
    settle();
    EXPECT_NEAR(shownRow(speakers).volumeSlider->doubleValue(), 0.3, 0.01);
    shoot(*detail, "workbench-audio-volume", "rows");
}

// The sheet has a fixed size: a list longer than it scrolls, and every row can be brought into
// view, rather than running past the sheet's bottom edge where nobody can reach it.
TEST_F(WorkbenchAudioSectionTest, AListLongerThanTheSheetScrollsToItsLastRow) {
    for (int i = 0; i < 12; ++i) {
        auto headphones = SimulatedDevice::bluetoothHeadphones();
        // Each copy needs a UID of its own, or the twelve would be one device to anything that
        // looks them up by UID. All are plugged in before the model's first refresh.
        headphones.uid += "-" + std::to_string(i);
        headphones.name += " " + std::to_string(i);
        sim.plugIn(headphones);
    }
    makeAudioModel();
    openDetail(F::audioPriority);
    // Kept to show that the sheet scrolled and did not grow to fit the list.
    const QSize fixed = detail->size();
    ASSERT_GE(section().rows().size(), 14u);
    auto* last = section().rows().back();
    auto* scroll = detail->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr) << "the section runs past the sheet with nothing to scroll it";
    scroll->ensureWidgetVisible(last);
    settle();
    EXPECT_EQ(detail->size(), fixed);
    // Translates the row into the sheet's coordinates, where the whole row has to lie inside the
    // sheet's rectangle.
    const QRect shown(last->mapTo(detail.data(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(detail->rect().contains(shown)) << "the last row stays out of reach";
    // The rectangle test ignores clipping by the scroll area; visibleRegion takes it into account
    // and would be empty for a row scrolled out of view.
    EXPECT_FALSE(last->visibleRegion().isEmpty());
}

TEST_F(WorkbenchAudioSectionTest, TheSampleRateCardOffersTheDevicesRatesAndAppliesOnlyAnotherSupportedOne) {
    audio.rate = {"speakers", "Speakers", 48000, {44100, 48000, 96000}, true, 1};
    makeAudioModel(false);
    // The card stands alone here, without page or sheet. As a local it is destroyed before the
    // fixture's destructor drops the model it refers to.
    UtilityOutputSampleRateCard card(audioModel->audio(), kit.environment);
    card.resize(760, 200);
    card.show();
    settle();
    const auto options = [&] {
        std::vector<std::string> labels;
        for (int at = 0; at < card.picker()->count(); ++at) labels.push_back(card.picker()->itemText(at).toStdString());
        return labels;
    };
    EXPECT_EQ(options(), (std::vector<std::string>{"44.1 kHz", "48 kHz", "96 kHz"}));
    EXPECT_EQ(card.picker()->currentText().toStdString(), "48 kHz");
    EXPECT_TRUE(card.deviceLine()->isVisible());
    EXPECT_NE(card.deviceLine()->text().toStdString().find("Speakers"), std::string::npos);
    EXPECT_FALSE(card.applyButton()->isEnabled()) << "the current rate";

    // Sends the pick of the third entry, 96 kHz, without moving the picker itself. The choice has
    // to travel through the model, which is why selectedOutputSampleRate is checked next.
    emit card.picker()->activated(2);
    settle();
    EXPECT_DOUBLE_EQ(audioModel->audio().selectedOutputSampleRate().value(), 96000);
    EXPECT_TRUE(card.applyButton()->isEnabled());
    QTest::mouseClick(card.applyButton(), Qt::LeftButton);
    // Not settle: that would run the audio queue too and finish the change. Running the main queue
    // alone holds the card in its applying state, with the spinner on and both controls locked.
    mainQueue.runUntilIdle();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(card.spinner()->isVisible()) << "while it applies";
    EXPECT_FALSE(card.picker()->isEnabled());
    EXPECT_FALSE(card.applyButton()->isEnabled());
    settle();
    // back() requires the rate change to be the last call the scripted area recorded, so a
    // recorded call after it would fail this line.
    EXPECT_EQ(audio.calls.back(), "rate 96000");
    EXPECT_FALSE(card.spinner()->isVisible());
    EXPECT_EQ(card.picker()->currentText().toStdString(), "96 kHz");
    EXPECT_TRUE(card.message()->isVisible());
    EXPECT_EQ(card.message()->color(), uikit::DS::textSec());

    // A rate outside the device's own list is shown first and cannot be applied.
    audio.rate = {"speakers", "Speakers", 32000, {44100, 48000, 96000}, true, 2};
    // The new reading also replaces the earlier pick of 96 kHz: the picker falls back to the
    // current 32 kHz, which is neither a change nor a supported rate.
    audioModel->audio().refreshAudioOnly();
    settle();
    EXPECT_EQ(options(), (std::vector<std::string>{"32 kHz", "44.1 kHz", "48 kHz", "96 kHz"}));
    EXPECT_EQ(card.picker()->currentText().toStdString(), "32 kHz");
    EXPECT_FALSE(card.applyButton()->isEnabled());

    // No reading: the one placeholder, nothing to pick or apply, the error in red.
    audio.rateError = utilities::audio::UtilityAudioError(utilities::audio::UtilityAudioError::Kind::deviceNotFound);
    // The scripted area still holds the 32 kHz reading, but the error must win: no old rate or
    // device line may stay on the card.
    audioModel->audio().refreshAudioOnly();
    settle();
    EXPECT_EQ(options(), (std::vector<std::string>{tr("utility.ui.298859a046")}));
    EXPECT_FALSE(card.picker()->isEnabled());
    EXPECT_FALSE(card.applyButton()->isEnabled());
    EXPECT_FALSE(card.deviceLine()->isVisible());
    EXPECT_EQ(card.message()->color(), uikit::DS::red());
    shoot(card, "workbench-sample-rate", "unreadable");

    QTest::mouseClick(card.moreButton(), Qt::LeftButton);
    settle();
    ASSERT_NE(card.helpSheet(), nullptr);
    EXPECT_TRUE(card.showsSampleRateHelp());
    shoot(*card.helpSheet(), "workbench-sample-rate-help", "open");
    // Closing the sheet itself, not the button, must clear the card's flag; otherwise the card
    // would go on reporting its help as open.
    card.helpSheet()->close();
    settle();
    EXPECT_FALSE(card.showsSampleRateHelp());
}

TEST_F(WorkbenchAudioSectionTest, TheAudioCategoryShowsTheEqualiserTheRowsAndTheSampleRateCard) {
    // Has to come before the controller is dereferenced for the equaliser's views below.
    equaliser.make();
    makeAudioModel();
    const utilities::views::EqualiserWorkbenchViews equaliserViews{*equaliser.controller};
    // Display is listed first and so is the category the page opens with. The audio cards exist by
    // then but are hidden, which is why the checks below look at null and at visibility
    // separately.
    page = showAreaPage(*audioModel, clock, kit.environment, {&audioViews, &equaliserViews},
                        {UtilityWorkbenchCategory::display, UtilityWorkbenchCategory::audio}, {900, 1400});
    settle();
    ASSERT_NE(page->areaCards<utilities::views::EqualiserPageCards>()->panel(), nullptr);
    ASSERT_NE(sampleRateCard(), nullptr);
    EXPECT_FALSE(page->areaCards<utilities::views::EqualiserPageCards>()->panel()->isVisible())
        << "the display category first";
    EXPECT_FALSE(sampleRateCard()->isVisible());

    page->selectCategory(UtilityWorkbenchCategory::audio);
    settle();
    ASSERT_TRUE(page->areaCards<utilities::views::EqualiserPageCards>()->panel()->isVisible());
    ASSERT_TRUE(sampleRateCard()->isVisible());
    auto* first = page->row(F::audioPriority);
    auto* last = page->row(F::audioBalance);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    // geometry() is relative to the parent, so these comparisons mean something only while the
    // panel, the rows and the card lie in the same container. Expected from top to bottom:
    // equaliser, first row, last row, sample rate.
    EXPECT_LT(page->areaCards<utilities::views::EqualiserPageCards>()->panel()->geometry().bottom(),
              first->geometry().top());
    EXPECT_LT(last->geometry().bottom(), sampleRateCard()->geometry().top());
    // makeAudioModel ran with its default, so this rate comes through the real controller and not
    // from the scripted reading the card test uses.
    EXPECT_EQ(sampleRateCard()->picker()->currentText().toStdString(), "48 kHz")
        << "the simulated speakers' rate, read when the category showed";
    shoot(*page, "workbench", "audio-panels");
}

}  // namespace
}  // namespace quillmar::workbench::testing
