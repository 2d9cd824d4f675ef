// The equaliser's card and its band sliders drawn offscreen over the controller and a scripted
// engine: a dragged band reaches the engine, what each state shows and enables, the preset
// picker, the naming sheet, the narrow layout, and screenshots in English and Korean, light
// and dark, under build/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cmath>

#include "Quillmar/UIKit/BusySpinner.h"
#include "Quillmar/UIKit/ColorContrast.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/Utilities/Equaliser/Views/EqualizerBandSlider.h"
#include "Quillmar/Utilities/Equaliser/Views/EqualizerWidget.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/Quillmar/Utilities/Equaliser/EqualizerControllerFixture.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using uikit::Appearance;
using uikit::DS;
using utilities::views::EqualizerBandSlider;
using utilities::views::EqualizerWidget;

// Uses the card as a person would, with mouse and keyboard, and compares what it shows with the
// controller's state and the scripted engine. show builds a new controller and card at a given
// width. A click or a setter changes the controller, drain runs the queued work that reaches the
// engine and brings back its answer, and layOut lets the card take its new shape; settle does
// both. Each call of show destroys the card before it, so a reference from an earlier call must
// not be used afterwards.
class EqualizerWidgetTest : public ::testing::Test, public EqualizerControllerFixture {
protected:
    // The palette belongs to the application and outlives a test: the clipping label's test ends
    // in dark, so each test sets light again.
    void SetUp() override { setPalette(Appearance::light); }
    // The card refers to the controller, so the widgets go first, then the controller. The drain
    // comes last and runs whatever work is still queued.
    void TearDown() override {
        host.reset();
        controller.reset();
        drain();
    }
    EqualizerWidget& show(int width = 900, bool runtimeAllowed = true) {
        // The old card refers to the controller that make is about to replace, so it has to be
        // gone before that.
        host.reset();
        make(runtimeAllowed, true, &kit.language);
        card = new EqualizerWidget(*controller, kit.environment);
        host.reset(hostAtWidth(card, width));
        layOut();
        return *card;
    }
    // Twice: the first pass may stack the card's rows, which makes it taller.
    void layOut() {
        relayout(host.get());
        relayout(host.get());
    }
    // The work comes before the layout because its result can show or hide parts of the card.
    void settle() {
        drain();
        layOut();
    }
    std::vector<std::string> pickerEntries() const {
        std::vector<std::string> entries;
        auto* picker = card->presetPicker();
        // An entry without data is the separator and is listed as a dash, so the expected lists
        // also fix where it stands.
        for (int i = 0; i < picker->count(); ++i)
            entries.push_back(picker->itemData(i).isValid() ? picker->itemData(i).toString().toStdString() : "—");
        return entries;
    }
    static std::string shown(const uikit::KitLabel* label) { return label->text().toStdString(); }
    static uikit::DynamicColor colour(const uikit::KitLabel* label) { return label->color(); }

    KitTestEnvironment kit{l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR))};
    EqualizerWidget* card = nullptr;
    std::unique_ptr<QWidget> host;
};

// ---- the band slider -----------------------------------------------------------------------------

