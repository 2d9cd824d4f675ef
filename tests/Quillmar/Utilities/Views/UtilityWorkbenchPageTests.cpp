// The workbench page drawn offscreen over the real model (its areas are the model tests'
// fakes) and the shipped language pack: which categories and rows each route shows, switches
// that reach the model, the sheets and the keyboard-cleaning overlay, and screenshots in
// English and Korean, light and dark, under build/screenshots.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/FeatureRowAdjustmentPanel.h"
#include "Quillmar/UIKit/KitBadge.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/Utilities/App/WorkbenchModelDevices.h"
#include "Quillmar/Utilities/Audio/Views/AudioWorkbenchViews.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDeviceController.h"
#include "Quillmar/Utilities/Keyboards/Views/KeyboardWorkbenchViews.h"
#include "Quillmar/Utilities/Keyboards/Views/WorkbenchModelKeyboardTools.h"
#include "Quillmar/Utilities/Network/Views/NetworkDetailSections.h"
#include "Quillmar/Utilities/Pointer/Views/MouseProfileDetailSection.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchSheets.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/Quillmar/Utilities/Views/WorkbenchPageSupport.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench::testing {
namespace {

using uikit::Appearance;
using utilities::UtilityBackendFeatureID;
using utilities::UtilityWorkbenchCategory;
using utilities::input::UtilityKeyboardCleaningState;
using utilities::input::UtilityKeyboardDevice;
using utilities::input::UtilityMouseDevice;
using utilities::input::UtilityPeripheralAliasError;
using utilities::input::UtilityPeripheralAliasErrorCode;
using utilities::input::UtilityPeripheralAliasKind;
using utilities::views::UtilityDeviceAliasTarget;
using utilities::views::UtilityWorkbenchPage;
using F = UtilityBackendFeatureID;
using C = UtilityWorkbenchCategory;

// Keyboards, mice and the lockout as the test sets them, recording what the page asks.
struct FakePeripherals final : utilities::views::UtilityWorkbenchPeripherals, utilities::views::UtilityKeyboardLockout {
    // The getters hand out the published fields themselves, so the page can follow them and a test
    // changes what the page sees by setting a field.
    const base::Published<std::vector<UtilityMouseDevice>>& mouseDevices() const override { return mice; }
    const base::Published<std::optional<std::string>>& selectedMouseID() const override { return selectedMouse; }
    const base::Published<std::vector<UtilityKeyboardDevice>>& keyboardDevices() const override { return keyboards; }
    const base::Published<std::vector<UtilityKeyboardDevice>>& keyboardCandidates() const override {
        return candidates;
    }
    const base::Published<std::optional<std::string>>& selectedKeyboardID() const override { return selectedKeyboard; }
    const base::Published<std::optional<std::string>>& keyboardActivityStatus() const override { return activity; }
    const base::Published<std::uint64_t>& peripheralAliasRevision() const override { return revision; }
    const base::Published<UtilityKeyboardCleaningState>& cleaningState() const override { return cleaning; }
    // The key is built as kind, colon and id, such as "mouse:m1". It has to match what the alias
    // target gives as its id, because setAlias and clearAlias write under that.
    std::optional<std::string> alias(UtilityPeripheralAliasKind kind, const std::string& id) const override {
        const auto found = aliases.find(std::string(utilities::input::rawValue(kind)) + ":" + id);
        return found == aliases.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    // Records the call and also moves the selection, so the page sees its choice take effect.
    void selectMouseProfile(const std::string& id) override {
        calls.push_back("select mouse " + id);
        selectedMouse.set(id);
    }
    // Only recorded: the selected keyboard stays as the test set it.
    void selectKeyboardProfile(const std::string& id) override { calls.push_back("select keyboard " + id); }
    void confirmKeyboard(const UtilityKeyboardDevice& device) override { calls.push_back("confirm " + device.id); }
    // Records the attempt first, then refuses in a fixed order: a device that is gone, then a name
    // that does not validate. A refused rename therefore still appears in the calls, while the
    // aliases and the revision stay as they were.
    void setAlias(const std::string& name, const UtilityDeviceAliasTarget& target) override {
        calls.push_back("alias " + target.id() + " " + name);
        if (unplugged) throw UtilityPeripheralAliasError(UtilityPeripheralAliasErrorCode::disconnected);
        auto trimmed = utilities::input::UtilityPeripheralAliasStore::validatedName(name);
        if (!trimmed) throw UtilityPeripheralAliasError(UtilityPeripheralAliasErrorCode::invalidName);
        // The validated name is stored, not the typed one, so outer spaces are gone.
        aliases[target.id()] = *trimmed;
        // The alias map is not published, so the new revision number is what tells the page to
        // read the names again.
        revision.set(revision.value() + 1);
    }
    void clearAlias(const UtilityDeviceAliasTarget& target) override {
        calls.push_back("clear " + target.id());
        aliases.erase(target.id());
        revision.set(revision.value() + 1);
    }
    // With stopIgnored set, the request is recorded but the state stays as it was, as with a
    // lockout that never reports its end.
    void stopKeyboardCleaning() override {
        calls.push_back("stop cleaning");
        if (!stopIgnored) cleaning.set(UtilityKeyboardCleaningState::idle());
    }

    base::Published<std::vector<UtilityMouseDevice>> mice{{}};
    base::Published<std::optional<std::string>> selectedMouse{std::nullopt};
    base::Published<std::vector<UtilityKeyboardDevice>> keyboards{{}};
    base::Published<std::vector<UtilityKeyboardDevice>> candidates{{}};
    base::Published<std::optional<std::string>> selectedKeyboard{std::nullopt};
    base::Published<std::optional<std::string>> activity{std::nullopt};
    base::Published<std::uint64_t> revision{0};
    base::Published<UtilityKeyboardCleaningState> cleaning{UtilityKeyboardCleaningState::idle()};
    std::map<std::string, std::string> aliases;
    bool unplugged = false;
    bool stopIgnored = false;  // the lockout never reports idle
    std::vector<std::string> calls;
};

// The input sources, the switching key and the window list as the test sets them.
struct FakeKeyboardTools final : utilities::views::UtilityWorkbenchKeyboardTools {
    const base::Published<std::vector<utilities::input::UtilityInputSourceSnapshot>>& fastInputSources()
        const override {
        return sources;
    }
    const base::Published<utilities::UtilityLanguageSwitchKey>& languageKey() const override { return key; }
    const base::Published<std::vector<utilities::input::UtilityWindowSnapshot>>& windows() const override {
        return windowList;
    }
    void refreshFastInputSources() override { calls.push_back("refresh sources"); }
    void refreshKeyboardRepeat() override { calls.push_back("refresh repeat"); }
    // Choosing a key changes only the published value and is not recorded; applyLanguageKey is.
    // That lets a test tell a key that was picked from one that was put to use.
    void setLanguageKey(utilities::UtilityLanguageSwitchKey value) override { key.set(value); }
    void applyLanguageKey() override { calls.push_back("apply key"); }
    void loadWindows() override { calls.push_back("load windows"); }
    void raiseWindow(const utilities::input::UtilityWindowSnapshot& window) override {
        calls.push_back("raise " + window.title);
    }

    base::Published<std::vector<utilities::input::UtilityInputSourceSnapshot>> sources{{}};
    base::Published<utilities::UtilityLanguageSwitchKey> key{utilities::UtilityLanguageSwitchKey::capsLock};
    base::Published<std::vector<utilities::input::UtilityWindowSnapshot>> windowList{{}};
    std::vector<std::string> calls;
};

// Shows the workbench page over a real model whose environment comes from the base fixture, with
// fakes for peripherals and keyboard tools. A test sets the fakes and flags, calls show, then
// works the page's widgets and reads the outcome from the model, the fakes or the page. The queues
// run only when told to, so a test can look at the page between asking for a change and its
// completion.
class WorkbenchPageTest : public WorkbenchModelFixture {
protected:
    // The pack comes from the directory the build names, so the texts compared below are the
    // shipped ones.
    WorkbenchPageTest() : kit(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)), "en") {
        QApplication::setPalette(uikit::KitTheme::standardPalette(Appearance::light));
        // The model is made in the body because it needs the kit, which is a member, and the base
        // fixture's environment. Language is read through the callback, so later changes of the
        // kit's language reach it.
        page_model = std::make_unique<UtilityWorkbenchModel>(environment(
            kit.localizer, [this] { return kit.language.value(); }, &kit.language));
    }
    void TearDown() override {
        // The page goes while the model, fakes and views it points to are still alive, also those
        // a derived fixture owns and would destroy before this class's members. Events it left
        // behind are then run before the rest is torn down.
        page.reset();
        QApplication::processEvents();
    }

