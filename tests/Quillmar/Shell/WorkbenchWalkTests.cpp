// The whole workbench walked in the app's main window, built from the app's own module list
// over fake services, the way a user goes: every utility route through the sidebar, every
// category through its selector, every row's guide and accessory, the device header's sheets
// and the editors the rows carry, each sheet shown and closed again, by the mouse in English
// and by the keyboard in Korean, with no warning from Qt on the way. Registered twice:
// offscreen with the other window tests, and on an X server of its own (Xvfb) as
// app_workbench_walk_xvfb_tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/Shell/AppModules.h"
#include "Quillmar/Shell/DashboardWindow.h"
#include "Quillmar/Shell/MainSplitView.h"
#include "Quillmar/Shell/PageCatalogue.h"
#include "Quillmar/Shell/PageRouter.h"
#include "Quillmar/Shell/QuillmarSidebar.h"
#include "Quillmar/Shell/SidebarButton.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/FeatureRowAdjustmentPanel.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/UIKit/UtilityCopyMoreButton.h"
#include "Quillmar/Utilities/Audio/Views/AudioWorkbenchViews.h"
#include "Quillmar/Utilities/Audio/Views/WorkbenchAudioSections.h"
#include "Quillmar/Utilities/Conveniences/FinderPreferenceController.h"
#include "Quillmar/Utilities/Conveniences/Views/ConvenienceContractPanel.h"
#include "Quillmar/Utilities/Conveniences/Views/ConvenienceWorkbenchViews.h"
#include "Quillmar/Utilities/Conveniences/Views/SafariStyleSettingsModal.h"
#include "Quillmar/Utilities/Displays/Views/DisplayToolCards.h"
#include "Quillmar/Utilities/Keyboards/Views/KeyboardCleaningOverlay.h"
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchSheets.h"
#include "platform/input/SimulatedInputEventSystem.h"
#include "tests/Quillmar/Shell/AppWindowFixture.h"
#include "tests/Quillmar/Shell/FakeAppServices.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using shell::DashboardWindow;
using shell::MainSplitView;
using utilities::UtilityBackendFeatureID;
using utilities::UtilityWorkbenchCategory;
using utilities::views::UtilityWorkbenchPage;
namespace p = utilities::views::presentation;

// What Qt warned about while the walk ran.
std::vector<std::string>* warnings = nullptr;
QtMessageHandler previousHandler = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Platform notes that say a window feature does not exist here are not faults of the app.
    const bool platformNote = message.contains(QLatin1String("does not support"));
    if (warnings && type >= QtWarningMsg && !platformNote) warnings->push_back(message.toStdString());
    previousHandler(type, context, message);
}

class WorkbenchWalk : public AppWindowTest {
protected:
    WorkbenchWalk() {
        warnings = &seen;
        previousHandler = qInstallMessageHandler(recordWarnings);
    }
    ~WorkbenchWalk() override {
        qInstallMessageHandler(previousHandler);
        warnings = nullptr;
    }
    std::vector<std::string> seen;
};