TEST_F(EqualizerWidgetTest, TheSliderSnapsToHalfDecibelsAndShowsOnlyItsRange) {
    // Counted in half-decibel steps, 3.74 is 7.48 and goes to 7, which is 3.5 dB; 3.75 is 7.5 and
    // goes up to 8, which is 4 dB. A tie goes away from zero on the negative side too: -1.25 is
    // -2.5 steps and becomes -3, which is -1.5 dB.
    EXPECT_EQ(EqualizerBandSlider::snapped(3.74f), 3.5f);
    EXPECT_EQ(EqualizerBandSlider::snapped(3.75f), 4.0f);
    EXPECT_EQ(EqualizerBandSlider::snapped(-1.25f), -1.5f);
    EXPECT_EQ(EqualizerBandSlider::snapped(-0.2f), 0.0f);
    // The upper end is 12 in each case, while the lower end is passed in: -30 shows as -12 or as
    // -24 depending on it.
    EXPECT_EQ(EqualizerBandSlider::shown(15, -12), 12);
    EXPECT_EQ(EqualizerBandSlider::shown(-30, -12), -12);
    EXPECT_EQ(EqualizerBandSlider::shown(-30, -24), -24);
    // Comparisons with NaN are false, so a plain clamp would let it through; it has to end at the
    // minimum instead.
    EXPECT_EQ(EqualizerBandSlider::shown(std::nanf(""), -24), -24);

    auto& equaliser = show();
    EXPECT_EQ(equaliser.outputSlider()->tickCount(), 4);
    EXPECT_EQ(equaliser.bandSlider(0)->tickCount(), 3);
    EXPECT_EQ(equaliser.bandSlider(0)->orientation(), Qt::Vertical);
    EXPECT_EQ(equaliser.bandSlider(2)->accessibleName(), "125 Hz");
    EXPECT_EQ(equaliser.outputSlider()->accessibleDescription().toStdString(), text("utility.ui.318d60472d"));
    EXPECT_EQ(equaliser.bandSlider(2)->accessibleDescription().toStdString(), text("utility.ui.230aebf1b9"));

    // A preset chosen elsewhere moves the knobs.
    controller->selectPreset("bass");
    // 4 and 3 are the first and third gains of the bass curve. There is no drain before this
    // check, so the card has to follow the controller's state at once.
    EXPECT_EQ(equaliser.bandSlider(0)->floatValue(), 4);
    EXPECT_EQ(equaliser.bandSlider(2)->floatValue(), 3);
}

TEST_F(EqualizerWidgetTest, DraggingABandSendsItsGainToTheEngine) {
    auto& equaliser = show();
    controller->setEnabled(true);
    settle();
    ASSERT_TRUE(engine.isRunning());

    auto* slider = equaliser.bandSlider(3);
    const QPoint middle = slider->rect().center();
    QTest::mousePress(slider, Qt::LeftButton, {}, middle);
    // Widget coordinates grow downwards, so subtracting from y drags up. The release is at the
    // point of the last move and so adds no further change.
    QTest::mouseMove(slider, middle - QPoint(0, 25));
    QTest::mouseMove(slider, middle - QPoint(0, 40));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, middle - QPoint(0, 40));
    drain();
    // The exact gain depends on the slider's height in pixels, so the test asks only for a rise
    // and a whole step, then uses this value for the comparisons below.
    const float gain = state().gains[3];
    EXPECT_GT(gain, 1.0f) << "dragged up";
    // Doubling turns half steps into whole numbers: 4.5 becomes 9 with remainder 0, while 4.3
    // would become 8.6 and leave 0.6.
    EXPECT_EQ(std::fmod(gain * 2, 1.0f), 0.0f) << "a multiple of 0.5 dB: " << gain;
    EXPECT_EQ(engine.bands.at(3), gain);
    EXPECT_EQ(slider->floatValue(), gain) << "the knob stays where the drag left it";
    EXPECT_EQ(shown(equaliser.bandValue(3)), EqualizerWidget::gainText(gain));

    // The keyboard steps by half a decibel.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Down);
    drain();
    // Multiples of 0.5 in this range are exact in a float, so equality is a fair test.
    EXPECT_EQ(engine.bands.at(3), gain - 0.5f);

    // The output slider under automatic protection is disabled and sends nothing.
    controller->setAutoClipping(true);
    drain();
    // Read after the drain, so whatever switching protection on does to the gain is already in the
    // value compared below.
    const float output = engine.outputGain;
    EXPECT_FALSE(equaliser.outputSlider()->isEnabled());
    QTest::mousePress(equaliser.outputSlider(), Qt::LeftButton, {}, equaliser.outputSlider()->rect().center());
    QTest::mouseRelease(equaliser.outputSlider(), Qt::LeftButton, {}, QPoint(14, 5));
    drain();
    EXPECT_EQ(engine.outputGain, output);
}

// ---- the card ------------------------------------------------------------------------------------

