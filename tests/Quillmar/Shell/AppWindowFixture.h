#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>
#include <string>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/Shell/AppModules.h"
#include "Quillmar/Shell/DaemonOutageNotice.h"
#include "Quillmar/Shell/DashboardWindow.h"
#include "Quillmar/Shell/MainSplitView.h"
#include "Quillmar/Shell/PageCatalogue.h"
#include "Quillmar/Shell/QuillmarRootView.h"
#include "Quillmar/Shell/QuillmarSidebar.h"
#include "Quillmar/Shell/SidebarButton.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "tests/Quillmar/Shell/FakeAppServices.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/support/GuiThreadGuard.h"
#include "tests/support/SysfsInputDevice.h"

namespace quillmar::testing {

// The app's main window, built in the test from the app's own module list over fake services,
// in the light look.
class AppWindowTest : public ::testing::Test {
protected:
    AppWindowTest()
        : localizer(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR))),
          world(localizer),
          services(world.services()),
          modules(services) {
        modules.addPages(pages);
        QApplication::setPalette(uikit::KitTheme::standardPalette(uikit::Appearance::light));
    }

    void TearDown() override {
        window.reset();
        // What the pages started off the GUI thread finishes before the fakes go.
        QApplication::processEvents();
    }

    void openWindow(const shell::DaemonOutageNotice* outage = nullptr) {
        window = world.showWindow(pages, outage);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    shell::MainSplitView& view() { return *window->rootView()->mainSplitView(); }

    // Shows a page through the sidebar, as the user would.
    void choose(const std::string& pageId) {
        auto& sidebar = *view().sidebar();
        if (pageId == "settings") {
            QTest::mouseClick(sidebar.footerButton(shell::SidebarFooterButton::Action::settings), Qt::LeftButton);
        } else {
            for (auto* button : sidebar.pageButtons())
                if (button->itemId() == pageId) QTest::mouseClick(button, Qt::LeftButton);
        }
        ASSERT_TRUE(processEventsUntil([&] { return view().currentPageId() == pageId; })) << pageId;
    }

    // A USB mouse is plugged in (in the workbench's private root, as the kernel lists it), so
    // that the pointer's rows and the device picker have one. Before the workbench is built.
    void plugDeskMouse() {
        SysfsInputDevice{.number = 41,
                         .name = "Desk Mouse",
                         .uniq = "DM-1",
                         .phys = "usb-0000:00:14.0-2/input0",
                         .vendor = "046d",
                         .product = "c077",
                         .ev = "17",
                         .keys = SysfsInputDevice::mouseKeys,
                         .rel = SysfsInputDevice::mouseAxes}
            .plugInto(world.workbenchRoot.root());
    }

    l10n::Localizer localizer;
    FakeAppServices world;
    // From here on, the thread that runs the window is the GUI thread.
    GuiThreadGuard::Scope gui;
    shell::AppServices services;
    shell::AppModules modules;
    shell::PageCatalogue pages;
    std::unique_ptr<shell::DashboardWindow> window;
};

}  // namespace quillmar::testing