    // Builds a new page and drops the one before, so rows, sheets and pointers taken from an
    // earlier page must not be used after a second call. Flags such as withKeyboardTools are read
    // here and have to be set first; trusted is read through a callback whenever the page asks.
    UtilityWorkbenchPage& show(std::vector<C> categories, bool withPeripherals = true) {
        page = std::make_unique<UtilityWorkbenchPage>(
            utilities::views::UtilityWorkbenchPageServices{
                .model = *page_model,
                .peripherals = withPeripherals ? &peripherals : nullptr,
                .trustedForInput = [this] { return trusted; },
                .clock = clock,
                .perform = [this](const UtilityWorkbenchFeature& f) { performed.push_back(f.id); },
                .areaViews = {&audioViews, &pointerViews,
                              withKeyboardTools ? &keyboardViews
                              : withPeripherals ? &keyboardEditors
                                                : &bareKeyboardEditors,
                              &networkViews},
            },
            std::move(categories), kit.environment);
        page->resize(900, 760);
        page->show();
        settle();
        return *page;
    }
    // Builds the page over the model's own devices, trusted for input and performing nothing
    // itself; the caller shows it.
    void buildOverTheModel(utilities::views::WorkbenchModelPeripherals& devices, std::vector<C> categories,
                           const utilities::views::WorkbenchAreaViews* keyboardViewsShown = nullptr) {
        if (!keyboardViewsShown) {
            // The rows' editors without the sources, and the overlay over the model's own lockout.
            modelLockout.emplace(*page_model);
            // The editors keep a pointer to the lockout, so the lockout is made first and both
            // live in the fixture.
            modelKeyboardEditors.emplace(nullptr, &*modelLockout);
            keyboardViewsShown = &*modelKeyboardEditors;
        }
        page = std::make_unique<UtilityWorkbenchPage>(
            utilities::views::UtilityWorkbenchPageServices{
                .model = *page_model,
                .peripherals = &devices,
                .trustedForInput = [] { return true; },
                .clock = clock,
                .perform = {},
                .areaViews = {&audioViews, &pointerViews, keyboardViewsShown, &networkViews}},
            std::move(categories), kit.environment);
    }
    // The keyboards' settings go in force on the lifecycle queue, between turns of the main one.
    void settle() {
        // Runs page events, then the main and lifecycle queues until both are empty, five times
        // over, since each side can give the other more to do. The read and audio queues are not
        // run here: a test runs them itself and can check the busy state before that.
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            while (mainQueue.runUntilIdle() + lifecycleQueue.runUntilIdle() > 0) {
            }
        }
    }
    // Row ids in the order the page holds them, which is what the catalogue order is compared
    // with.
    std::vector<F> shownRows() const {
        std::vector<F> ids;
        for (const auto& [id, row] : page->rows()) ids.push_back(id);
        return ids;
    }
    static UtilityKeyboardDevice keyboard(std::string id, std::string name, bool stable) {
        UtilityKeyboardDevice device;
        device.id = std::move(id);
        device.name = std::move(name);
        device.stableIdentity = stable;
        return device;
    }
    void selectExternalKeyboard(std::int64_t vendor, bool builtIn = false) {
        auto device = keyboard("kb1", "Keys K2", true);
        device.isBuiltIn = builtIn;
        device.vendorID = vendor;
        // The list is published before the selection, so the selected id names a listed device
        // when the page hears of it.
        peripherals.keyboards.set({device});
        peripherals.selectedKeyboard.set("kb1");
    }
    void shoot(QWidget& widget, const std::string& name, const std::string& state) {
        // The page's own settle is passed along so that each change of language or appearance has
        // taken effect before its picture.
        quillmar::testing::saveScreenshotsInEveryLook(kit, widget, name, state, [this] { settle(); });
    }

    quillmar::testing::KitTestEnvironment kit;
    std::unique_ptr<UtilityWorkbenchModel> page_model;
    FakePeripherals peripherals;
    FakeKeyboardTools keyboardTools;
    // The areas whose cards and sheets the page shows besides its rows.
    const utilities::views::AudioWorkbenchViews audioViews;
    const utilities::views::PointerWorkbenchViews pointerViews;
    const utilities::views::NetworkWorkbenchViews networkViews;
    // The keyboard rows' editors, reading again through the test's tools where the page has them,
    // and the lockout's overlay over the test's lockout.
    const utilities::views::KeyboardWorkbenchViews keyboardViews{&keyboardTools, &peripherals};
    // No tools: these editors show the rows without reading input sources. The page gets them
    // unless withKeyboardTools is set.
    const utilities::views::KeyboardWorkbenchViews keyboardEditors{nullptr, &peripherals};
    // Without the input devices: no lockout.
    const utilities::views::KeyboardWorkbenchViews bareKeyboardEditors{nullptr};
    // This and the editors below stay empty until buildOverTheModel fills them; they are kept here
    // so that they outlive that call, since the page holds pointers to them.
    std::optional<utilities::views::WorkbenchModelLockout> modelLockout;
    std::optional<utilities::views::KeyboardWorkbenchViews> modelKeyboardEditors;
    bool withKeyboardTools = false;
    bool trusted = true;
    std::vector<F> performed;
    // Declared last, so among the members of this class it would be destroyed first; TearDown
    // normally drops it sooner.
    std::unique_ptr<UtilityWorkbenchPage> page;
};

TEST_F(WorkbenchPageTest, EachCategoryListsTheCatalogueRowsInOrder) {
    struct Case {
        C category;
        std::vector<F> rows;
    };
    const std::vector<Case> cases{
        {C::pointer,
         {F::mousePointer, F::mouseSmooth, F::mouseNavigation, F::mouseReverse, F::mouseHorizontalReverse,
          F::mouseTrackpadIgnore}},
        {C::keyboard,
         {F::keyboardWindowsLayout, F::keyboardFastLanguage, F::keyboardLanguageKey, F::keyboardRepeat,
          F::keyboardClean}},
        // The display group holds the layout switch.
        {C::display, {}},
        {C::audio, {F::audioPriority, F::audioVolume, F::audioMicMute, F::audioBalance}},
        {C::finder, {F::finderRememberSize, F::finderAutoRename, F::finderPathBar}},
        {C::system, {F::storageBenchmark}},
        {C::apps, {F::networkPeripheralBattery}},
    };
    // An external keyboard of another maker is selected first, since the Windows layout row is
    // listed only for one.
    selectExternalKeyboard(0x046d);
    show({C::pointer, C::keyboard, C::display, C::audio, C::finder, C::system, C::apps});
    ASSERT_EQ(page->categoryButtons().size(), 7u);
    for (const auto& c : cases) {
        // One page serves all cases, so this also checks that switching drops the rows of the
        // category before.
        page->selectCategory(c.category);
        settle();
        EXPECT_EQ(shownRows(), c.rows) << utilities::rawValue(c.category);
        EXPECT_EQ(page->deviceArea()->isVisible(), c.category == C::pointer || c.category == C::keyboard);
    }
    // Each segment is named by its category's title; the file manager's is the fixed one.
    EXPECT_EQ(page->categoryButtons()[0]->accessibleName().toStdString(), "Mouse");
    EXPECT_EQ(page->categoryButtons()[4]->accessibleName().toStdString(), "Finder");
}

TEST_F(WorkbenchPageTest, RoutesStartOnTheirFirstCategoryAndOneCategoryHasNoSelector) {
    show({C::system});
    // With one category there is nothing to choose, so no buttons are made.
    EXPECT_TRUE(page->categoryButtons().empty());
    EXPECT_EQ(page->category(), C::system);
    EXPECT_EQ(shownRows(), std::vector<F>{F::storageBenchmark});
    // No categories at all falls back to the pointer category, again without a selector.
    show({});
    EXPECT_EQ(page->category(), C::pointer);
    EXPECT_TRUE(page->categoryButtons().empty());
    show({C::finder, C::apps});
    EXPECT_EQ(page->category(), C::finder);
}

// A category is chosen alike by a click and by assistive technology, which toggles a checkable
// button instead of clicking it (its first action); the shown category's button stays checked.
TEST_F(WorkbenchPageTest, ACategoryIsChosenByAClickOrByAScreenReadersToggle) {
    show({C::finder, C::apps});
    const auto buttons = page->categoryButtons();
    ASSERT_EQ(buttons.size(), 2u);
    // Works through the accessibility interface, as a screen reader does, without any mouse event.
    QAccessibleInterface* apps = QAccessible::queryAccessibleInterface(buttons[1]);
    ASSERT_NE(apps, nullptr);
    ASSERT_NE(apps->actionInterface(), nullptr);
    const QStringList actions = apps->actionInterface()->actionNames();
    ASSERT_FALSE(actions.isEmpty());
    apps->actionInterface()->doAction(actions.front());
    settle();
    EXPECT_EQ(page->category(), C::apps);
    EXPECT_EQ(shownRows(), std::vector<F>{F::networkPeripheralBattery});
    EXPECT_TRUE(buttons[1]->isChecked());
    EXPECT_FALSE(buttons[0]->isChecked());

    // A second toggle of the shown category leaves it shown and checked.
    apps->actionInterface()->doAction(actions.front());
    settle();
    EXPECT_EQ(page->category(), C::apps);
    // A plain checkable button would become unchecked on the second toggle; here the state has to
    // follow the shown category.
    EXPECT_TRUE(buttons[1]->isChecked());

    QTest::mouseClick(buttons[0], Qt::LeftButton);
    settle();
    EXPECT_EQ(page->category(), C::finder);
    EXPECT_TRUE(buttons[0]->isChecked());
    EXPECT_FALSE(buttons[1]->isChecked());
}

