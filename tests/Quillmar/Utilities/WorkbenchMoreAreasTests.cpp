// An area the workbench makes for itself from the list of areas: it is lent the workbench's
// operations and queues, and takes its share of every loop over the areas in its place.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench {
namespace {

using F = UtilityBackendFeatureID;

struct MadeAreaCalls {
    std::vector<std::string> seen;
};

// Lists no feature of its own; writes down what the façade hands it.
class RecordingMadeArea final : public WorkbenchArea {
public:
    RecordingMadeArea(const WorkbenchAreaSupport& support, MadeAreaCalls& calls) : support_(support), calls_(calls) {}
    std::span<const WorkbenchFeatureRow> features() const override { return {}; }
    void configureCallbacks() override { calls_.seen.push_back("callbacks"); }
    void activate() override {
        // The operations it is lent are the workbench's own.
        calls_.seen.push_back(std::string("activate, mic mute ") +
                              (support_.operations.isOn(F::audioMicMute) ? "on" : "off"));
    }
    void deactivate() override { calls_.seen.push_back("deactivate"); }
    void languageChanged() override { calls_.seen.push_back("language"); }
    void toggleSettled(UtilityBackendFeatureID id) override {
        calls_.seen.push_back("settled " + std::string(utilities::rawValue(id)));
    }

private:
    WorkbenchAreaSupport support_;
    MadeAreaCalls& calls_;
};

class WorkbenchMoreAreasTest : public testing::WorkbenchModelFixture {
protected:
    UtilityWorkbenchModel& makeModelWithArea() {
        auto env = environment();
        env.areas.push_back([this](const WorkbenchAreaSupport& support) -> std::unique_ptr<WorkbenchArea> {
            return std::make_unique<RecordingMadeArea>(support, calls);
        });
        model = std::make_unique<UtilityWorkbenchModel>(std::move(env));
        return *model;
    }
    MadeAreaCalls calls;
};

TEST_F(WorkbenchMoreAreasTest, AMadeAreaTakesItsShareOfEveryLoopAfterTheBuiltInOnes) {
    defaults.setValue("utility.workbench.toggles.v1", nlohmann::json{{"audio-mic-mute", true}});
    auto& m = makeModelWithArea();
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"callbacks"}));
    m.activatePersistedFeatures();
    EXPECT_EQ(calls.seen.back(), "activate, mic mute on");
    m.languageChanged();
    EXPECT_EQ(calls.seen.back(), "language");
    m.setToggle(false, F::audioMicMute);
    settleQueues();
    EXPECT_EQ(calls.seen.back(), "settled audio-mic-mute") << "a queued switch of another area settled";
    m.deactivate();
    EXPECT_EQ(calls.seen.back(), "deactivate");
    settleQueues();
}

}  // namespace
}  // namespace quillmar::workbench