TEST_F(EqualizerWidgetTest, TheSwitchFollowsTheEngineAndTheStatusShowsOnlyWhenItMatters) {
    auto& equaliser = show();
    EXPECT_FALSE(equaliser.mainSwitch()->isChecked());
    EXPECT_EQ(equaliser.mainSwitch()->accessibleName().toStdString(), text("utility.ui.5f7af73e4c"));
    EXPECT_FALSE(equaliser.compareButton()->isEnabled());
    EXPECT_TRUE(equaliser.statusLabel()->isVisible()) << "off: the status says so";
    EXPECT_EQ(shown(equaliser.deviceLabel()), "Built-in Speakers");

    QTest::mouseClick(equaliser.mainSwitch(), Qt::LeftButton);
    // The switch shows what the engine does, so it is checked only once the queued start has run.
    settle();
    EXPECT_TRUE(engine.isRunning());
    EXPECT_TRUE(equaliser.mainSwitch()->isChecked());
    EXPECT_TRUE(equaliser.compareButton()->isEnabled());
    EXPECT_FALSE(equaliser.statusLabel()->isVisible()) << "running normally: only the device";

    QTest::mouseClick(equaliser.compareButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(engine.bypass);
    EXPECT_TRUE(equaliser.statusLabel()->isVisible());
    EXPECT_EQ(equaliser.compareButton()->model().title(), text("utility.ui.e5ddc25772"));

    // A start that fails leaves the switch off and the error under the card.
    engine.startFailure = "Unsupported output sample rate (OSStatus 0)";
    // The engine is already running, and startFailure concerns a start, so the equaliser is
    // switched off and on again to cause a new one.
    controller->setEnabled(false);
    controller->setEnabled(true);
    settle();
    EXPECT_FALSE(equaliser.mainSwitch()->isChecked());
    EXPECT_TRUE(equaliser.errorLabel()->isVisible());
    EXPECT_EQ(shown(equaliser.errorLabel()), "Unsupported output sample rate (OSStatus 0)");
}

TEST_F(EqualizerWidgetTest, WhileBusyOnlyTheHelpAndTheErrorStayUsable) {
    auto& equaliser = show();
    controller->setEnabled(true);  // the reconciliation is still on its way
    // Only the layout is run here; settle would also drain, which would finish the work and end
    // the busy state under test.
    layOut();
    EXPECT_TRUE(equaliser.spinner()->isVisible());
    EXPECT_FALSE(equaliser.mainSwitch()->isEnabled());
    EXPECT_FALSE(equaliser.compareButton()->isEnabled());
    EXPECT_FALSE(equaliser.presetControls()->isEnabled());
    EXPECT_FALSE(equaliser.bandsPanel()->isEnabled());
    EXPECT_TRUE(equaliser.moreButton()->isEnabled());
    drain();
    EXPECT_FALSE(equaliser.spinner()->isVisible());
    EXPECT_TRUE(equaliser.bandsPanel()->isEnabled());
}

TEST_F(EqualizerWidgetTest, ValuesShowWithTheirSignAndZeroIsGrey) {
    auto& equaliser = show();
    // These checks run without a drain and with the equaliser off, so the labels must follow the
    // controller directly and not wait for the engine.
    controller->setBand(0, 0.5f);
    EXPECT_EQ(shown(equaliser.bandValue(0)), "+0.5 dB");
    EXPECT_EQ(colour(equaliser.bandValue(0)), DS::blue());
    // Zero carries a plus sign as well, so the colour is what sets an untouched band apart from a
    // raised one.
    EXPECT_EQ(shown(equaliser.bandValue(1)), "+0.0 dB");
    EXPECT_EQ(colour(equaliser.bandValue(1)), DS::textSec());
    controller->setBand(1, -3.5f);
    controller->setBand(2, 12);
    EXPECT_EQ(shown(equaliser.bandValue(1)), "-3.5 dB");
    EXPECT_EQ(shown(equaliser.bandValue(2)), "+12.0 dB");
}

TEST_F(EqualizerWidgetTest, ProtectionShowsTheEnginesGainAndWarnsBelowTheRange) {
    auto& equaliser = show();
    controller->setEnabled(true);
    controller->setAutoClipping(true);
    engine.effectiveGain = -24;
    // The engine's gain changes without a call from the controller, so the card learns of it only
    // through a poll.
    poll();
    layOut();
    EXPECT_EQ(shown(equaliser.outputValue()), "-24.0 dB");
    EXPECT_FALSE(equaliser.lowGainNote()->isVisible()) << "not at exactly -24";
    // -26.5 lies below the slider's lowest value of -24. The label shows the engine's number as it
    // is, while the knob can only show the nearest value it has.
    engine.effectiveGain = -26.5f;
    poll();
    layOut();
    EXPECT_EQ(shown(equaliser.outputValue()), "-26.5 dB");
    EXPECT_EQ(equaliser.outputSlider()->floatValue(), -24) << "the knob stays at its end";
    EXPECT_TRUE(equaliser.lowGainNote()->isVisible());
}

TEST_F(EqualizerWidgetTest, ThePickerListsBuiltInsThenTheUsersThenCustom) {
    auto& equaliser = show();
    // With no preset of the user's and no custom entry, there is no separator either.
    EXPECT_EQ(pickerEntries(), (std::vector<std::string>{"flat", "bass", "voice", "soft"}));
    EXPECT_FALSE(equaliser.renameButton()->isEnabled());
    EXPECT_FALSE(equaliser.deleteButton()->isEnabled());
    EXPECT_FALSE(equaliser.saveButton()->isEnabled());
    EXPECT_TRUE(equaliser.saveAsNewButton()->isEnabled());

    // A built-in cannot be overwritten, so changing a band under "flat" moves the selection to the
    // custom entry.
    controller->setBand(0, 2);
    EXPECT_EQ(pickerEntries(), (std::vector<std::string>{"flat", "bass", "voice", "soft", "—", "custom"}));
    EXPECT_EQ(equaliser.presetPicker()->currentData().toString(), "custom");
    EXPECT_TRUE(equaliser.unsavedNote()->isVisible());
    // Indexes 0 to 3 are the built-ins, 4 is the separator and 5 is custom. Emitting activated
    // stands for the user's pick, and picking the current custom entry must change nothing.
    equaliser.presetPicker()->activated(5);  // the custom entry again
    EXPECT_EQ(state().selectedPresetID, "custom");

    ASSERT_TRUE(controller->savePreset("Night"));
    // A new preset's id is not known beforehand, so it is read from the selection, which moves to
    // the preset just saved.
    const std::string night = state().selectedPresetID;
    // Saving turns the custom curve into a preset, so the custom entry disappears and the new id
    // takes its place after the separator.
    EXPECT_EQ(pickerEntries(), (std::vector<std::string>{"flat", "bass", "voice", "soft", "—", night}));
    EXPECT_FALSE(equaliser.saveButton()->isEnabled());
    EXPECT_EQ(equaliser.saveButton()->model().color(), DS::textSec().opacity(0.1));
    // The selected preset is now the user's own, so a changed band enables Save, which stayed
    // disabled for the built-in at the start.
    controller->setBand(5, 1);
    EXPECT_TRUE(equaliser.saveButton()->isEnabled());
    EXPECT_EQ(equaliser.saveButton()->model().color(), DS::blue());
    QTest::mouseClick(equaliser.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(state().hasUnsavedChanges());

    equaliser.presetPicker()->activated(1);
    EXPECT_EQ(state().selectedPresetID, "bass");
    // Delete is disabled for a built-in, so the user's preset has to be selected again before the
    // click.
    controller->selectPreset(night);
    QTest::mouseClick(equaliser.deleteButton(), Qt::LeftButton);
    // Four presets are left, as many as there are built-ins.
    EXPECT_EQ(state().presets.size(), 4u) << "deleted at once";
}

TEST_F(EqualizerWidgetTest, TheNamingSheetSavesRenamesAndCancels) {
    auto& equaliser = show();
    QTest::mouseClick(equaliser.saveAsNewButton(), Qt::LeftButton);
    auto* sheet = equaliser.namingSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->field()->text().isEmpty());
    QTest::keyClicks(sheet->field(), "   ");
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // Return takes a different way in than the disabled button, so it needs its own check for a
    // blank name.
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_TRUE(equaliser.namingSheet()) << "Return does nothing for a blank name";

    // The name is compared with those of the built-ins too: "Flat" is taken although the user has
    // saved nothing yet.
    sheet->field()->setText("Flat");
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    ASSERT_TRUE(equaliser.namingSheet()) << "a taken name keeps the sheet open";
    // isVisibleTo asks whether the label would show if the sheet did, so the answer does not
    // depend on the window being on screen.
    EXPECT_TRUE(sheet->errorLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->field()->text(), "Flat") << "the text stays for correction";

    // The spaces around the name are expected to be gone from the stored preset, and the new
    // preset is the last in the list.
    sheet->field()->setText("  Evening  ");
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    EXPECT_FALSE(equaliser.namingSheet());
    EXPECT_EQ(state().presets.back().name, "Evening");

    QTest::mouseClick(equaliser.renameButton(), Qt::LeftButton);
    // The earlier sheet has closed, so the pointer is fetched again before anything is read
    // through it.
    sheet = equaliser.namingSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->field()->text(), "Evening");
    sheet->field()->setText("Late");
    // Escape is sent to the sheet itself and not to its field, so the sheet has to handle the key.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(equaliser.namingSheet());
    EXPECT_EQ(state().presets.back().name, "Evening") << "cancel calls nothing";

    QTest::mouseClick(equaliser.renameButton(), Qt::LeftButton);
    equaliser.namingSheet()->field()->setText("Late");
    QTest::keyClick(equaliser.namingSheet()->field(), Qt::Key_Return);
    EXPECT_FALSE(equaliser.namingSheet());
    EXPECT_EQ(state().presets.back().name, "Late");
}