TEST_F(WorkbenchPageTest, TheOtherMakerLayoutRowNeedsASelectedExternalKeyboardOfAnotherMaker) {
    struct Case {
        std::optional<std::int64_t> vendor;  // none: no keyboard selected
        bool builtIn;
        bool shown;
    };
    // 1452 and 76 count as the maker's own keyboards and 0x046d as another's. A built-in keyboard
    // is left out too: the fourth case differs from the first only in that flag.
    for (const auto& c : std::vector<Case>{{0x046d, false, true},
                                           {1452, false, false},
                                           {76, false, false},
                                           {0x046d, true, false},
                                           {{}, false, false}}) {
        // The fakes outlive each round, so the selection is cleared first; the last case relies on
        // that to have no keyboard selected.
        peripherals.selectedKeyboard.set(std::nullopt);
        if (c.vendor) selectExternalKeyboard(*c.vendor, c.builtIn);
        show({C::keyboard});
        EXPECT_EQ(page->row(F::keyboardWindowsLayout) != nullptr, c.shown) << c.vendor.value_or(-1) << c.builtIn;
    }
}

TEST_F(WorkbenchPageTest, ASwitchReachesTheModelAndAFailureShowsAsItsStatus) {
    show({C::finder});
    // Showing the section reads the path bar back.
    readQueue.runUntilIdle();
    settle();
    EXPECT_FALSE(finder.reads.empty());
    auto* pathBar = page->row(F::finderPathBar);
    ASSERT_NE(pathBar, nullptr);
    EXPECT_FALSE(pathBar->inputs().isDisabled);
    QTest::mouseClick(pathBar->toggleSwitch(), Qt::LeftButton);
    settle();
    // The switch has reached the model but its work still waits on the read queue, so the row is
    // busy until that queue runs.
    EXPECT_TRUE(page_model->isBusy(F::finderPathBar));
    readQueue.runUntilIdle();
    settle();
    // Exactly one write came of the click; the read at showing is recorded elsewhere, in the
    // finder fake.
    EXPECT_EQ(readCalls, std::vector<std::string>{"path bar on"});
    EXPECT_TRUE(page_model->isOn(F::finderPathBar));

    // The window-size switch rides on the input runtime, which drives it.
    auto* size = page->row(F::finderRememberSize);
    ASSERT_NE(size, nullptr);
    EXPECT_FALSE(size->inputs().isDisabled);
    EXPECT_TRUE(size->inputs().showsToggle);

    // A failure shows as the row's status.
    finder.fail = true;
    // Goes to the model directly; what matters here is the failure coming back as the row's status
    // text.
    page_model->setToggle(false, F::finderPathBar);
    readQueue.runUntilIdle();
    settle();
    ASSERT_TRUE(page->row(F::finderPathBar)->inputs().statusText);
    shoot(*page, "workbench", "finder");
}

// A click on a switch keeps the user's place: the list stays where it was scrolled to and the
// keyboard focus stays on the switch, while the switch's work runs and after; so does a redraw
// of the same rows (here for the language).
TEST_F(WorkbenchPageTest, ASwitchKeepsTheListsScrollAndTheKeyboardFocus) {
    show({C::finder});
    // Too low for the finder rows, so the list has something to scroll.
    page->resize(900, 300);
    // Focus belongs to the active window, so without this QApplication::focusWidget() would not
    // report the switch.
    QApplication::setActiveWindow(page.get());
    readQueue.runUntilIdle();
    settle();
    // Climbs from a row to the content widget, to the viewport and to the scroll area around them.
    // The cast below gives null if the nesting ever changes, and the test stops there.
    auto* scroll = page->rows().back().second->parentWidget()->parentWidget()->parentWidget();
    auto* area = qobject_cast<QScrollArea*>(scroll);
    ASSERT_NE(area, nullptr);
    auto* pathBar = page->row(F::finderPathBar);
    ASSERT_NE(pathBar, nullptr);
    // The list scrolled half way, the row in view.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
    // The switch is brought into view now, so the focus it takes on the click gives the list no
    // reason to scroll.
    area->ensureWidgetVisible(pathBar->toggleSwitch(), 0, 0);
    settle();
    const int scrolled = area->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0) << "the list is scrolled for the row";
    // At either end the value is held by the range, and a list that jumped there could pass for
    // one that stayed. A place in between rules that out.
    ASSERT_LT(scrolled, area->verticalScrollBar()->maximum()) << "and not to its end";

    QTest::mouseClick(pathBar->toggleSwitch(), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), pathBar->toggleSwitch());
    settle();
    // The read queue has not run yet, so this is the state in the middle of the work.
    EXPECT_TRUE(page_model->isBusy(F::finderPathBar));
    EXPECT_EQ(area->verticalScrollBar()->value(), scrolled) << "while the switch's work runs";
    EXPECT_EQ(QApplication::focusWidget(), page->row(F::finderPathBar)->toggleSwitch());
    readQueue.runUntilIdle();
    settle();
    EXPECT_TRUE(page_model->isOn(F::finderPathBar));
    EXPECT_EQ(page->row(F::finderPathBar), pathBar) << "the row is updated where it stands";
    EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(QApplication::focusWidget(), pathBar->toggleSwitch());

    // A key on the focused switch does the same.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    readQueue.runUntilIdle();
    settle();
    // The space bar toggled the switch back, from on to off.
    EXPECT_FALSE(page_model->isOn(F::finderPathBar));
    EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(QApplication::focusWidget(), pathBar->toggleSwitch());

    kit.language.set("ko");
    settle();
    // A change of language rewrites the texts in the same row object, so pointers to it stay good.
    EXPECT_EQ(page->row(F::finderPathBar), pathBar);
    EXPECT_EQ(QApplication::focusWidget(), pathBar->toggleSwitch());
    kit.language.set("en");
    settle();
}

// Where other rows come for the same category (a keyboard of another maker chosen), the rows
// are built anew and the user is put back: the list where it was, the focus on the same switch.
TEST_F(WorkbenchPageTest, RowsBuiltAnewForTheSameCategoryKeepTheUsersPlace) {
    selectExternalKeyboard(1452);
    show({C::keyboard});
    page->resize(900, 300);
    QApplication::setActiveWindow(page.get());
    settle();
    ASSERT_EQ(page->row(F::keyboardWindowsLayout), nullptr);
    auto* area = qobject_cast<QScrollArea*>(page->rows().back().second->parentWidget()->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);
    auto* repeat = page->row(F::keyboardRepeat);
    ASSERT_NE(repeat, nullptr);
    area->ensureWidgetVisible(repeat->toggleSwitch(), 0, 0);
    // Focus is set directly, so nothing toggles and no work is started before the rows change.
    repeat->toggleSwitch()->setFocus(Qt::TabFocusReason);
    settle();
    const int scrolled = area->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    // The same id with another vendor, so the selection stays put and only the set of rows
    // changes.
    selectExternalKeyboard(0x046d);
    settle();
    ASSERT_NE(page->row(F::keyboardWindowsLayout), nullptr) << "the rows were built anew";
    EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
    // Looked up again, because the row behind repeat belongs to the set that was replaced.
    EXPECT_EQ(QApplication::focusWidget(), page->row(F::keyboardRepeat)->toggleSwitch());
}

TEST_F(WorkbenchPageTest, PointerRowsWaitForAMouseAndThePickerSelectsOne) {
    peripherals.mice.set({{.id = "m1", .name = "Wheel One", .transport = "USB", .stableIdentity = true},
                          {.id = "m2", .name = "Travel Mouse", .transport = "Bluetooth", .stableIdentity = false}});
    peripherals.aliases["mouse:m1"] = "Desk mouse";
    show({C::pointer, C::keyboard});
    // No mouse is chosen yet, so there is nothing the switch could act on.
    EXPECT_TRUE(page->row(F::mouseTrackpadIgnore)->inputs().isDisabled);
    auto* picker = page->devicePicker();
    // The picker has an entry of its own at index 0, then the mice in order, so index 1 is m1
    // under its alias.
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(1).toStdString(), "Desk mouse");
    EXPECT_FALSE(page->renameButton()->isEnabled());
    // Emits the signal a user's choice sends. It does not move the picker's index itself; the page
    // hears only that entry 1 was chosen.
    picker->activated(1);
    settle();
    // Exact equality: one selection and no other request reached the peripherals.
    EXPECT_EQ(peripherals.calls, std::vector<std::string>{"select mouse m1"});
    EXPECT_FALSE(page->row(F::mouseTrackpadIgnore)->inputs().isDisabled);
    EXPECT_TRUE(page->renameButton()->isEnabled());
    shoot(*page, "workbench", "pointer");
}

