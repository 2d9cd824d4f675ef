// The display list: the texts of a display's mode and profile, the screens matched to the
// arrangement's displays by connector, and a refresh that a newer one overtook is dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <new>

#include "Quillmar/Utilities/Displays/DisplayListModel.h"
#include "platform/core/ManualQueue.h"

namespace quillmar::testing {
namespace {

using platform::DisplayModeInfo;
using utilities::displays::DisplayInfo;
using utilities::displays::DisplayListModel;

// Three displays whose data differ on purpose: 1 has a mode and a profile, 2 has a mode only, and
// 3 has neither, so each missing value shows up in the list as a dash.
class ListedDisplays final : public platform::DisplayConfiguration {
public:
    std::optional<std::vector<platform::DisplayID>> onlineDisplayIDs() override {
        if (!online_) return std::nullopt;
        // Deliberately neither ascending nor in the order of the refreshed screens, so a list that
        // followed this order would fail the comparison.
        return std::vector<platform::DisplayID>{3, 1, 2};
    }
    std::optional<std::string> connectorName(platform::DisplayID id) override {
        const std::map<platform::DisplayID, std::string> names{{1, "eDP-1"}, {2, "DP-2"}, {3, "HDMI-1"}};
        // Throws for an id outside 1 to 3, so a lookup of an unknown display ends the test instead
        // of passing quietly.
        return names.at(id);
    }
    std::optional<platform::DisplayID> mirroredSource(platform::DisplayID) override { return std::nullopt; }
    platform::DisplayNumbers numbers(platform::DisplayID id) override { return {.builtIn = id == 1}; }
    platform::DisplayPlacement placement(platform::DisplayID) override { return {}; }
    std::optional<DisplayModeInfo> currentMode(platform::DisplayID id) override {
        const auto found = modes_.find(id);
        if (found == modes_.end()) return std::nullopt;
        return found->second;
    }
    std::vector<DisplayModeInfo> modes(platform::DisplayID) override { return {}; }
    std::optional<std::string> colorProfileURL(platform::DisplayID id) override {
        if (id == 1) return "/usr/share/color/icc/Studio Panel.icc";
        return std::nullopt;
    }
    bool setColorProfileURL(platform::DisplayID, const std::string&) override { return false; }
    std::unique_ptr<platform::DisplayConfigurationChange> beginConfiguration() override { return nullptr; }
    // A reason exists exactly when the ids above are nullopt, as both hang on online_.
    std::optional<std::string> unavailableReason() override {
        if (online_) return std::nullopt;
        return "no X display";
    }

