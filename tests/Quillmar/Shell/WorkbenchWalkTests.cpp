// The whole workbench walked in the app's main window, built from the app's own module list
// over fake services: every utility route through the sidebar, every category of each, and
// every feature's detail sheet opened from its category's page, each shown on screen with its
// section and closed again, with no warning from Qt on the way. Registered twice: offscreen
// with the other window tests, and on an X server of its own (Xvfb) as
// app_workbench_walk_xvfb_tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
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
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/Utilities/Views/ConvenienceContractPanel.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchSheets.h"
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

// The category a feature lives in, by the prefix of its name; the features the catalogue
// lists carry their own.
UtilityWorkbenchCategory categoryOf(UtilityBackendFeatureID id) {
    const std::string name(utilities::rawValue(id));
    const std::vector<std::pair<std::string, UtilityWorkbenchCategory>> prefixes = {
        {"audio-", UtilityWorkbenchCategory::audio},   {"display-", UtilityWorkbenchCategory::display},
        {"mouse-", UtilityWorkbenchCategory::pointer}, {"keyboard-", UtilityWorkbenchCategory::keyboard},
        {"finder-", UtilityWorkbenchCategory::finder}, {"storage-", UtilityWorkbenchCategory::system},
        {"network-", UtilityWorkbenchCategory::apps},
    };
    for (const auto& [prefix, category] : prefixes)
        if (name.starts_with(prefix)) return category;
    ADD_FAILURE() << "no category for " << name;
    return UtilityWorkbenchCategory::system;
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

TEST_F(WorkbenchWalk, EveryCategoryAndEveryDetailSheetOpensWithItsSection) {
    ASSERT_NO_FATAL_FAILURE(openWindow());

    std::map<UtilityBackendFeatureID, int> opened;
    std::set<UtilityWorkbenchCategory> visited;
    // The utility routes the sidebar offers.
    std::vector<shell::SidebarButton*> routes;
    for (auto* button : view().sidebar()->pageButtons())
        if (button->itemId().starts_with("utility-")) routes.push_back(button);
    ASSERT_GE(routes.size(), 4u);
    for (auto* button : routes) {
        const std::string route = button->itemId();
        SCOPED_TRACE(route);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return view().currentPageId() == route; }));
        auto* page = dynamic_cast<UtilityWorkbenchPage*>(view().currentPage());
        ASSERT_NE(page, nullptr);
        const auto categories = shell::PageRouter::workbenchCategories(route);
        for (std::size_t at = 0; at < categories.size(); ++at) {
            // A route of one category has no selector: it shows that category at once.
            if (!page->categoryButtons().empty()) QTest::mouseClick(page->categoryButtons().at(at), Qt::LeftButton);
            QApplication::processEvents();
            const auto category = page->category();
            EXPECT_EQ(std::string(utilities::rawValue(category)), categories[at]);
            visited.insert(category);
            for (const auto id : utilities::allUtilityBackendFeatureIDs()) {
                if (categoryOf(id) != category || opened.contains(id)) continue;
                SCOPED_TRACE(std::string(utilities::rawValue(id)));
                // The catalogue's feature where it lists one; the others open from the panels.
                workbench::UtilityWorkbenchFeature feature{
                    .id = id,
                    .category = category,
                    .title = std::string(utilities::rawValue(id)),
                    .summary = "",
                    .condition = "",
                    .control = workbench::UtilityWorkbenchFeature::Control::detail,
                    .actionTitle = std::nullopt,
                    .defaultStatus = ""};
                for (const auto& listed : world.workbenchPages.model.features())
                    if (listed.id == id) feature = listed;
                page->openDetail(feature);
                auto* sheet = page->detailSheet();
                ASSERT_NE(sheet, nullptr);
                EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet)) << "the sheet never showed";
                QApplication::processEvents();
                ASSERT_NE(sheet->section(), nullptr);
                const auto section = p::detailSection(id);
                // The general section may be empty, and the layout's shows only while a change
                // awaits confirmation.
                if (section != p::DetailSection::general && section != p::DetailSection::none &&
                    section != p::DetailSection::displayLayout) {
                    EXPECT_FALSE(sheet->section()->findChildren<QWidget*>().empty()) << "an empty section";
                }
                EXPECT_EQ(sheet->feature().id, id);
                ++opened[id];
                sheet->close();
                EXPECT_TRUE(processEventsUntil([&] { return page->detailSheet() == nullptr; }));
            }
        }
    }
    EXPECT_EQ(visited.size(), 7u) << "every category of the five routes";
    EXPECT_EQ(opened.size(), utilities::allUtilityBackendFeatureIDs().size()) << "every feature's sheet";
    EXPECT_EQ(seen, std::vector<std::string>{});
}

