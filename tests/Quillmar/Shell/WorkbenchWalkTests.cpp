// The whole workbench walked in the app's main window, built from the app's own module list
// over fake services: every utility route through the sidebar, every category of each, and
// every feature's detail sheet opened from its category's page, each shown on screen with its
// section and closed again, with no warning from Qt on the way. Registered twice: offscreen
// with the other window tests, and on an X server of its own (Xvfb) as
// app_workbench_walk_xvfb_tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <map>
#include <memory>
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
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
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

}  // namespace
}  // namespace quillmar::testing