    // Clear it to act as a session whose displays can't be read. This differs from an empty list
    // of ids.
    bool online_ = true;
    std::map<platform::DisplayID, DisplayModeInfo> modes_{
        {1, {.pixelWidth = 2880, .pixelHeight = 1800, .refreshRate = 60}},
        {2, {.pixelWidth = 1920, .pixelHeight = 1080, .refreshRate = 59.94}}};
};

TEST(DisplayListTextsTest, ResolutionRefreshAndProfile) {
    using namespace utilities::displays;
    const DisplayModeInfo mode{.pixelWidth = 3840, .pixelHeight = 2160, .refreshRate = 60};
    EXPECT_EQ(displayResolutionText(mode), "3840 × 2160");
    EXPECT_EQ(displayResolutionText(std::nullopt), "—");
    // A whole rate loses its decimals, others are rounded to two (143.856 becomes 143.86), and 0
    // reads as unknown, the same text as for a missing mode.
    const std::vector<std::pair<double, std::string>> rates = {
        {60, "60 Hz"}, {59.94, "59.94 Hz"}, {0, "— Hz"}, {143.856, "143.86 Hz"}};
    for (const auto& [rate, text] : rates)
        EXPECT_EQ(displayRefreshText(DisplayModeInfo{.refreshRate = rate}), text) << rate;
    EXPECT_EQ(displayRefreshText(std::nullopt), "— Hz");
    // The folder and only the last extension go: the dot in "2.1" stays, so cutting at the first
    // dot would be wrong.
    EXPECT_EQ(displayProfileText("/x/sRGB IEC61966-2.1.icc"), "sRGB IEC61966-2.1");
    EXPECT_EQ(displayProfileText(std::nullopt), "—");
    EXPECT_EQ(displayProfileText(""), "—");
}

TEST(DisplayListModelTest, BuildsOnTheWorkQueueAndDropsAnOvertakenRefresh) {
    platform::ManualClock clock;
    platform::ManualQueue work("work", clock);
    platform::ManualQueue main("main", clock);
    ListedDisplays configuration;
    DisplayListModel model(configuration, work, main);

    model.refresh({{"eDP-1", "Built-in"}, {"DP-2", "Studio"}, {"HDMI-1", "Projector"}});
    // Asked for before the work queue has run, so both refreshes are outstanding at once. The
    // older one would list three displays and this one lists one.
    model.refresh({{"DP-2", "Studio"}});
    // Work runs before main because the list is built on the first queue and handed over on the
    // second. In the other order main would have nothing to deliver yet.
    work.runUntilIdle();
    main.runUntilIdle();
    ASSERT_EQ(model.displays().value().size(), 1U) << "only the newer refresh's list is shown";

    // In the desktop's order; a screen no display drives (a window system's own) is left out.
    model.refresh({{"eDP-1", "Built-in"}, {"Virtual-9", "Nested"}, {"DP-2", "Studio"}, {"HDMI-1", "Projector"}});
    work.runUntilIdle();
    main.runUntilIdle();
    const auto& list = model.displays().value();
    ASSERT_EQ(list.size(), 3U);
    // The names come from the refresh, matched by connector: "eDP-1" leads to id 1, and from there
    // to its mode and profile. "Virtual-9" matches no connector, so four screens give three rows.
    EXPECT_EQ(list[0], (DisplayInfo{1, "Built-in", true, "2880 × 1800", "60 Hz", "Studio Panel"}));
    EXPECT_EQ(list[1], (DisplayInfo{2, "Studio", false, "1920 × 1080", "59.94 Hz", "—"}));
    // Display 3 has no mode and no profile, yet it keeps its row, with dashes for the texts.
    EXPECT_EQ(list[2], (DisplayInfo{3, "Projector", false, "—", "— Hz", "—"}));
    EXPECT_FALSE(model.unavailableReason().value());
}

TEST(DisplayListModelTest, ASessionWithoutDisplaysSaysWhy) {
    platform::ManualClock clock;
    platform::ManualQueue work("work", clock);
    platform::ManualQueue main("main", clock);
    ListedDisplays configuration;
    // Set before the refresh, so the work queue finds no ids and the model has to publish the
    // reason along with an empty list.
    configuration.online_ = false;
    DisplayListModel model(configuration, work, main);
    model.refresh({{"eDP-1", "Built-in"}});
    work.runUntilIdle();
    main.runUntilIdle();
    EXPECT_TRUE(model.displays().value().empty());
    EXPECT_EQ(model.unavailableReason().value(), "no X display");
}

TEST(DisplayListModelTest, AListArrivingAfterTheModelWentIsDropped) {
    platform::ManualClock clock;
    platform::ManualQueue work("work", clock);
    platform::ManualQueue main("main", clock);
    ListedDisplays configuration;
    // The model lives in memory the test owns and marks once the model has gone: an answer that
    // reached it anyway would change the marks (or trip over them), with or without a sanitizer.
    alignas(DisplayListModel) std::array<unsigned char, sizeof(DisplayListModel)> memory{};
    // Placement new builds the model inside the array, so the bytes stay readable after its
    // destructor has run. With a heap object, looking at them would itself be an invalid access.
    auto* model = new (memory.data()) DisplayListModel(configuration, work, main);
    model->refresh({{"eDP-1", "Built-in"}});
    // Main is left alone here, so the finished list is still waiting there when the model goes.
    work.runUntilIdle();
    // Called by hand because the array owns the storage; delete would try to free memory that
    // never came from the heap.
    model->~DisplayListModel();
    memory.fill(0xA5);
    // One task did run, so the unchanged bytes below mean that the answer was dropped, not that it
    // was never sent.
    EXPECT_EQ(main.runUntilIdle(), 1u) << "the answer was on its way";
    EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](unsigned char byte) { return byte == 0xA5; }))
        << "the answer wrote into the gone model";
}

}  // namespace
}  // namespace quillmar::testing