// The audio and apps categories read their areas when shown, and their switches reach them.
TEST_F(WorkbenchPageTest, TheAudioAndAppsCategoriesReadTheirAreasAndTheirSwitchesReachThem) {
    using Direction = utilities::audio::UtilityAudioDirection;
    utilities::audio::UtilityAudioDevice speakers;
    speakers.uid = "speakers";
    speakers.name = "Speakers";
    audio.lists[Direction::output] = {speakers};
    audio.defaults = {{Direction::output, "speakers"}};
    show({C::audio, C::apps});
    // The audio area reads its devices on its own queue, which settle does not run.
    audioQueue.runUntilIdle();
    settle();
    EXPECT_EQ(page_model->audio().audioDevices().value().at(Direction::output).size(), 1u) << "read when shown";
    auto* mute = page->row(F::audioMicMute);
    ASSERT_NE(mute, nullptr);
    EXPECT_TRUE(mute->inputs().showsToggle);
    auto* priority = page->row(F::audioPriority);
    ASSERT_NE(priority, nullptr);
    ASSERT_TRUE(priority->inputs().showsToggle);
    QTest::mouseClick(priority->toggleSwitch(), Qt::LeftButton);
    settle();
    // The click is settled first and the audio queue run after it, then settled again, because the
    // change goes to that queue and its result comes back by the main one.
    audioQueue.runUntilIdle();
    settle();
    EXPECT_EQ(audio.calls.back(), "automation on/off");
    EXPECT_TRUE(page_model->isOn(F::audioPriority));
    shoot(*page, "workbench", "audio");

    page->selectCategory(C::apps);
    readQueue.runUntilIdle();
    settle();
    EXPECT_EQ(page_model->network().peripheralBatteries().value().size(), 0u);
    auto* battery = page->row(F::networkPeripheralBattery);
    ASSERT_NE(battery, nullptr);
    ASSERT_TRUE(battery->inputs().showsToggle);
    QTest::mouseClick(battery->toggleSwitch(), Qt::LeftButton);
    settle();
    // Turning the battery row on asks for leave to notify first; the monitor starts only once that
    // has been answered.
    ASSERT_EQ(notifications.authorizations.size(), 1u);
    notifications.authorizations[0](true, std::nullopt);
    settle();
    EXPECT_EQ(batteryMonitor.calls.back(), "start ");
    shoot(*page, "workbench", "apps");
}

// The microphone's switch waits until its area read a default input whose mute can be read; the
// page follows the area's word as it comes.
TEST_F(WorkbenchPageTest, TheMicrophoneSwitchWaitsUntilItsAreaCanReadTheInput) {
    using AudioError = utilities::audio::UtilityAudioError;
    // The fake's mute read fails, as when there is no default input.
    audio.muteError = AudioError(AudioError::Kind::deviceNotFound);
    show({C::audio});
    audioQueue.runUntilIdle();
    settle();
    auto* mute = page->row(F::audioMicMute);
    ASSERT_NE(mute, nullptr);
    EXPECT_TRUE(mute->inputs().isDisabled) << "no readable input yet";

    audio.muteError.reset();
    // Clearing the error tells nobody, so the area is asked to read again; the row then follows
    // without the page being shown anew.
    page_model->audio().refreshAudioOnly();
    audioQueue.runUntilIdle();
    settle();
    mute = page->row(F::audioMicMute);
    ASSERT_NE(mute, nullptr);
    EXPECT_FALSE(mute->inputs().isDisabled);
    EXPECT_TRUE(mute->inputs().showsToggle);
}

TEST_F(WorkbenchPageTest, TheGuideAndTheDetailSheetOpenFromTheRow) {
    show({C::audio});
    auto* balance = page->row(F::audioBalance);
    ASSERT_NE(balance, nullptr);
    QTest::mouseClick(balance->moreButton(), Qt::LeftButton);
    settle();
    auto* guide = page->guideSheet();
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->feature().id, F::audioBalance);
    // The balance reaches the audio devices: the guide has no warning that it cannot be used.
    EXPECT_EQ(guide->warning(), nullptr);
    // An open sheet follows the interface language.
    kit.language.set("ko");
    settle();
    // The same guide pointer is read after the change, so the open sheet has to be updated in
    // place.
    EXPECT_EQ(guide->footerButton()->accessibleName().toStdString(), "닫기");
    kit.language.set("en");
    shoot(*guide, "workbench-guide", "balance");
    QTest::mouseClick(guide->footerButton(), Qt::LeftButton);
    settle();
    // After closing, the page hands out null; the tests use that to tell closed from open.
    EXPECT_EQ(page->guideSheet(), nullptr);

    // The balance row's gear opens its detail sheet: its explanation, and the status line once
    // a balance is being set.
    balance = page->row(F::audioBalance);
    ASSERT_NE(balance, nullptr);
    auto* gear = balance->accessoryButton();
    ASSERT_TRUE(gear->isVisible() && gear->isEnabled());
    QTest::mouseClick(gear, Qt::LeftButton);
    settle();
    auto* detail = page->detailSheet();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->feature().id, F::audioBalance);
    EXPECT_EQ(detail->size(), QSize(720, 560));
    ASSERT_NE(detail->explanation(), nullptr);
    EXPECT_FALSE(detail->explanation()->text().isEmpty());
    // The default status is idle: no status line.
    EXPECT_FALSE(detail->statusLine()->isVisible());
    shoot(*detail, "workbench-detail", "balance");
    // The device is made to refuse the next balance, so the sheet passes from no status, to one
    // while the change waits, to the failure.
    audio.balanceError =
        utilities::audio::UtilityAudioError(utilities::audio::UtilityAudioError::Kind::propertyUnavailable);
    page_model->audio().setBalance(0.2f);
    settle();
    // The audio queue has not run yet: the status for a change under way is set at once.
    EXPECT_TRUE(detail->statusLine()->isVisible());
    audioQueue.runUntilIdle();
    settle();
    EXPECT_TRUE(detail->statusLine()->isVisible());
    // Compared with the model's own status text, so the sheet shows the failure as the model words
    // it.
    EXPECT_EQ(detail->statusLine()->textLabel()->text().toStdString(),
              page_model->status().value().at(F::audioBalance));
    shoot(*detail, "workbench-detail", "failed");
}

TEST_F(WorkbenchPageTest, LockedRowsExplainTheMissingAccessAndNeverAskForMore) {
    // Set before the page is shown, so the rows come up locked.
    trusted = false;
    show({C::keyboard});
    auto* clean = page->row(F::keyboardClean);
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ(clean->inputs().accessorySystemImage, "lock.open.fill");
    ASSERT_TRUE(clean->inputs().accessoryTitle);
    EXPECT_EQ(*clean->inputs().accessoryTitle, "Why locked?");
    ASSERT_NE(clean->accessoryButton(), nullptr);
    QTest::mouseClick(clean->accessoryButton(), Qt::LeftButton);
    settle();
    auto* note = qobject_cast<utilities::views::UtilityInputAccessNote*>(page->inputAccessNote());
    ASSERT_NE(note, nullptr);
    // The button opens the note in place of the feature, so nothing was performed and no detail
    // sheet came up.
    EXPECT_TRUE(performed.empty());
    EXPECT_EQ(page->detailSheet(), nullptr);
    // The note fits its texts in each language, and follows a switch of the language while open.
    for (const std::string lang : {"en", "ko"}) {
        kit.language.set(lang);
        settle();
        // Fetched in each round, since the page may hand out another note after a change of
        // language.
        note = qobject_cast<utilities::views::UtilityInputAccessNote*>(page->inputAccessNote());
        ASSERT_NE(note, nullptr) << lang;
        ASSERT_NE(note->explanation(), nullptr) << lang;
        EXPECT_EQ(note->explanation()->text().toStdString(),
                  kit.localizer.tr(utilities::views::presentation::inputAccessExplanationKey, lang));
        std::vector<std::string> shown;
        for (const auto* label : note->findChildren<uikit::KitLabel*>()) shown.push_back(label->text().toStdString());
        EXPECT_NE(std::find(shown.begin(), shown.end(), kit.localizer.tr("utility.ui.c60a2d167a", lang)), shown.end())
            << lang << ": the title";
        // Wrapped text needs more height at a given width, so the note has to be at least as high
        // as its layout asks for at its actual width.
        EXPECT_GE(note->height(), note->layout()->totalHeightForWidth(note->width())) << lang;
        ASSERT_NE(note->closeButton(), nullptr);
        // The button's geometry is relative to its parent. Adding the parent's origin as seen from
        // the note puts it in the note's coordinates, which rect() uses.
        EXPECT_TRUE(note->rect().contains(
            note->closeButton()->geometry().translated(note->closeButton()->parentWidget()->mapTo(note, QPoint(0, 0)))))
            << lang << ": the close button";
        const QRect text = note->explanation()->geometry();
        EXPECT_LE(text.bottom(), note->height()) << lang << ": the explanation";
        // An equality rather than empty(), so a failure prints the clipped texts.
        EXPECT_EQ(quillmar::testing::clippedTexts(*note), std::vector<std::string>{}) << lang;
    }
    kit.language.set("en");
    settle();
    shoot(*page->inputAccessNote(), "workbench-input-access", "locked");
}

