// The display list card on a real X server whose modes change (Xorg with the dummy driver): Qt
// draws on it through xcb, the list reads RandR, and a mode another client sets shows in the
// card without anyone asking for a refresh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "Quillmar/QtSupport/QtMainQueue.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/Utilities/Displays/Views/DisplayConfigurationView.h"
#include "platform/core/SerialQueue.h"
#include "platform/display/XRandRDisplayConfiguration.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/support/Eventually.h"
#include "tests/support/XorgDummyServer.h"

namespace quillmar::testing {
namespace {

XorgDummyServer* xorg = nullptr;

bool shows(const std::function<bool()>& condition) {
    return eventually(condition, [] { QApplication::processEvents(QEventLoop::AllEvents, 20); });
}

TEST(DisplayListXorgTest, AModeSetByAnotherClientShowsInTheCard) {
    if (xorg->display().empty()) GTEST_SKIP() << xorg->skipReason();
    std::string whyNot;
    auto randr = platform::XRandRDisplayConfiguration::open(xorg->display(), whyNot);
    ASSERT_TRUE(randr) << whyNot;
    const auto online = randr->onlineDisplayIDs();
    ASSERT_TRUE(online && online->size() == 1U);
    const platform::DisplayID output = online->front();

    platform::SerialQueue work("display-list");
    qtsupport::QtMainQueue main;
    KitTestEnvironment kit;
    bool isOn = true;
    {
        utilities::displays::DisplayListModel model(*randr, work, main);
        utilities::views::DisplayConfigurationView card(model, kit.environment, uikit::Binding<bool>::to(isOn), [] {});
        card.show();
        const auto modeShown = [&] {
            return card.rows().size() == 1U ? card.rows()[0].mode->text().toStdString() : std::string();
        };
        ASSERT_TRUE(shows([&] { return modeShown().starts_with("1024 × 768 · "); })) << modeShown();
        // Qt's screen and RandR's output are matched by the connector's name.
        EXPECT_EQ(card.rows()[0].name->text(), QGuiApplication::screens().front()->name());
        EXPECT_EQ(QGuiApplication::screens().front()->name().toStdString(), randr->connectorName(output).value_or(""));

        std::optional<std::int32_t> smaller;
        for (const auto& mode : randr->modes(output))
            if (mode.pixelWidth == 800 && mode.pixelHeight == 600) smaller = mode.modeID;
        ASSERT_TRUE(smaller);
        std::string otherWhyNot;
        auto otherClient = platform::XRandRDisplayConfiguration::open(xorg->display(), otherWhyNot);
        ASSERT_TRUE(otherClient) << otherWhyNot;
        auto change = otherClient->beginConfiguration();
        ASSERT_TRUE(change->configureMode(output, *smaller));
        ASSERT_TRUE(change->complete());
        EXPECT_TRUE(shows([&] { return modeShown().starts_with("800 × 600 · "); })) << modeShown();
    }
    // The list's work has finished before its model and queue go.
    work.sync([] {});
}

}  // namespace
}  // namespace quillmar::testing

int main(int argc, char** argv) {
    // The server comes first: the application connects to it as it starts.
    quillmar::testing::XorgDummyServer server;
    quillmar::testing::xorg = &server;
    if (server.display().empty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", QByteArray::fromStdString(server.display()));
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