TEST_F(EqualizerWidgetTest, ANarrowCardStacksItsControls) {
    auto& wide = show(1000);
    EXPECT_TRUE(wide.controlsInRow());
    EXPECT_TRUE(wide.presetActionsInRow());
    // This call destroys the card that wide refers to, which is why its checks come first.
    auto& narrow = show(520);
    EXPECT_FALSE(narrow.controlsInRow());
    EXPECT_FALSE(narrow.presetActionsInRow());
    const auto clipped = clippedTexts(*host);
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(clipped.empty()) << clipped.front();
}

TEST_F(EqualizerWidgetTest, AnUnsupportedSystemShowsWhyInsteadOfTheControls) {
    // Set before show, so the controller and the card find the engine unsupported from the moment
    // they are built.
    engine.unsupported = "PipeWire is not reachable: No such file or directory";
    auto& equaliser = show();
    EXPECT_TRUE(equaliser.unsupportedNote()->isVisible());
    EXPECT_FALSE(equaliser.bandsPanel()->isVisible());
    EXPECT_FALSE(equaliser.presetControls()->isVisible());
    EXPECT_FALSE(equaliser.mainSwitch()->isEnabled());
    EXPECT_TRUE(equaliser.moreButton()->isVisible());
}

TEST_F(EqualizerWidgetTest, EveryTextFollowsTheLanguage) {
    auto& equaliser = show();
    // The card already exists when the language changes, so its widgets must rewrite their texts
    // in place. Only the visible text of a picker entry changes; its data remains the preset's id.
    kit.language.set("ko");
    EXPECT_EQ(shown(equaliser.bandValue(0)), "+0.0 dB");
    EXPECT_EQ(equaliser.presetPicker()->itemText(0).toStdString(), "평탄");
    EXPECT_EQ(equaliser.saveAsNewButton()->look().title, "새로 저장");
    EXPECT_EQ(shown(equaliser.statusLabel()), "꺼짐");
    EXPECT_EQ(equaliser.outputSlider()->accessibleDescription().toStdString(),
              shippedEqualizerTexts().tr("utility.ui.318d60472d", "ko"));
}