// Moves the keyboard focus to `target` as a keyboard user does: Tab presses, or Shift+Tab
// where the target lies behind, each sent to the widget that has the focus. The direction is the
// shorter way round the focus chain; false when the target cannot be reached by the keys.
bool tabTo(QWidget* target) {
    const auto takesTab = [target](const QWidget* widget) {
        return widget->window() == target->window() && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() &&
               widget->isEnabled();
    };
    const auto distance = [&](bool forward) {
        QWidget* from = QApplication::focusWidget();
        if (!from) return -1;
        int steps = 0;
        for (QWidget* at = from;;) {
            at = forward ? at->nextInFocusChain() : at->previousInFocusChain();
            if (!at || at == from) return -1;
            if (!takesTab(at)) continue;
            ++steps;
            if (at == target) return steps;
        }
    };
    if (QApplication::focusWidget() == target) return true;
    // A closed sheet hands the activation back to the window under it, as the desktop's window
    // manager does; the offscreen platform leaves that to the one who closed it.
    // A sheet just shown is made active by the desktop in its own time.
    if (!processEventsUntil([&] {
            if (QApplication::activeWindow() != target->window()) target->window()->activateWindow();
            return QApplication::activeWindow() == target->window();
        }))
        return false;
    // A window that has not placed its focus yet: the first Tab enters its chain.
    if (!QApplication::focusWidget()) QTest::keyClick(target->window(), Qt::Key_Tab);
    if (QApplication::focusWidget() == target) return true;
    const int ahead = distance(true);
    const int behind = distance(false);
    if (ahead < 0 && behind < 0) return false;
    const bool forward = behind < 0 || (ahead >= 0 && ahead <= behind);
    const int steps = forward ? ahead : behind;
    for (int step = 0; step < steps + 2 && QApplication::focusWidget() != target; ++step) {
        QWidget* from = QApplication::focusWidget();
        if (!from) return false;
        QTest::keyClick(from, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
    }
    return QApplication::focusWidget() == target;
}

// Where a user opens each feature's detail sheet. A row's accessory opens those of these (the
// speed row, which carries its editors inline, by an icon-only gear; the switching-key row's
// gear waits for a chosen keyboard, which this walk has none of); the display layout's comes
// forward by itself while a new arrangement awaits the user's word (the display sections' tests
// move a monitor for it). The balance row's gear opens a sheet with its explanation alone; no
// control opens the sheets of the other features: their rows carry a switch alone.
const std::set<UtilityBackendFeatureID> kOpenedFromTheirRow = {
    UtilityBackendFeatureID::audioPriority,
    UtilityBackendFeatureID::audioVolume,
    UtilityBackendFeatureID::mousePointer,
    UtilityBackendFeatureID::storageBenchmark,
    UtilityBackendFeatureID::networkPeripheralBattery,
};

std::set<std::string> names(const std::set<UtilityBackendFeatureID>& ids) {
    std::set<std::string> found;
    for (const auto id : ids) found.insert(std::string(utilities::rawValue(id)));
    return found;
}

// The rows that carry editors under their main line, and what each must offer.
struct InlineEditor {
    UtilityBackendFeatureID id;
    std::function<bool(const uikit::FeatureRowAdjustmentPanel&)> offered;
};
const std::vector<InlineEditor> kInlineEditors = {
    {UtilityBackendFeatureID::mousePointer,
     [](const auto& panel) {
         return panel.pointerSpeedSlider() && panel.pointerSpeedSlider()->isEnabled() && panel.scrollSpeedSlider() &&
                panel.scrollSpeedSlider()->isEnabled();
     }},
    // The distance takes input once smooth scrolling is on.
    {UtilityBackendFeatureID::mouseSmooth, [](const auto& panel) { return panel.distanceSlider() != nullptr; }},
    {UtilityBackendFeatureID::audioBalance, [](const auto& panel) { return panel.balanceSlider() != nullptr; }},
    {UtilityBackendFeatureID::keyboardLanguageKey, [](const auto& panel) { return panel.keyCheckBoxes().size() == 3; }},
    {UtilityBackendFeatureID::keyboardFastLanguage, [](const auto& panel) { return !panel.keyCheckBoxes().empty(); }},
};

// From the sidebar, through each route's category selector, each row's accessory and "more"
// button, the device header's buttons and the display cards' "more" buttons, into each sheet and
// out again: in English by the mouse, in Korean by the keyboard (Tab and Shift+Tab, then the
// space bar), each at the window's opening size and at 1024x768. Every sheet a control opens is
// seen with its section, every row that carries editors shows them, and no text on the way, on
// the page or in a sheet, is cut or truncated.
TEST_F(WorkbenchWalk, EverySheetAndEditorIsReachedTheUsersWay) {
    plugDeskMouse();
    // The demo's session has two input sources enabled for fast switching to move between.
    struct Pass {
        std::string lang;
        QSize size;  // empty: the size the window opens at
    };
    for (const auto& pass : {Pass{"en", {}}, Pass{"en", {1024, 768}}, Pass{"ko", {}}, Pass{"ko", {1024, 768}}}) {
        const std::string& lang = pass.lang;
        SCOPED_TRACE(lang + (pass.size.isEmpty() ? " at the opening size" : " at 1024x768"));
        const bool byKeys = lang == "ko";
        world.preferences.selectedLanguage.set(lang);
        ASSERT_NO_FATAL_FAILURE(openWindow());
        if (!pass.size.isEmpty()) window->resize(pass.size);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        services.workbench().model.activatePersistedFeatures();
        // A click, or for the keyboard user Tab or Shift+Tab to the control and the space bar.
        const auto press = [&](QWidget* widget) {
            ASSERT_TRUE(processEventsUntil([&] { return widget->isVisible(); }))
                << widget->accessibleName().toStdString() << " never showed";
            if (byKeys) {
                ASSERT_TRUE(tabTo(widget)) << widget->metaObject()->className() << " '"
                                           << widget->accessibleName().toStdString() << "' is not reached by Tab";
                QTest::keyClick(widget, Qt::Key_Space);
            } else {
                QTest::mouseClick(widget, Qt::LeftButton);
            }
        };
        // Nothing the user sees in `where` is cut, once its layout has come to rest.
        const auto whole = [&](const QWidget& where, const std::string& what) {
            for (int pass = 0; pass < 12; ++pass) {
                QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QApplication::processEvents();
            }
            for (const auto& value : cutValues(where)) ADD_FAILURE() << what << ": " << value;
        };
        const auto idle = [&] {
            QApplication::processEvents();
            return services.workbench().model.busyFeatureIDs().value().empty();
        };

        std::map<UtilityBackendFeatureID, int> opened;
        std::set<UtilityBackendFeatureID> guides;
        std::set<UtilityBackendFeatureID> editors;
        std::set<std::string> headerSheets;
        for (auto* button : view().sidebar()->pageButtons()) {
            if (!button->itemId().starts_with("utility-")) continue;
            const std::string route = button->itemId();
            SCOPED_TRACE(route);
            press(button);
            ASSERT_TRUE(processEventsUntil([&] { return view().currentPageId() == route; }));
            auto* page = dynamic_cast<UtilityWorkbenchPage*>(view().currentPage());
            ASSERT_NE(page, nullptr);
            const auto categories = shell::PageRouter::workbenchCategories(route);
            for (std::size_t at = 0; at < categories.size(); ++at) {
                if (!page->categoryButtons().empty()) press(page->categoryButtons().at(at));
                ASSERT_TRUE(processEventsUntil(idle));
                const auto category = page->category();
                ASSERT_EQ(std::string(utilities::rawValue(category)), categories[at]);
                SCOPED_TRACE(categories[at]);
                if (category == UtilityWorkbenchCategory::pointer) {
                    auto* picker = page->devicePicker();
                    ASSERT_TRUE(processEventsUntil([&] { return picker->count() > 1; })) << "the mouse is listed";
                    if (byKeys) {
                        ASSERT_TRUE(tabTo(picker)) << "the device picker is not reached by Tab";
                        QTest::keyClick(picker, Qt::Key_Down);
                    } else {
                        // Dropped down by a click, the mouse clicked in its list. A drop-down
                        // takes no click in the first moments it shows (the release of the click
                        // that opened it): the user clicks again until the item is taken.
                        QTest::mouseClick(picker, Qt::LeftButton);
                        auto* list = picker->view();
                        ASSERT_TRUE(processEventsUntil([&] {
                            if (picker->currentIndex() == 1) return true;
                            if (!list->isVisible()) {
                                QTest::mouseClick(picker, Qt::LeftButton);
                                return false;
                            }
                            const QRect item = list->visualRect(list->model()->index(1, 0));
                            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
                            return picker->currentIndex() == 1;
                        })) << "the mouse was never chosen in the list";
                    }
                    ASSERT_TRUE(processEventsUntil([&] {
                        // The row is looked up after the events have run: they may draw it anew.
                        if (!idle()) return false;
                        auto* row = page->row(UtilityBackendFeatureID::mousePointer);
                        return row && row->adjustmentPanel() && row->adjustmentPanel()->isEnabled() &&
                               row->adjustmentPanel()->pointerSpeedSlider()->isEnabled();
                    })) << "the rows are drawn for the chosen mouse";
                }
                whole(*window, "the page");
                // The display cards' "more" sheets: the tools' guides, each opened and closed.
                if (category == UtilityWorkbenchCategory::display) {
                    using namespace utilities::views;
                    // The cards carry no meta-object of their own: found by their C++ type.
                    const auto card = [&]<class Card>(Card*) {
                        for (auto* widget : page->findChildren<QWidget*>())
                            if (auto* found = dynamic_cast<Card*>(widget)) return found;
                        return static_cast<Card*>(nullptr);
                    };
                    auto* blackout = card(static_cast<DisplayBlackoutView*>(nullptr));
                    auto* patterns = card(static_cast<DisplayTestIntegrationView*>(nullptr));
                    auto* adjustment = card(static_cast<DisplayAdjustmentIntegrationView*>(nullptr));
                    ASSERT_TRUE(blackout && patterns && adjustment) << "the display tools' cards";
                    const std::vector<std::tuple<std::string, QWidget*, std::function<uikit::DetailModal*()>>>
                        moreButtons = {
                            {"blackout", blackout->moreButton(),
                             [blackout] { return blackout->moreButton()->detailModal(); }},
                            {"test patterns", patterns->card()->moreButton(),
                             [patterns] { return patterns->detailModal(); }},
                            {"adjustment", adjustment->card()->moreButton(),
                             [adjustment] { return adjustment->detailModal(); }},
                        };
                    for (const auto& [name, more, modal] : moreButtons) {
                        SCOPED_TRACE(name);
                        press(more);
                        ASSERT_TRUE(processEventsUntil([&] { return modal() && modal()->isVisible(); }));
                        const std::string heading = modal()->headingLabel()->text().toStdString();
                        EXPECT_FALSE(heading.empty() || heading.starts_with("utility.")) << heading;
                        whole(*modal(), "the " + name + " guide");
                        QTest::keyClick(modal(), Qt::Key_Escape);
                        ASSERT_TRUE(processEventsUntil([&] { return modal() == nullptr; }));
                        headerSheets.insert("more " + name);
                    }
                }
                // The device header: the profile sheet, and the rename sheet of a mouse that
                // keeps its identity.
                if (p::hasDeviceArea(category)) {
                    press(page->addButton());
                    ASSERT_TRUE(processEventsUntil([&] { return page->presetSheet() != nullptr; }));
                    QTest::keyClick(page->presetSheet(), Qt::Key_Escape);
                    ASSERT_TRUE(processEventsUntil([&] { return page->presetSheet() == nullptr; }));
                    headerSheets.insert("profile " + categories[at]);
                    if (page->renameButton()->isEnabled()) {
                        press(page->renameButton());
                        ASSERT_TRUE(processEventsUntil([&] { return page->aliasSheet() != nullptr; }));
                        QTest::keyClick(page->aliasSheet(), Qt::Key_Escape);
                        ASSERT_TRUE(processEventsUntil([&] { return page->aliasSheet() == nullptr; }));
                        headerSheets.insert("rename " + categories[at]);
                    }
                }
                // The output sample rate's help, from its card's "more" button.
                if (category == UtilityWorkbenchCategory::audio) {
                    auto* card = page->areaCards<utilities::views::AudioPageCards>()->sampleRateCard();
                    ASSERT_NE(card, nullptr);
                    press(card->moreButton());
                    ASSERT_TRUE(processEventsUntil([&] { return card->helpSheet() != nullptr; }));
                    QTest::keyClick(card->helpSheet(), Qt::Key_Escape);
                    ASSERT_TRUE(processEventsUntil([&] { return !card->showsSampleRateHelp(); }));
                    headerSheets.insert("sample rate");
                }
                std::vector<UtilityBackendFeatureID> ids;
                for (const auto& [id, row] : page->rows()) ids.push_back(id);
                for (const auto id : ids) {
                    SCOPED_TRACE(std::string(utilities::rawValue(id)));
                    auto* row = page->row(id);
                    ASSERT_NE(row, nullptr);
                    // The row's editors show (the page draws them again once the model's lists arrive).
                    for (const auto& editor : kInlineEditors) {
                        if (editor.id != id) continue;
                        EXPECT_TRUE(processEventsUntil([&] {
                            auto* shown = page->row(id);
                            auto* panel = shown ? shown->adjustmentPanel() : nullptr;
                            return panel && panel->isVisible() && editor.offered(*panel);
                        })) << "the row's editors never showed";
                        editors.insert(id);
                    }
                    row = page->row(id);
                    ASSERT_NE(row, nullptr);
                    // The guide, from the row's "more" button, closed by its own button.
                    press(row->moreButton());
                    ASSERT_TRUE(processEventsUntil([&] { return page->guideSheet() != nullptr; }));
                    EXPECT_EQ(page->guideSheet()->feature().id, id);
                    whole(*page->guideSheet(), "the guide");
                    guides.insert(id);
                    press(page->guideSheet()->closeButton());
                    ASSERT_TRUE(processEventsUntil([&] { return page->guideSheet() == nullptr; }));
                    // The accessory: the detail sheet where it opens one.
                    row = page->row(id);
                    auto* accessory = row ? row->accessoryButton() : nullptr;
                    if (!accessory || !accessory->isVisible() || !accessory->isEnabled()) continue;
                    // The cleaning action's countdown comes up over the page; its button stops it.
                    if (id == UtilityBackendFeatureID::keyboardClean) {
                        press(accessory);
                        ASSERT_TRUE(processEventsUntil([&] {
                            return page->areaCards<utilities::views::KeyboardLockoutCards>()->cleaningOverlay() !=
                                   nullptr;
                        })) <<
                            [&] {
                                const auto& status = services.workbench().model.status().value();
                                const auto& errors = services.workbench().model.statusErrors().value();
                                const auto found = status.find(id);
                                const auto error = errors.find(id);
                                return (found == status.end() ? std::string("-") : found->second) + " / " +
                                       (error == errors.end() ? std::string("-") : error->second);
                            }();
                        press(
                            page->areaCards<utilities::views::KeyboardLockoutCards>()->cleaningOverlay()->stopButton());
                        ASSERT_TRUE(processEventsUntil([&] {
                            return page->areaCards<utilities::views::KeyboardLockoutCards>()->cleaningOverlay() ==
                                   nullptr;
                        }));
                        headerSheets.insert("cleaning");
                        continue;
                    }
                    if (!kOpenedFromTheirRow.contains(id)) continue;
                    press(accessory);
                    ASSERT_TRUE(processEventsUntil([&] { return page->detailSheet() != nullptr; }));
                    auto* sheet = page->detailSheet();
                    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet)) << "the sheet never showed";
                    EXPECT_EQ(sheet->feature().id, id);
                    ASSERT_NE(sheet->section(), nullptr);
                    EXPECT_FALSE(sheet->section()->findChildren<QWidget*>().empty()) << "an empty section";
                    whole(*sheet, "the detail sheet");
                    ++opened[id];
                    QTest::keyClick(sheet, Qt::Key_Escape);
                    ASSERT_TRUE(processEventsUntil([&] { return page->detailSheet() == nullptr; }));
                }
                // The browser style's settings, from its row in the apps category's panel.
                if (auto* panel = page->areaCards<utilities::views::ConveniencePageCards>()->panel(
                        utilities::views::ConvenienceContractSection::apps)) {
                    using Row = utilities::views::ConvenienceContractPanelModel::Row;
                    auto* safari = panel->row(Row::safariStyle);
                    ASSERT_NE(safari, nullptr);
                    ASSERT_TRUE(processEventsUntil([&] { return safari->accessoryButton()->isEnabled(); }));
                    press(safari->accessoryButton());
                    ASSERT_TRUE(processEventsUntil([&] { return panel->safariStyleSettings() != nullptr; }));
                    QTest::keyClick(panel->safariStyleSettings(), Qt::Key_Escape);
                    ASSERT_TRUE(processEventsUntil([&] { return panel->safariStyleSettings() == nullptr; }));
                    headerSheets.insert("browser style");
                }
            }
        }
        std::set<UtilityBackendFeatureID> reached;
        for (const auto& [id, count] : opened) reached.insert(id);
        EXPECT_EQ(names(reached), names(kOpenedFromTheirRow)) << "a detail sheet a row opens was not reached";
        std::set<UtilityBackendFeatureID> offered;
        for (const auto& editor : kInlineEditors) offered.insert(editor.id);
        EXPECT_EQ(names(editors), names(offered)) << "a row's editors were not shown";
        EXPECT_EQ(guides.size(), world.workbench.pages().model.features().size() - 2)
            << "every row's guide but those of the layout (the display card's) and the other maker's layout";
        EXPECT_EQ(headerSheets, (std::set<std::string>{"profile pointer", "profile keyboard", "rename pointer",
                                                       "cleaning", "sample rate", "browser style", "more blackout",
                                                       "more test patterns", "more adjustment"}));
        // Without input access a row that needs it says why, from its lock button.
        auto& session = world.workbenchInputEvents();
        session.setTrusted(false);
        for (auto* button : view().sidebar()->pageButtons())
            if (button->itemId() == "utility-input") press(button);
        ASSERT_TRUE(processEventsUntil([&] { return view().currentPageId() == "utility-input"; }));
        auto* inputPage = dynamic_cast<UtilityWorkbenchPage*>(view().currentPage());
        ASSERT_NE(inputPage, nullptr);
        press(inputPage->categoryButtons().at(1));
        ASSERT_TRUE(processEventsUntil([&] {
            auto* row = inputPage->row(UtilityBackendFeatureID::keyboardClean);
            return row && row->accessoryButton()->isVisible() &&
                   row->inputs().accessorySystemImage == std::optional<std::string>("lock.open.fill");
        }));
        press(inputPage->row(UtilityBackendFeatureID::keyboardClean)->accessoryButton());
        ASSERT_TRUE(processEventsUntil([&] { return inputPage->inputAccessNote() != nullptr; }));
        QTest::keyClick(inputPage->inputAccessNote(), Qt::Key_Escape);
        ASSERT_TRUE(processEventsUntil([&] { return inputPage->inputAccessNote() == nullptr; }));
        EXPECT_EQ(inputPage->areaCards<utilities::views::KeyboardLockoutCards>()->cleaningOverlay(), nullptr)
            << "a locked row runs nothing";
        session.setTrusted(true);
        services.workbench().model.deactivate();
        ASSERT_TRUE(processEventsUntil(idle));
        window.reset();
        QApplication::processEvents();
    }
    EXPECT_EQ(seen, std::vector<std::string>{});
}

