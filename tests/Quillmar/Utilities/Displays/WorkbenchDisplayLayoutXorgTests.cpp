// The workbench's saved display arrangement on a real X server (Xorg with the dummy driver):
// a resolution change put back and rolled back when nobody confirms it, and the rollback an app
// that quit in the middle leaves to the next start.
#include <chrono>

#include "Quillmar/Utilities/Displays/UtilityDisplayLayoutRecovery.h"
#include "platform/display/SystemDisplays.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"
#include "tests/support/XorgDummyServer.h"

namespace quillmar::workbench::testing {
namespace {

using namespace std::chrono_literals;
using Feature = UtilityBackendFeatureID;
using utilities::displays::DisplayLayout;

// The display area over the X server's RandR; DDC and the keys stay simulated.
struct XorgDisplayArea {
    XorgDisplayArea(const std::string& display, SimulatedDisplayArea& simulated, platform::DispatchQueue& rollbackQueue,
                    platform::DispatchQueue& mainQueue, const platform::Clock& clock,
                    utilities::UtilityActivityLog& journal)
        : configuration(platform::makeSystemDisplayConfiguration({display, "", "x11"})),
          parts(utilities::displays::assembleDisplays({
              .displays = *configuration,
              .i2c = simulated.set,
              .keys = simulated.set,
              .rollbackQueue = rollbackQueue,
              .mainQueue = mainQueue,
              .clock = clock,
              .pause = [](platform::Clock::Duration) {},
              .colorProfileFolders = {},
              .journal = journal,
              .capture = simulated.capture,
              .notices = simulated.notices,
          })) {}
    DisplayLayout capture() { return parts.layout->capture(); }

    std::unique_ptr<platform::DisplayConfiguration> configuration;
    utilities::displays::DisplaysParts parts;
};

class WorkbenchDisplayLayoutXorgTest : public WorkbenchModelFixture {
protected:
    static void SetUpTestSuite() { server = new quillmar::testing::XorgDummyServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (server->display().empty()) GTEST_SKIP() << server->skipReason();
        area = std::make_unique<XorgDisplayArea>(server->display(), displays, rollbackQueue, mainQueue, clock,
                                                 activityLog);
        ASSERT_EQ(area->configuration->unavailableReason(), std::nullopt);
        original = area->capture();
        ASSERT_EQ(original.displays.size(), 1u);
        makeModel();
    }
    void TearDown() override {
        model.reset();
        if (area) area->parts.layout->apply(original);
    }
    utilities::displays::UtilityDisplayServices& displayServices() override { return *area->parts.services; }

    void settle() {
        for (int i = 0; i < 8; ++i) {
            displayQueue.runUntilIdle();
            mainQueue.runUntilIdle();
        }
    }
    // The arrangement with the display at another of its modes.
    DisplayLayout resized(const DisplayLayout& layout) {
        const auto id = area->configuration->onlineDisplayIDs()->front();
        const std::int64_t width = layout.displays[0].mode.width == 800 ? 640 : 800;
        for (const auto& mode : area->configuration->modes(id))
            if (mode.width == width) {
                auto changed = layout;
                changed.displays[0].mode = {mode.modeID,     mode.width,       mode.height,
                                            mode.pixelWidth, mode.pixelHeight, mode.refreshRate};
                return changed;
            }
        ADD_FAILURE() << "no mode " << width << " wide";
        return layout;
    }
    bool hasRollbackKey() {
        return defaults.contains(std::string(utilities::displays::DisplaysWorkbenchArea::pendingRollbackKey));
    }
    // Another program changes the resolution, and the desktop says so: the saved one is put back.
    void changedAndPutBack(const DisplayLayout& saved) {
        area->parts.layout->apply(resized(saved));
        displays.notices.post(utilities::displays::UtilityDisplayNotices::Kind::screenParameters);
        settle();
        ASSERT_TRUE(model->displays().pendingLayout().value());
        ASSERT_EQ(area->capture(), saved);
        ASSERT_TRUE(hasRollbackKey());
    }

    static inline quillmar::testing::XorgDummyServer* server = nullptr;
    std::unique_ptr<XorgDisplayArea> area;
    DisplayLayout original;
};

TEST_F(WorkbenchDisplayLayoutXorgTest, AnUnconfirmedPutBackIsRolledBackOnTheServer) {
    model->setToggle(true, Feature::displayLayout);
    settle();
    ASSERT_TRUE(model->isOn(Feature::displayLayout));
    changedAndPutBack(original);

    rollbackQueue.advance(15s);
    mainQueue.advance(1s);
    settle();
    EXPECT_EQ(area->capture(), resized(original)) << "back to the resolution nobody confirmed away";
    EXPECT_FALSE(model->displays().pendingLayout().value());
    EXPECT_FALSE(model->isOn(Feature::displayLayout));
    EXPECT_FALSE(hasRollbackKey());
}

TEST_F(WorkbenchDisplayLayoutXorgTest, AQuitInTheMiddleIsRolledBackAtTheNextStart) {
    model->setToggle(true, Feature::displayLayout);
    settle();
    changedAndPutBack(original);
    model.reset();

    // The next run, with its own connection to the server; the old run's rollback never comes.
    platform::ManualQueue newRollbackQueue{"rollback", clock};
    XorgDisplayArea restarted(server->display(), displays, newRollbackQueue, mainQueue, clock, activityLog);
    recoverPendingUtilityDisplayLayoutAtStartup(defaults, *restarted.parts.services);
    EXPECT_EQ(restarted.capture(), resized(original));
    EXPECT_FALSE(hasRollbackKey());
}

}  // namespace
}  // namespace quillmar::workbench::testing