TEST_F(WorkbenchPageTest, TheAliasSheetSavesAndSaysWhyARenameWasRefused) {
    peripherals.mice.set({{.id = "m1", .name = "Wheel One", .transport = "USB", .stableIdentity = true}});
    peripherals.selectedMouse.set("m1");
    show({C::pointer});
    QTest::mouseClick(page->renameButton(), Qt::LeftButton);
    settle();
    auto* sheet = page->aliasSheet();
    ASSERT_NE(sheet, nullptr);
    // The mouse has no alias yet, so there is nothing to clear.
    EXPECT_FALSE(sheet->clearButton()->isEnabled());
    sheet->field()->setText("   ");
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Return gets past the disabled button, and the name is refused with a message instead.
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_EQ(sheet->errorLabel()->text().toStdString(), "Use 1 to 40 characters without control characters.");
    // Forty characters are the last length accepted and 41 the first refused.
    sheet->field()->setText(QString(40, 'x'));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    sheet->field()->setText(QString(41, 'x'));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());

    // Set while the sheet is open: the name is valid, so Save is enabled and the refusal comes
    // from the peripherals. The sheet stays open with the reason and keeps the typed name.
    peripherals.unplugged = true;
    sheet->field()->setText("Desk mouse");
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->errorLabel()->text().toStdString(), "The device is no longer connected.");
    shoot(*sheet, "workbench-alias", "disconnected");

    peripherals.unplugged = false;
    // The same sheet and name again; this time the save succeeds and closes it.
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(page->aliasSheet(), nullptr);
    EXPECT_EQ(peripherals.aliases["mouse:m1"], "Desk mouse");
    EXPECT_EQ(page->devicePicker()->itemText(1).toStdString(), "Desk mouse");
}

TEST_F(WorkbenchPageTest, OverTheModelTheMiceAreListedAppliedAndRenamed) {
    plugMouse(1, "Wheel One");
    // The value the pointer fake gives when the switch is read back; it shows as on below.
    pointer.value = true;
    page_model->pointer().startMouseProfiles();
    lifecycleQueue.runUntilIdle();  // the monitor opens there
    // A local of the test, unlike the fixture's fake, so the page has to be dropped before the end
    // of the test, as done in the last lines.
    utilities::views::WorkbenchModelPeripherals devices(*page_model);
    buildOverTheModel(devices, {C::pointer});
    page->show();
    settle();
    // Showing the page queued the reads; they run here, and the next settle brings their results
    // to the rows.
    readQueue.runUntilIdle();
    settle();
    EXPECT_TRUE(page_model->isOn(F::mouseTrackpadIgnore)) << "showing the section reads the switch back";

    auto* picker = page->devicePicker();
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(1).toStdString(), "Wheel One");
    picker->activated(1);
    settle();
    readQueue.runUntilIdle();
    settle();
    ASSERT_TRUE(page_model->pointer().selectedMouseID().value());
    EXPECT_EQ(pointer.pointer, 1.0) << "choosing a mouse without a profile of its own writes nothing";
    EXPECT_TRUE(readCalls.empty());
    ASSERT_TRUE(page->renameButton()->isEnabled());

    // The speed row carries its sliders inline; its gear, named for assistive technology,
    // opens the mouse's profile sheet.
    auto* gear = page->row(F::mousePointer)->accessoryButton();
    ASSERT_TRUE(gear->isVisible());
    ASSERT_TRUE(gear->isEnabled());
    EXPECT_EQ(gear->accessibleName().toStdString(), "Settings");
    QTest::mouseClick(gear, Qt::LeftButton);
    settle();
    auto* detail = page->detailSheet();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->feature().id, F::mousePointer);
    EXPECT_NE(detail->findChild<QWidget*>("mousePointerSlider"), nullptr);
    shoot(*detail, "workbench-detail", "mouse-pointer");
    detail->close();
    settle();

    QTest::mouseClick(page->renameButton(), Qt::LeftButton);
    settle();
    ASSERT_NE(page->aliasSheet(), nullptr);
    // The stored alias below has lost the spaces around this name.
    page->aliasSheet()->field()->setText("  Desk mouse ");
    QTest::mouseClick(page->aliasSheet()->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(page->aliasSheet(), nullptr);
    // Asks the alias store under the id the model gave the mouse, so the name is known to have
    // gone past the page.
    EXPECT_EQ(aliases.alias(UtilityPeripheralAliasKind::mouse, *page_model->pointer().selectedMouseID().value()),
              "Desk mouse");
    EXPECT_EQ(page->devicePicker()->itemText(1).toStdString(), "Desk mouse");
    // The page goes before devices, which it points to, and before the profiles are stopped, so it
    // does not hear of the stop.
    page.reset();
    page_model->pointer().stopMouseProfiles();
}

TEST_F(WorkbenchPageTest, OverTheModelTheKeyboardsAreListedAndChoosingOnePutsItsProfileInForce) {
    // Makes the service info and, under the same registry id, gives the fake both key repeat
    // values, so that a keyboard's settings can be read when it is put in force.
    const auto plug = [&](std::uint64_t registry, std::int64_t vendor, const char* name, bool builtIn) {
        platform::HidServiceInfo info;
        info.registryID = registry;
        info.vendorID = vendor;
        info.productID = 50;
        info.product = name;
        // Derived from the name, so the two keyboards have different serial numbers although they
        // share a product id.
        info.serialNumber = std::string(name) + "-1";
        info.builtIn = builtIn;
        info.keyboard = true;
        input.keyRepeat.set(registry, platform::KeyRepeatProperty::keyRepeat, 33'333'333);
        input.keyRepeat.set(registry, platform::KeyRepeatProperty::initialKeyRepeat, 250'000'000);
        return info;
    };
    // The keyboards are published together and before the profiles start, so the first choice is
    // made between both.
    input.inventory.set({plug(101, 0x46d, "Desk Keys", false), plug(102, 1452, "Built-in Keys", true)});
    page_model->keyboards().startKeyboardProfiles();
    settle();  // the monitor opens on the lifecycle queue, and the first keyboard goes in force
    utilities::views::WorkbenchModelPeripherals devices(*page_model);
    buildOverTheModel(devices, {C::keyboard});
    page->show();
    settle();

    auto* picker = page->devicePicker();
    ASSERT_EQ(picker->count(), 3) << "the header's own entry and the two keyboards";
    EXPECT_EQ(picker->itemText(picker->currentIndex()).toStdString(), "Desk Keys")
        << "another maker's keyboard is chosen first";
    // Found by name, so the test does not rest on where the list puts it.
    const int builtIn = picker->findText("Built-in Keys");
    ASSERT_GE(builtIn, 0);
    picker->activated(builtIn);
    settle();
    ASSERT_TRUE(page_model->keyboards().selectedKeyboardID().value());
    // Being selected and being in force are separate: the first names the user's choice, the
    // second the keyboard whose profile was applied.
    EXPECT_EQ(page_model->keyboards().activeKeyboardDevice()->name, "Built-in Keys");
    EXPECT_EQ(defaults.string("utility.keyboard.selected.v1"), page_model->keyboards().selectedKeyboardID().value());
    page.reset();
    page_model->keyboards().stopKeyboardProfiles();
}

// The external keyboard the keyboard tests choose: listed, with its key repeat.
template <class Input>
platform::HidServiceInfo listDeskKeys(Input& input) {
    // Being a template spares naming the type of the fixture's input fake: anything with keyRepeat
    // and inventory will do. The registry id 101 ties the listed device to its repeat values, so
    // the numbers have to agree.
    platform::HidServiceInfo info;
    info.registryID = 101;
    info.vendorID = 0x46d;
    info.productID = 50;
    info.product = "Desk Keys";
    info.serialNumber = "DK-1";
    info.keyboard = true;
    input.keyRepeat.set(101, platform::KeyRepeatProperty::keyRepeat, 33'333'333);
    input.keyRepeat.set(101, platform::KeyRepeatProperty::initialKeyRepeat, 250'000'000);
    input.inventory.set({info});
    return info;
}

// On the keyboard page a switch of the chosen keyboard, and a lockout typed through, leave the
// page where the user had it: the rows stay, scrolled as they were, the switch keeps the focus.
TEST_F(WorkbenchPageTest, OverTheModelAKeyboardSwitchAndALockoutKeepTheKeyboardPagesScrollAndFocus) {
    const platform::HidServiceInfo info = listDeskKeys(input);
    // Plugged into the manager under the same id, so the key input sent during the lockout comes
    // from this keyboard.
    input.manager.plug(101, info);
    page_model->keyboards().startKeyboardProfiles();
    // Like settle, but with the read queue as well. Four rounds let work pass from one queue to
    // another and back.
    const auto runQueues = [&] {
        for (int round = 0; round < 4; ++round) {
            lifecycleQueue.runUntilIdle();
            readQueue.runUntilIdle();
            settle();
        }
    };
    runQueues();
    utilities::views::WorkbenchModelPeripherals devices(*page_model);
    buildOverTheModel(devices, {C::keyboard});
    page->resize(700, 420);  // shorter than its rows: the page scrolls
    page->show();
    runQueues();
    ASSERT_TRUE(page_model->keyboards().selectedKeyboardID().value());
    auto* row = page->row(F::keyboardRepeat);
    ASSERT_NE(row, nullptr);
    auto* scroll = page->findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    // Scrolled to the end, so a page that was rebuilt and started again from the top would show as
    // a smaller value.
    scroll->setValue(scroll->maximum());
    const int scrolled = scroll->value();
    QWidget* toggle = row->toggleSwitch();
    QTest::mouseClick(toggle, Qt::LeftButton);
    runQueues();
    ASSERT_TRUE(page_model->isOn(F::keyboardRepeat)) << "the switch reached the keyboard";
    EXPECT_EQ(page->row(F::keyboardRepeat), row) << "the rows were not built again";
    EXPECT_EQ(scroll->value(), scrolled);
    EXPECT_TRUE(toggle->hasFocus());

    // A lockout, typed through on the same keyboard, and over.
    page_model->keyboards().startKeyboardCleaning();
    runQueues();
    // Three inputs from registry id 101 arrive while the lockout is on.
    for (int key = 0; key < 3; ++key) input.manager.input({101, 7, 4, 11, 1});
    runQueues();
    page_model->keyboards().stopKeyboardCleaning();
    runQueues();
    EXPECT_EQ(page->row(F::keyboardRepeat), row);
    EXPECT_EQ(scroll->value(), scrolled);
    page.reset();
    page_model->keyboards().stopKeyboardProfiles();
}