// Every category of every utility route, in English and Korean, with each switch the category
// shows clicked on and off again as the user would, the GUI-thread guard on every interface an
// area reaches (files, the display server, the input devices, the daemon): a switch whose work
// runs on the GUI thread fails the walk.
TEST_F(WorkbenchWalk, EveryRowSwitchesOnAndOffWithTheGuiThreadGuardOn) {
    using utilities::views::ConvenienceContractSection;
    // A mouse is plugged in, so that the pointer's rows can be switched.
    plugDeskMouse();
    for (const std::string lang : {"en", "ko"}) {
        SCOPED_TRACE(lang);
        world.preferences.selectedLanguage.set(lang);
        ASSERT_NO_FATAL_FAILURE(openWindow());
        // The window has the keyboard focus, so a click gives it to the switch clicked.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // As the app does once admitted: the stored switches start, the mice and keyboards are
        // followed.
        services.workbench().model.activatePersistedFeatures();
        std::set<UtilityWorkbenchCategory> visited;
        std::set<std::string> switched;
        // What a click started has come back: the model's rows are idle, the conveniences' work
        // queue is empty and what it posted has run.
        const auto settled = [&] {
            QApplication::processEvents();
            if (!services.workbench().model.busyFeatureIDs().value().empty()) return false;
            for (const auto* panel : window->findChildren<utilities::views::ConvenienceContractPanel*>())
                for (const auto row : panel->model().rows())
                    if (panel->model().inputs(row).isBusy) return false;
            return true;
        };
        // The page draws its rows again on a zero timer after each change: a few more turns of
        // the event loop let it, so a row is judged by what the model now says.
        const auto drawn = [] {
            for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
        };
        // Each click looks the row up again, after the events have run: the page may have drawn
        // its rows anew, and a row being replaced is judged once the new one shows.
        std::map<std::string, std::string> skipped;
        const auto flip = [&](const std::function<uikit::FeatureRow*()>& find, const std::string& name) {
            SCOPED_TRACE(name);
            for (int click = 0; click < 2; ++click) {
                ASSERT_TRUE(processEventsUntil([&] {
                    if (!settled()) return false;
                    auto* row = find();
                    return row && row->isVisible();
                })) << "the row never showed";
                auto* toggle = find()->toggleSwitch();
                if (!toggle || !toggle->isVisible() || !toggle->isEnabled()) {
                    skipped[name] = !toggle || !toggle->isVisible() ? "no switch shown" : "disabled";
                    return;
                }
                // The click keeps the user's place: the keyboard focus on the switch and the list
                // where it was scrolled to, while the switch's work runs and after.
                QScrollArea* list = nullptr;
                for (QWidget* up = toggle->parentWidget(); up && !list; up = up->parentWidget())
                    list = qobject_cast<QScrollArea*>(up);
                ASSERT_NE(list, nullptr);
                list->ensureWidgetVisible(toggle);
                const int scrolled = list->verticalScrollBar()->value();
                QTest::mouseClick(toggle, Qt::LeftButton);
                ASSERT_TRUE(processEventsUntil(settled)) << "the switch never settled";
                drawn();
                EXPECT_EQ(QApplication::focusWidget(), find()->toggleSwitch()) << "the focus left the switch";
                EXPECT_EQ(list->verticalScrollBar()->value(), scrolled) << "the list jumped";
                switched.insert(name);
                skipped.erase(name);
            }
        };
        for (auto* button : view().sidebar()->pageButtons()) {
            if (!button->itemId().starts_with("utility-")) continue;
            const std::string route = button->itemId();
            SCOPED_TRACE(route);
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_TRUE(processEventsUntil([&] { return view().currentPageId() == route; }));
            auto* page = dynamic_cast<UtilityWorkbenchPage*>(view().currentPage());
            ASSERT_NE(page, nullptr);
            const auto categories = shell::PageRouter::workbenchCategories(route);
            for (std::size_t at = 0; at < categories.size(); ++at) {
                if (!page->categoryButtons().empty()) QTest::mouseClick(page->categoryButtons().at(at), Qt::LeftButton);
                ASSERT_TRUE(processEventsUntil(settled));
                drawn();
                visited.insert(page->category());
                // The mouse is chosen in the device picker, by key, as a user may.
                auto* picker = page->devicePicker();
                if (page->category() == UtilityWorkbenchCategory::pointer) {
                    ASSERT_TRUE(picker && picker->isVisible());
                    ASSERT_TRUE(processEventsUntil([&] { return picker->count() > 1; })) << "the mouse is listed";
                    ASSERT_TRUE(tabTo(picker)) << "the device picker is not reached by Tab";
                    QTest::keyClick(picker, Qt::Key_Down);
                    ASSERT_TRUE(processEventsUntil(
                        [&] { return services.workbench().model.pointer().selectedMouseID().value().has_value(); }));
                    // The rows are drawn again for the chosen mouse.
                    ASSERT_TRUE(processEventsUntil([&] {
                        if (!settled()) return false;
                        auto* trackpad = page->row(UtilityBackendFeatureID::mouseTrackpadIgnore);
                        return trackpad && trackpad->toggleSwitch() && trackpad->toggleSwitch()->isEnabled();
                    }));
                }
                // The rows can be drawn again while switching: each is looked up afresh.
                std::vector<UtilityBackendFeatureID> ids;
                for (const auto& [id, row] : page->rows()) ids.push_back(id);
                for (const auto id : ids) {
                    const auto find = [&page, id] { return page->row(id); };
                    if (find() && find()->toggleSwitch()) {
                        ASSERT_NO_FATAL_FAILURE(flip(find, std::string(utilities::rawValue(id))));
                    }
                }
                for (const auto section : {ConvenienceContractSection::all, ConvenienceContractSection::finder,
                                           ConvenienceContractSection::system, ConvenienceContractSection::apps}) {
                    auto* panel = page->areaCards<utilities::views::ConveniencePageCards>()->panel(section);
                    if (!panel || !panel->isVisible()) continue;
                    const qsizetype count = panel->findChildren<uikit::FeatureRow*>().size();
                    for (qsizetype index = 0; index < count; ++index) {
                        const auto find = [panel, index] {
                            return panel->findChildren<uikit::FeatureRow*>().value(index);
                        };
                        auto* row = find();
                        if (row && row->toggleSwitch()) {
                            ASSERT_NO_FATAL_FAILURE(flip(find, row->titleLabel()->text().toStdString()));
                        }
                    }
                }
            }
        }
        EXPECT_EQ(visited.size(), 7u) << "every category of the five routes";
        EXPECT_GE(switched.size(), 10u) << "the rows' switches";
        for (const auto id : {UtilityBackendFeatureID::mouseTrackpadIgnore, UtilityBackendFeatureID::finderPathBar,
                              UtilityBackendFeatureID::audioMicMute})
            EXPECT_TRUE(switched.contains(std::string(utilities::rawValue(id))))
                << utilities::rawValue(id) << ": " << skipped[std::string(utilities::rawValue(id))];
        EXPECT_TRUE(processEventsUntil([&] { return std::filesystem::exists(world.browserStyleSheet()); }))
            << "the browser row's switch wrote the style sheet";
        // The file manager's own preferences, on its card in the file manager category.
        const auto fileManagerRows = lang == "en" ? std::vector<std::string>{"Show hidden files", "Show the status bar"}
                                                  : std::vector<std::string>{"숨김 파일 보기", "상태 막대 보기"};
        for (const auto& title : fileManagerRows)
            EXPECT_TRUE(switched.contains(title)) << title << ": " << skipped[title];
        EXPECT_EQ(world.fileManagerPreference("AppleShowAllFiles",
                                              utilities::conveniences::FinderPreferenceController::finderDomain),
                  nlohmann::json(false))
            << "switched on and off again";
        // As at the quit: everything is handed back, off the GUI thread too.
        services.workbench().model.deactivate();
        ASSERT_TRUE(processEventsUntil(settled));
        window.reset();
        QApplication::processEvents();
    }
    EXPECT_EQ(seen, std::vector<std::string>{});
}

}  // namespace
}  // namespace quillmar::testing