// The clipping paragraph carries the colours of its two runs. They were written once from the
// palette of the moment, so after a change to dark the title stayed near-black on the dark
// panel; both runs now keep a readable contrast against the panel in either appearance, also
// while the panel is disabled.
TEST_F(EqualizerWidgetTest, TheClippingLabelStaysReadableAcrossAppearancesAndWhileDisabled) {
    const auto runColours = [](const QLabel& label) {
        std::vector<uikit::Rgba> colours;
        // The colour has eight hex digits, which QColor reads as alpha, red, green and blue:
        // #ff102030 gives red 0x10. Only the last three are copied, and alpha keeps its default.
        const QRegularExpression colour(QStringLiteral("color:(#[0-9a-fA-F]{8})"));
        for (auto it = colour.globalMatch(label.text()); it.hasNext();) {
            const QColor c(it.next().captured(1));
            colours.push_back({.red = static_cast<std::uint8_t>(c.red()),
                               .green = static_cast<std::uint8_t>(c.green()),
                               .blue = static_cast<std::uint8_t>(c.blue())});
        }
        return colours;
    };
    auto& equaliser = show();
    controller->setEnabled(true);  // busy until drained: the bands panel is disabled
    layOut();
    ASSERT_FALSE(equaliser.autoClippingLabel()->isEnabled());
    // SetUp left the palette light, so starting with dark makes each round a real change, and the
    // order covers both directions.
    for (const auto appearance : {Appearance::dark, Appearance::light, Appearance::dark}) {
        setPalette(appearance);
        // Lets the widgets receive the palette change and rewrite the paragraph before its text is
        // read.
        QApplication::processEvents();
        const auto palette = uikit::KitTheme::desktopPalette(QApplication::palette());
        // The panel's faint tint over the card.
        const uikit::Rgba card = DS::card().resolve(palette);
        const uikit::Rgba tint = DS::textSec().opacity(0.045).resolve(palette);
        // Blends one channel of a translucent layer over an opaque one. With an alpha of 0.045,
        // 100 over 240 gives 4.5 + 229.2 = 233.7, which rounds to 234.
        const auto over = [&](std::uint8_t top, std::uint8_t bottom) {
            return static_cast<std::uint8_t>(std::lround(tint.alpha * top + (1 - tint.alpha) * bottom));
        };
        const uikit::Rgba panel{
            .red = over(tint.red, card.red), .green = over(tint.green, card.green), .blue = over(tint.blue, card.blue)};
        const auto colours = runColours(*equaliser.autoClippingLabel());
        // Without this check a paragraph in which no colour was found would pass, because the loop
        // below would have nothing to compare.
        ASSERT_EQ(colours.size(), 2u);
        for (const auto& colour : colours)
            EXPECT_GE(uikit::contrastRatio(colour, panel), 4.5) << (appearance == Appearance::dark ? "dark" : "light");
    }
    // The start has been left pending until here so that the panel stayed disabled in every round.
    drain();
}