TEST_F(WorkbenchPageTest, TheProfileSheetListsMiceAndKeyboardCandidates) {
    peripherals.mice.set({{.id = "m1", .name = "Wheel One", .transport = "USB", .stableIdentity = true},
                          {.id = "m2", .name = "Travel Mouse", .transport = "Bluetooth", .stableIdentity = true}});
    peripherals.selectedMouse.set("m1");
    show({C::pointer, C::keyboard});
    // The add button opens the preset sheet, which lists the devices of the category shown: mice
    // here, keyboard candidates further down.
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    settle();
    auto* sheet = page->presetSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->deviceButtons().size(), 2u);
    // The button of the mouse in use is off, since choosing it again would change nothing.
    EXPECT_FALSE(sheet->deviceButtons()[0]->isEnabled());
    QTest::mouseClick(sheet->deviceButtons()[1], Qt::LeftButton);
    settle();
    EXPECT_EQ(peripherals.calls.back(), "select mouse m2");
    // The fake moved the selection when asked, and the open sheet followed it: the two buttons
    // have changed places.
    EXPECT_TRUE(sheet->deviceButtons()[0]->isEnabled());
    EXPECT_FALSE(sheet->deviceButtons()[1]->isEnabled());
    sheet->close();
    settle();

    // The second candidate has no stable identity, so it is listed but its button stays off.
    peripherals.candidates.set({keyboard("c1", "Combo Receiver", true), keyboard("c2", "Unknown Receiver", false)});
    // The monitor words its state in the source language; the sheet says it in the window's.
    peripherals.activity.set(utilities::input::UtilityKeyboardDeviceController::permissionText);
    page->selectCategory(C::keyboard);
    settle();
    EXPECT_TRUE(page->activityButton()->isVisible());
    QTest::mouseClick(page->activityButton(), Qt::LeftButton);
    settle();
    sheet = page->presetSheet();
    ASSERT_NE(sheet, nullptr);
    // The sheet is 100 higher while it shows the activity status: 490 with it, 390 once it is
    // cleared below.
    EXPECT_EQ(sheet->height(), 490);
    ASSERT_NE(sheet->activityStatus(), nullptr);
    EXPECT_EQ(sheet->activityStatus()->text().toStdString(),
              "Showing the keyboard in use needs permission to monitor input.");
    ASSERT_EQ(sheet->deviceButtons().size(), 2u);
    EXPECT_FALSE(sheet->deviceButtons()[1]->isEnabled());
    QTest::mouseClick(sheet->deviceButtons()[0], Qt::LeftButton);
    EXPECT_EQ(peripherals.calls.back(), "confirm c1");
    shoot(*sheet, "workbench-preset", "keyboard");
    peripherals.activity.set(std::nullopt);
    settle();
    EXPECT_EQ(sheet->height(), 390);
}

TEST_F(WorkbenchPageTest, TheCleaningOverlayCountsDownStopsAndEndsALockoutThatNeverReportsIdle) {
    show({C::keyboard});
    // Asks the page's cards each time, because the overlay comes and goes with the lockout; a null
    // means that none is up.
    const auto cleaningOverlay = [&] {
        return page->areaCards<utilities::views::KeyboardLockoutCards>()->cleaningOverlay();
    };
    const auto now = clock.now();
    // The state carries its end as a point in time. The overlay shows the whole seconds left by
    // the test's clock, so now plus 3 seconds reads 3.
    peripherals.cleaning.set(UtilityKeyboardCleaningState::preparing(now + std::chrono::seconds(3)));
    settle();
    auto* overlay = cleaningOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->count()->text().toStdString(), "3");
    EXPECT_EQ(overlay->stopButton()->accessibleName().toStdString(), "Cancel");
    // Escape does not dismiss it.
    QTest::keyClick(overlay, Qt::Key_Escape);
    settle();
    EXPECT_NE(cleaningOverlay(), nullptr);
    // The fake answers the stop by going idle, and that takes the overlay down.
    QTest::mouseClick(overlay->stopButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(cleaningOverlay(), nullptr);

    // From here a stop is recorded but never answered. The calls are cleared so that the check at
    // the end counts only this lockout's stop.
    peripherals.stopIgnored = true;
    peripherals.calls.clear();
    peripherals.cleaning.set(UtilityKeyboardCleaningState::active(clock.now() + std::chrono::seconds(30)));
    settle();
    overlay = cleaningOverlay();
    ASSERT_NE(overlay, nullptr);
    clock.advance(std::chrono::seconds(1));
    // The manual clock sets off no timer, so the overlay is told to look at it: 30 seconds less 1
    // leaves 29.
    overlay->tick();
    EXPECT_EQ(overlay->count()->text().toStdString(), "29");
    // A change of language is told at once, without waiting for the next redraw.
    kit.language.set("ko");
    EXPECT_EQ(overlay->title()->text().toStdString(), kit.localizer.tr("utility.ui.035b7a76f9", "ko"));
    kit.language.set("en");
    shoot(*overlay, "workbench-cleaning", "active");
    // The lockout's end passes without an idle report: the overlay ends it itself.
    clock.advance(std::chrono::seconds(32));
    // 33 seconds have passed in all since the lockout began, past its end at 30.
    overlay->tick();
    settle();
    EXPECT_EQ(cleaningOverlay(), nullptr);
    // Exactly one stop was asked for, and the overlay is gone although the state never became
    // idle.
    EXPECT_EQ(peripherals.calls, std::vector<std::string>{"stop cleaning"});
}

