// Safe departure as the app's workbench composes it: the storage of the host root (the demo's
// simulated disk below a private root, whose open files are read from /proc), the desktop's
// alerts offscreen with the shipped texts, its blocking work on the disks' own queue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>

#include "Quillmar/Utilities/Audio/AudioWorkbenchArea.h"
#include "Quillmar/Utilities/Conveniences/ConveniencesWorkbenchArea.h"
#include "Quillmar/Utilities/Displays/DisplayToolsWorkbenchArea.h"
#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/InputRuntimeWorkbenchArea.h"
#include "Quillmar/Utilities/Network/NetworkWorkbenchArea.h"
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"
#include "Quillmar/Utilities/Storage/StorageWorkbenchArea.h"
#include "Quillmar/Utilities/Views/WorkbenchModule.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/Quillmar/Utilities/App/AppWorkbenchFixture.h"

namespace quillmar::testing {
namespace {

class AppWorkbenchDeparture : public ::testing::Test, protected AppWorkbenchFixture {
protected:
    // The departure's alert on screen, if any.
    static QMessageBox* alert() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->objectName() == "departureAlert" && box->isVisible())
                return box;
        return nullptr;
    }
    static QMessageBox* alertTitled(const std::string& title) {
        QMessageBox* shown = nullptr;
        processEventsUntil([&] { return (shown = alert()) && shown->text().toStdString() == title; });
        return shown && shown->text().toStdString() == title ? shown : nullptr;
    }
    std::string en(std::string_view key) const { return kit.localizer.tr(key, "en"); }
};

// The app's workbench is its list of area modules: nothing is built before the pages ask, and
// then every built-in area is on the model's list.
TEST_F(AppWorkbenchDeparture, EveryBuiltInAreaIsOnTheListTheAppsWorkbenchMakes) {
    EXPECT_FALSE(workbench->built());
    const auto& model = workbench->pages().model;
    EXPECT_TRUE(workbench->built());
    EXPECT_NE(model.findArea<utilities::displays::DisplaysWorkbenchArea>(), nullptr);
    EXPECT_NE(model.findArea<utilities::input::PointerWorkbenchArea>(), nullptr);
    EXPECT_NE(model.findArea<utilities::input::KeyboardWorkbenchArea>(), nullptr);
    EXPECT_NE(model.findArea<utilities::audio::AudioWorkbenchArea>(), nullptr);
    EXPECT_NE(model.findArea<utilities::network::NetworkWorkbenchArea>(), nullptr);
    EXPECT_NE(model.findArea<utilities::input::InputRuntimeWorkbenchArea>(), nullptr);
    EXPECT_NE(model.findArea<utilities::storage::StorageWorkbenchArea>(), nullptr);
    EXPECT_NE(model.findArea<utilities::conveniences::ConveniencesWorkbenchArea>(), nullptr);
    EXPECT_NE(model.findArea<utilities::displays::DisplayToolsWorkbenchArea>(), nullptr);
}

// The demo's disk is idle: one step ejects it, the report counts itself down on its button and
// closes by itself, and a second departure finds no disk left.
TEST_F(AppWorkbenchDeparture, AnIdleDiskIsEjectedAndTheReportClosesItself) {
    workbench->beginDeparture();
    auto* report = alertTitled(en("utility.ui.80a4dd8b19"));
    ASSERT_NE(report, nullptr) << (alert() ? alert()->text().toStdString() : "no alert");
    EXPECT_EQ(report->informativeText().toStdString(), en("utility.ui.7f99008fc7"));
    const QPointer<QMessageBox> shown = report;
    const auto counting = en("utility.ui.a848c816e7").substr(0, en("utility.ui.a848c816e7").find("%s"));
    ASSERT_TRUE(processEventsUntil([&] {
        return shown && shown->buttons().value(0)->text().toStdString().starts_with(counting);
    })) << "the button counts the seconds down";
    ASSERT_TRUE(processEventsUntil([&] { return shown.isNull() || !shown->isVisible(); }, std::chrono::seconds(20)))
        << "the report closes by itself";

    workbench->beginDeparture();
    auto* none = alertTitled(en("utility.ui.424882e662"));
    ASSERT_NE(none, nullptr);
    const QPointer<QMessageBox> note = none;
    QTest::mouseClick(none->buttons().value(0), Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return note.isNull() || !note->isVisible(); }));
}

// A file held open on the disk by this very process: nothing is ejected, the alert lists who
// holds which file, offers no application to quit (the app itself is never one) and its only
// button ends the run; the disk stays, and the next departure may start again.
TEST_F(AppWorkbenchDeparture, ADiskInUseShowsWhoHoldsItAndStays) {
    const auto held = root.resolve("/Volumes/Quillmar Demo/report.txt");
    std::filesystem::create_directories(held.parent_path());
    const int descriptor = ::open(held.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    const auto closeIt =
        std::unique_ptr<const int, void (*)(const int*)>(&descriptor, [](const int* fd) { ::close(*fd); });
    std::string command;
    std::getline(std::ifstream("/proc/self/comm"), command);
    workbench->beginDeparture();
    auto* inUse = alertTitled(en("utility.ui.a1aa4549b8"));
    ASSERT_NE(inUse, nullptr) << (alert() ? alert()->text().toStdString() : "no alert");
    EXPECT_EQ(inUse->informativeText().toStdString(), en("utility.ui.f20b29eed3"));
    auto* uses = inUse->findChild<QPlainTextEdit*>("departureUses");
    ASSERT_NE(uses, nullptr);
    EXPECT_TRUE(uses->isVisible());
    EXPECT_EQ(uses->toPlainText().toStdString(), command + "\n" + held.string());
    ASSERT_EQ(inUse->buttons().size(), 1);
    EXPECT_EQ(inUse->buttons()[0]->text().toStdString(), en("utility.ui.1e8c10206f"));
    saveScreenshot(*inUse, "departure-alert", "in-use", uikit::Appearance::light, "en");
    const QPointer<QMessageBox> shown = inUse;
    QTest::mouseClick(inUse->buttons()[0], Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return shown.isNull() || !shown->isVisible(); }));

    // The run is over and the disk is still there: the next one finds it held again.
    workbench->beginDeparture();
    ASSERT_NE(alertTitled(en("utility.ui.a1aa4549b8")), nullptr);
    alert()->buttons()[0]->click();
}

}  // namespace
}  // namespace quillmar::testing