TEST_F(EqualizerWidgetTest, Screenshots) {
    struct Shot {
        const char* state;
        int width;
    };
    for (const Shot shot : {Shot{"running", 900}, Shot{"off", 900}, Shot{"narrow", 560}}) {
        // The stored record outlives the controller. Without this, the "narrow" shot would load
        // the "Late night" saved for "running", and saving under a name already taken would fail.
        defaults.remove(std::string(utilities::equaliser::EqualizerSavedState::defaultsKey));
        auto& equaliser = show(shot.width);
        if (std::string(shot.state) != "off") {
            controller->selectPreset("voice");
            controller->setBand(9, 2.5f);
            ASSERT_TRUE(controller->savePreset("Late night"));
            // Changed after the save, so the picture shows a user's preset with unsaved changes.
            controller->setBand(1, -4);
            controller->setEnabled(true);
            // The engine is started first, so the change to band 0 below reaches it while it is
            // running.
            drain();
            controller->setBand(0, 6);
            drain();
            engine.clipped = 10;
            engine.overload = 0b1;
            // The clipping and overload values are set on the engine directly, and the card shows
            // them only after a poll.
            poll();
        }
        (void)equaliser;
        for (const auto appearance : {Appearance::light, Appearance::dark}) {
            setPalette(appearance);
            // Two appearances and two languages give four pictures for a state, twelve in all.
            for (const std::string lang : {"en", "ko"}) {
                SCOPED_TRACE(std::string(shot.state) + " " + lang);
                kit.language.set(lang);
                // Texts differ in length between the languages, so the card is laid out again
                // before looking for clipped ones.
                layOut();
                const auto clipped = clippedTexts(*host);
                EXPECT_TRUE(clipped.empty()) << clipped.front();
                saveScreenshot(*host, "equaliser-card", shot.state, appearance, lang);
            }
        }
        // Both settings outlast the card, so they are put back and the next shot is built in light
        // and English.
        setPalette(Appearance::light);
        kit.language.set("en");
    }
}

}  // namespace
}  // namespace quillmar::testing