TEST_F(WorkbenchPageTest, TheKeyboardSectionsShowTheSourcesTheKeyNoteAndTheWindows) {
    withKeyboardTools = true;
    keyboardTools.sources.set({{"ko.2set", "2-Set Korean"}, {"us", "ABC"}});
    show({C::keyboard, C::finder});
    const auto refreshes = [&] {
        return std::count(keyboardTools.calls.begin(), keyboardTools.calls.end(), "refresh sources");
    };
    // The row on screen asks for the sources; so does the sheet when its gear opens it.
    selectExternalKeyboard(1133);
    settle();
    // How often the row itself asks is left open; only the sheet's one extra request is counted
    // from this base.
    const auto byTheRow = refreshes();
    EXPECT_GE(byTheRow, 1);
    auto* fastGear = page->row(F::keyboardFastLanguage)->accessoryButton();
    ASSERT_TRUE(fastGear->isVisible());
    ASSERT_TRUE(fastGear->isEnabled());
    QTest::mouseClick(fastGear, Qt::LeftButton);
    settle();
    auto* detail = page->detailSheet();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->feature().id, F::keyboardFastLanguage);
    EXPECT_EQ(refreshes(), byTheRow + 1);
    const auto sources = detail->findChildren<uikit::KitLabel*>("fastInputSource");
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[0]->text().toStdString(), "2-Set Korean");
    // No desktop settings pane is opened: the section says where input sources are set.
    EXPECT_NE(detail->findChild<uikit::KitLabel*>("keyboardSettingsExplanation"), nullptr);
    detail->close();
    settle();

    // The key is picked in the sheet the switching-key row's gear opens.
    auto* gear = page->row(F::keyboardLanguageKey)->accessoryButton();
    ASSERT_TRUE(gear->isVisible());
    ASSERT_TRUE(gear->isEnabled());
    QTest::mouseClick(gear, Qt::LeftButton);
    settle();
    detail = page->detailSheet();
    ASSERT_NE(detail, nullptr);
    // Reads through detail at the time of the call, so it also serves the sheet opened again
    // further down.
    const auto note = [&] { return detail->findChild<uikit::KitLabel*>("languageKeyNote")->text().toStdString(); };
    EXPECT_EQ(note(), "Caps Lock is reserved for input-source switching; use Shift for uppercase letters.");
    auto* picker = detail->findChild<QComboBox*>("languageKeyPicker");
    ASSERT_NE(picker, nullptr);
    picker->activated(0);  // fn
    settle();
    EXPECT_EQ(note(), "The selected key is reserved for input-source switching while this feature is active.");
    // Picking a key changed the note but put nothing to use; that takes the button.
    EXPECT_TRUE(std::find(keyboardTools.calls.begin(), keyboardTools.calls.end(), "apply key") ==
                keyboardTools.calls.end());
    QTest::mouseClick(detail->findChild<QAbstractButton*>("languageKeyApply"), Qt::LeftButton);
    EXPECT_EQ(keyboardTools.calls.back(), "apply key");
    shoot(*detail, "workbench-detail", "language-key");
    detail->close();
    settle();

    // The note is the app's own text, told in the user's language.
    kit.language.set("ko");
    settle();
    QTest::mouseClick(page->row(F::keyboardLanguageKey)->accessoryButton(), Qt::LeftButton);
    settle();
    detail = page->detailSheet();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(note(), kit.localizer.tr("utility.views.language_key_note", "ko"));
    // The translated note must differ from the English one, or the check above would also pass on
    // a pack that gives English for both.
    EXPECT_NE(note(), kit.localizer.tr("utility.views.language_key_note", "en"));
    detail->close();
    kit.language.set("en");
    settle();

    utilities::input::UtilityWindowSnapshot front;
    front.title = "Report.txt";
    front.applicationName = "Editor";
    front.isFocused = true;
    // Two windows of one application, of which one has the focus, so exactly one focusedWindow
    // label is expected.
    auto back = front;
    back.title = "Notes";
    back.isFocused = false;
    keyboardTools.windowList.set({front, back});
    // The switcher has no catalogue row and no control of the page opens its sheet: the sheet
    // is built as the page builds its others.
    auto* switcher = new utilities::views::UtilityWorkbenchDetail({.id = F::finderWindowSwitcher,
                                                                   .category = C::finder,
                                                                   .title = "Window switcher",
                                                                   .summary = "Lists windows.",
                                                                   .condition = "Needs a window manager.",
                                                                   .control = UtilityWorkbenchFeature::Control::detail,
                                                                   .actionTitle = std::nullopt,
                                                                   .defaultStatus = "Ready"},
                                                                  {.model = *page_model,
                                                                   .explainInputAccess = [] {},
                                                                   .perform = [](const UtilityWorkbenchFeature&) {},
                                                                   .areaViews = {&keyboardViews}},
                                                                  kit.environment, page.get());
    // Its parent is the page, which deletes it, so it is not deleted here.
    switcher->open();
    settle();
    detail = switcher;
    EXPECT_EQ(detail->findChildren<uikit::KitLabel*>("focusedWindow").size(), 1);
    auto* load = detail->findChild<QAbstractButton*>("loadWindows");
    ASSERT_TRUE(load && load->isEnabled());
    QTest::mouseClick(load, Qt::LeftButton);
    EXPECT_EQ(keyboardTools.calls.back(), "load windows");
    // While the switcher is busy, the button and the list refuse input.
    page_model->beginQueuedToggle(true, F::finderWindowSwitcher);
    settle();
    EXPECT_FALSE(detail->findChild<QAbstractButton*>("loadWindows")->isEnabled());
    EXPECT_FALSE(detail->findChild<QWidget*>("windowList")->isEnabled());
}

TEST_F(WorkbenchPageTest, WithoutTheInputDevicesThePickersAreEmptyAndNothingLocks) {
    show({C::pointer, C::keyboard}, false);
    EXPECT_EQ(page->devicePicker()->count(), 1);
    EXPECT_FALSE(page->renameButton()->isEnabled());
    EXPECT_TRUE(page->row(F::mouseTrackpadIgnore)->inputs().isDisabled);
    // The sheet can still be opened; with nothing to list it shows a text instead.
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    settle();
    ASSERT_NE(page->presetSheet(), nullptr);
    ASSERT_NE(page->presetSheet()->emptyText(), nullptr);
}

// An area the page does not know: it is asked by row and by page, never by name.
struct RecordingAreaViews final : utilities::views::WorkbenchAreaViews {
    void addRowEditors(const utilities::views::WorkbenchRowEditorContext& /*context*/,
                       const UtilityWorkbenchFeature& feature, uikit::FeatureRowInputs& inputs) const override {
        // Adds its editor to one row only, so the test can prove that the others stay without. The
        // binding reads as off and ignores writes.
        if (feature.id != F::audioMicMute) return;
        inputs.keyAssignments.push_back(
            {.label = "Hold to talk", .isOn = uikit::Binding<bool>{[] { return false; }, [](bool) {}}});
    }
    // Keeps only the latest rows, whereas pageShown below keeps every call.
    void rowsShown(UtilityWorkbenchModel& /*model*/, const std::vector<F>& rows) const override { laidOut = rows; }
    void pageShown(UtilityWorkbenchModel& /*model*/, C category) const override { shown.push_back(category); }
    void pageHidden(UtilityWorkbenchModel& /*model*/) const override { ++hidden; }
    // Mutable because the page holds its area views as const and the callbacks are const as well.
    mutable std::vector<F> laidOut;
    mutable std::vector<C> shown;
    mutable int hidden = 0;
};

// The editors an area gives its own row show under that row alone, and the area hears its page
// come up and go and the rows it laid out.
TEST_F(WorkbenchPageTest, AnAreasViewsAreAskedByRowAndByPage) {
    // A local that the page points to; the reset at the end of the test drops the page first.
    const RecordingAreaViews recording;
    page = showAreaPage(*page_model, clock, kit.environment, {&audioViews, &recording}, {C::audio}, {900, 760});
    settle();
    // Shown, and again as the window came forward: the audio page each time.
    ASSERT_FALSE(recording.shown.empty());
    // Every recorded call has to be for audio; how many there were is left open.
    EXPECT_EQ(std::count(recording.shown.begin(), recording.shown.end(), C::audio), std::ssize(recording.shown));
    EXPECT_EQ(recording.laidOut, shownRows());
    ASSERT_NE(page->row(F::audioMicMute)->adjustmentPanel(), nullptr);
    const auto& boxes = page->row(F::audioMicMute)->adjustmentPanel()->keyCheckBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text().toStdString(), "Hold to talk");
    for (const auto id : shownRows()) {
        // Rows without editors have no panel, so there is nothing to check in them.
        if (id == F::audioMicMute || !page->row(id)->adjustmentPanel()) continue;
        EXPECT_TRUE(page->row(id)->adjustmentPanel()->keyCheckBoxes().empty()) << rawValue(id);
    }
    page->hide();
    EXPECT_EQ(recording.hidden, 1);
    page.reset();
}

// --- The rows' editors, over the model -------------------------------------------------

class WorkbenchRowEditorsTest : public WorkbenchPageTest {
protected:
    void showOverTheModel(std::vector<C> categories) {
        buildOverTheModel(devices, std::move(categories), &keyboards.views);
        page->resize(900, 900);
        page->show();
        settleAll();
    }
    // The page, the model's queues and what they post back.
    void settleAll() {
        // Unlike settle, this also runs the read and audio queues. Each turn ends with queues
        // whose results the next turn's settle brings to the page.
        for (int turn = 0; turn < 4; ++turn) {
            settle();
            readQueue.runUntilIdle();
            audioQueue.runUntilIdle();
            lifecycleQueue.runUntilIdle();
        }
    }
    void plugMouse() {
        // The name hides the base fixture's plugMouse, which has to be called by its class.
        WorkbenchPageTest::plugMouse(1, "Wheel One");
        page_model->pointer().startMouseProfiles();
        lifecycleQueue.runUntilIdle();
    }
    uikit::FeatureRowAdjustmentPanel& panel(F id) {
        auto* row = page->row(id);
        EXPECT_NE(row, nullptr) << utilities::rawValue(id);
        // A function that returns a reference cannot use ASSERT, which returns nothing. The throw
        // ends the test in its place, so no caller gets a missing panel.
        if (!row || !row->adjustmentPanel())
            throw std::runtime_error("no editors on " + std::string(utilities::rawValue(id)));
        return *row->adjustmentPanel();
    }
    // Holds the slider's knob, moves it in steps to `to` (a fraction of the track), calling
    // `whileHeld` after each step, and lets go.
    static void drag(uikit::KitSlider* slider, double to, const std::function<void()>& whileHeld) {
        const int length = slider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, slider);
        // The knob's left edge travels over the width less the knob's length; half the length more
        // gives its middle. With a width of 220 and a knob of 20, the value 50 of 0 to 100 lies at
        // 100 + 10 = 110.
        const int span = slider->width() - length;
        const int y = slider->height() / 2;
        const auto xAt = [&](int value) {
            return QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), value, span) + length / 2;
        };
        QPoint at(xAt(slider->value()), y);
        QTest::mousePress(slider, Qt::LeftButton, {}, at);
        // Pressing beside the knob would not hold it, and the checks made during the drag would
        // then prove nothing.
        ASSERT_TRUE(slider->isSliderDown()) << "the knob was not held";
        // A fraction of the range: 0.9 of 0 to 100 gives 90.
        const int target = slider->minimum() + static_cast<int>(to * (slider->maximum() - slider->minimum()));
        for (int step = 1; step <= 4; ++step) {
            // Each step starts from the value reached so far and covers a growing part of what is
            // left. From 50 to 90, with a slider that follows exactly, that is 60, 75, 86 and 90;
            // the last step has the factor 4/4, so it lands on the target.
            at = QPoint(xAt(slider->value() + (target - slider->value()) * step / 4), y);
            QTest::mouseMove(slider, at);
            // Called with the button still down, so a change sent during the drag can be caught.
            whileHeld();
        }
        QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
    }
    static int count(const std::vector<std::string>& calls, const std::string& prefix) {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [&](const std::string& call) { return call.starts_with(prefix); }));
    }
    // Derived members are destroyed before the base fixture's page, which points to these two; the
    // base TearDown has dropped the page by then.
    utilities::views::WorkbenchModelPeripherals devices{*page_model};
    utilities::views::WorkbenchModelKeyboardViews keyboards{*page_model};
};