// Every category of every utility route, in English and Korean, with each switch the category
// shows clicked on and off again as the user would, the GUI-thread guard on every interface an
// area reaches (files, the display server, the input devices, the daemon): a switch whose work
// runs on the GUI thread fails the walk.
TEST_F(WorkbenchWalk, EveryRowSwitchesOnAndOffWithTheGuiThreadGuardOn) {
    using utilities::views::ConvenienceContractSection;
    // A mouse is plugged in, so that the pointer's rows can be switched.
    platform::HidServiceInfo mouse;
    mouse.registryID = 41;
    mouse.vendorID = 0x46d;
    mouse.productID = 0xc077;
    mouse.product = "Desk Mouse";
    mouse.serialNumber = "DM-1";
    mouse.transport = "USB";
    mouse.builtIn = false;
    mouse.mouse = true;
    world.workbenchAreas.mouseManager.plug(1, mouse);
    for (const std::string lang : {"en", "ko"}) {
        SCOPED_TRACE(lang);
        world.preferences.selectedLanguage.set(lang);
        ASSERT_NO_FATAL_FAILURE(openWindow());
        // As the app does once admitted: the stored switches start, the mice and keyboards are
        // followed.
        services.workbench().model.activatePersistedFeatures();
        std::set<UtilityWorkbenchCategory> visited;
        std::set<std::string> switched;
        // What a click started has come back: the model's rows are idle, the conveniences' work
        // queue is empty and what it posted has run.
        const auto settled = [&] {
            world.convenienceWork.sync([] {});
            QApplication::processEvents();
            return services.workbench().model.busyFeatureIDs().value().empty() &&
                   !world.conveniences.state().safariStyleApplying && !world.conveniences.state().dockApplying &&
                   !world.conveniences.state().diskApplying;
        };
        // The page draws its rows again on a zero timer after each change: a few more turns of
        // the event loop let it, so a row is judged by what the model now says.
        const auto drawn = [] {
            for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
        };
        // Each click looks the row up again: the page may have drawn its rows anew, and a row
        // being replaced is judged once the new one shows.
        std::map<std::string, std::string> skipped;
        const auto flip = [&](const std::function<uikit::FeatureRow*()>& find, const std::string& name) {
            SCOPED_TRACE(name);
            for (int click = 0; click < 2; ++click) {
                ASSERT_TRUE(processEventsUntil([&] {
                    auto* row = find();
                    return settled() && row && row->isVisible();
                })) << "the row never showed";
                auto* toggle = find()->toggleSwitch();
                if (!toggle || !toggle->isVisible() || !toggle->isEnabled()) {
                    skipped[name] = !toggle || !toggle->isVisible() ? "no switch shown" : "disabled";
                    return;
                }
                QTest::mouseClick(toggle, Qt::LeftButton);
                ASSERT_TRUE(processEventsUntil(settled)) << "the switch never settled";
                drawn();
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
                    picker->setFocus();
                    QTest::keyClick(picker, Qt::Key_Down);
                    ASSERT_TRUE(processEventsUntil(
                        [&] { return services.workbench().model.pointer().selectedMouseID().value().has_value(); }));
                    // The rows are drawn again for the chosen mouse.
                    ASSERT_TRUE(processEventsUntil([&] {
                        auto* trackpad = page->row(UtilityBackendFeatureID::mouseTrackpadIgnore);
                        return settled() && trackpad && trackpad->toggleSwitch() &&
                               trackpad->toggleSwitch()->isEnabled();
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
                    auto* panel = page->conveniencePanel(section);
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
        EXPECT_TRUE(world.safariFiles.writes > 0) << "the browser row's switch wrote the style sheet";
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