TEST_F(WorkbenchRowEditorsTest, EachSpeedSliderSendsOneChangeWhenTheDragEnds) {
    plugMouse();
    showOverTheModel({C::pointer});
    page->devicePicker()->activated(1);
    settleAll();
    ASSERT_TRUE(page_model->pointer().selectedMouseID().value());
    auto* pointerSlider = panel(F::mousePointer).pointerSpeedSlider();
    ASSERT_NE(pointerSlider, nullptr);
    ASSERT_TRUE(pointerSlider->isEnabled());

    struct Case {
        std::string name;
        // A function rather than a pointer, so the slider is looked up when its case runs and a
        // row rebuilt by the case before does no harm.
        std::function<uikit::KitSlider*()> slider;
        std::string write;  // the pointer setting's call
    };
    const std::vector<Case> cases{
        {"pointer", [&] { return panel(F::mousePointer).pointerSpeedSlider(); }, "pointer "},
        {"scroll", [&] { return panel(F::mousePointer).scrollSpeedSlider(); }, "scroll "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        readCalls.clear();
        // An ASSERT inside drag leaves only drag; this wrapper makes such a failure end the test.
        ASSERT_NO_FATAL_FAILURE(drag(c.slider(), 0.9, [&] {
            // All queues run at each step, so a change sent too early would already be in the
            // calls.
            settleAll();
            EXPECT_EQ(count(readCalls, c.write), 0) << "a change went out while the knob was held";
        }));
        settleAll();
        EXPECT_EQ(count(readCalls, c.write), 1) << "one change when the knob is let go";
    }
    // The count says that one change went out; these say that it carried the new speeds.
    EXPECT_GT(pointer.pointer, 2.0);
    EXPECT_GT(pointer.scroll, 0.7);
    shoot(*page, "workbench-editors", "pointer");
    page.reset();
    page_model->pointer().stopMouseProfiles();
}

TEST_F(WorkbenchRowEditorsTest, AProfileChangeAskedForDuringADragWaitsForTheRelease) {
    plugMouse();
    showOverTheModel({C::pointer});
    page->devicePicker()->activated(1);
    settleAll();
    const auto mouse = page_model->pointer().selectedMouseID().value();
    ASSERT_TRUE(mouse);
    readCalls.clear();
    bool asked = false;
    ASSERT_NO_FATAL_FAILURE(drag(panel(F::mousePointer).pointerSpeedSlider(), 0.2, [&] {
        // The mouse's profile is asked for again (as choosing it does) while the knob is held.
        if (!asked) page_model->pointer().selectMouseProfile(*mouse);
        asked = true;
        settleAll();
        // The queues have run by now, so a count of 0 means that the model is holding the profile
        // back.
        EXPECT_EQ(count(readCalls, "pointer "), 0) << "a profile went out while the knob was held";
    }));
    settleAll();
    // The release's own speeds; the held-back profile then finds them in force and writes nothing.
    EXPECT_EQ(count(readCalls, "pointer "), 1);
    // Letting go has also ended the editing state that held the profile back.
    EXPECT_FALSE(page_model->pointer().mouseEditing());
    page.reset();
    page_model->pointer().stopMouseProfiles();
}

TEST_F(WorkbenchRowEditorsTest, TheBalanceGoesToTheDeviceOnceWhenTheDragEnds) {
    showOverTheModel({C::audio});
    settleAll();
    auto* slider = panel(F::audioBalance).balanceSlider();
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(slider->isEnabled()) << "the balance was read";
    // Forgets the calls made while the page was read in, so that only the drag's are counted.
    audio.calls.clear();
    ASSERT_NO_FATAL_FAILURE(drag(slider, 0.8, [&] {
        // Another row's news while the knob is held: the page passes every row its inputs again.
        page_model->setStatus(F::audioMicMute, UtilityWorkbenchText::key("utility.ui.6609ccb10f"));
        settleAll();
        EXPECT_EQ(count(audio.calls, "balance"), 0) << "the balance went out while the knob was held";
    }));
    settleAll();
    EXPECT_EQ(count(audio.calls, "balance"), 1);
    EXPECT_GT(audio.balanceValue, 0.6f);
    EXPECT_NEAR(page_model->audio().audioBalance().value(), audio.balanceValue, 1e-6);
    shoot(*page, "workbench-editors", "audio");
}

TEST_F(WorkbenchRowEditorsTest, TheKeySwitchesChangeTheSelectedKeyboardsFastKeysAndSources) {
    const platform::HidServiceInfo info = listDeskKeys(input);
    // Installed with ABC first; the switches below still show the Korean source first.
    for (const auto& [id, name] : {std::pair{"com.apple.keylayout.ABC", "ABC"},
                                   std::pair{"com.apple.inputmethod.Korean.2SetKorean", "2-Set Korean"}})
        input.sources.install({.identifier = id,
                               .localizedName = name,
                               .isEnabled = true,
                               .isSelectCapable = true,
                               .isKeyboardSource = true});
    page_model->keyboards().startKeyboardProfiles();
    lifecycleQueue.runUntilIdle();
    mainQueue.runUntilIdle();
    showOverTheModel({C::keyboard});
    ASSERT_TRUE(page_model->keyboards().selectedKeyboardID().value());

    using Key = utilities::UtilityLanguageSwitchKey;
    // In the order the row shows its check boxes, since each is taken by the same index.
    const std::vector<std::pair<Key, std::string>> keys{
        {Key::rightCommand, "Right ⌘ Command"}, {Key::function, "Fn"}, {Key::capsLock, "⇪ Caps Lock"}};
    ASSERT_EQ(panel(F::keyboardLanguageKey).keyCheckBoxes().size(), keys.size());
    for (std::size_t at = 0; at < keys.size(); ++at) {
        const auto& [key, label] = keys[at];
        SCOPED_TRACE(label);
        // Taken from the panel in each round and once more after the click, as a change may build
        // the row's boxes anew.
        auto* box = panel(F::keyboardLanguageKey).keyCheckBoxes()[at];
        EXPECT_EQ(box->text().toStdString(), label);
        ASSERT_TRUE(box->isEnabled());
        EXPECT_FALSE(page_model->keyboards().fastKey(key));
        QTest::mouseClick(box, Qt::LeftButton);
        settleAll();
        EXPECT_TRUE(page_model->keyboards().fastKey(key));
        EXPECT_TRUE(panel(F::keyboardLanguageKey).keyCheckBoxes()[at]->isChecked());
    }
    // By the keyboard too: the focus on the first switch and the space bar turns it off.
    auto* first = panel(F::keyboardLanguageKey).keyCheckBoxes()[0];
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Space);
    settleAll();
    EXPECT_FALSE(page_model->keyboards().fastKey(Key::rightCommand));
    EXPECT_TRUE(page_model->keyboards().fastKey(Key::function));

    // Another maker's keyboard: its layout row's one switch is the top row's function keys.
    auto& layout = panel(F::keyboardWindowsLayout);
    ASSERT_EQ(layout.keyCheckBoxes().size(), 1u);
    EXPECT_EQ(layout.keyCheckBoxes()[0]->text().toStdString(), "Top row keys work as the Mac's function keys");
    QTest::mouseClick(layout.keyCheckBoxes()[0], Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(page_model->keyboards().macFunctionKeys());

    // One switch per input source, named by the system where we have no name of our own.
    auto& sources = panel(F::keyboardFastLanguage);
    ASSERT_EQ(sources.keyCheckBoxes().size(), 2u);
    std::vector<std::string> labels;
    for (auto* box : sources.keyCheckBoxes()) labels.push_back(box->text().toStdString());
    // In the model's order: the Korean source first.
    EXPECT_EQ(labels, (std::vector<std::string>{"2-Set Korean", "ABC"}));
    auto* korean = sources.keyCheckBoxes()[0];
    // A source starts out enabled, so the click turns it off.
    ASSERT_TRUE(korean->isChecked());
    QTest::mouseClick(korean, Qt::LeftButton);
    settleAll();
    // Only the clicked source changed; the other keeps its setting.
    EXPECT_FALSE(page_model->keyboards().fastInputSourceEnabled("com.apple.inputmethod.Korean.2SetKorean"));
    EXPECT_TRUE(page_model->keyboards().fastInputSourceEnabled("com.apple.keylayout.ABC"));
    shoot(*page, "workbench-editors", "keyboard");
    page.reset();
    page_model->keyboards().stopKeyboardProfiles();
}

}  // namespace
}  // namespace quillmar::workbench::testing
