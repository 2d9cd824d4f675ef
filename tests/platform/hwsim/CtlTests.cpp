/*
 * Tests the simulator's command line in two halves. The first turns words into JSON requests and
 * compares them with a table, without any server. The second runs whole commands against a
 * simulator on a private socket, then looks into the machine directly and at the printed status to
 * see that they took effect. The commands there build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/hwsim/HwsimCtl.h"
#include "tests/platform/hwsim/HwsimTestServer.h"

namespace quillmar::platform {
namespace {

using testing::HwsimTestServer;

TEST(HwsimCtl, TurnsCommandLinesIntoRequests) {
    struct Case {
        std::vector<std::string> words;
        nlohmann::json request;  // null: refused
    };
    // Percentages, seconds and degrees become numbers, on and off become booleans, and the
    // temperature word auto becomes null. For a key fault, leaving out the access means all, and
    // leaving out the count leaves the field out of the request. Key names keep their letter case,
    // as F0Ac shows.
    const Case cases[] = {
        {{"status"}, {{"cmd", "status"}}},
        {{"load", "75"}, {{"cmd", "set_load"}, {"percent", 75.0}}},
        {{"adapter", "off"}, {{"cmd", "set_adapter"}, {"connected", false}}},
        {{"battery", "percent", "12.5"}, {{"cmd", "set_battery_percent"}, {"percent", 12.5}}},
        {{"battery", "temperature", "auto"}, {{"cmd", "set_battery_temperature"}, {"celsius", nullptr}}},
        {{"key", "fail", "CHTE", "writes", "3"},
         {{"cmd", "fail_key"}, {"key", "CHTE"}, {"access", "writes"}, {"transport", false}, {"count", 3}}},
        {{"key", "fail", "F0Ac", "transport"},
         {{"cmd", "fail_key"}, {"key", "F0Ac"}, {"access", "all"}, {"transport", true}}},
        {{"key", "remove", "BCLM"}, {{"cmd", "remove_key"}, {"key", "BCLM"}}},
        {{"clock", "step", "30"}, {{"cmd", "clock_step"}, {"seconds", 30.0}}},
        {{"load"}, nullptr},
        {{"load", "lots"}, nullptr},
        {{"adapter", "maybe"}, nullptr},
        {{"key", "fail", "TOOLONG"}, nullptr},
        {{"key", "fail", "CHTE", "2.5"}, nullptr},
        {{"key", "melt", "CHTE"}, nullptr},
        {{"clock", "rewind"}, nullptr},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        std::string error;
        auto request = HwsimCtl::requestFor(c.words, error);
        if (c.request.is_null()) {
            EXPECT_FALSE(request) << ::testing::PrintToString(c.words);
            EXPECT_FALSE(error.empty());
        } else {
            // Must end the test on failure, because the next line reads through the result.
            ASSERT_TRUE(request) << ::testing::PrintToString(c.words) << ": " << error;
            EXPECT_EQ(*request, c.request);
        }
    }
}

TEST(HwsimCtl, DrivesARunningSimulator) {
    HwsimTestServer server;
    std::ostringstream out;
    std::ostringstream err;
    // All calls share the two streams. The status text is later parsed as one JSON document, so
    // the commands before it must print nothing to the output stream.
    auto ctl = [&](std::vector<std::string> words) { return HwsimCtl::run(words, out, err, server.socket()); };

    EXPECT_EQ(ctl({"load", "80"}), 0);
    EXPECT_EQ(ctl({"adapter", "off"}), 0);
    EXPECT_EQ(ctl({"battery", "percent", "30"}), 0);
    EXPECT_EQ(ctl({"battery", "temperature", "45"}), 0);
    EXPECT_EQ(ctl({"key", "remove", "BCLM"}), 0);
    EXPECT_EQ(ctl({"clock", "pause"}), 0);
    // The clock is paused, so this hour must not reach the battery; only the 60 seconds stepped
    // next may drain it, which keeps it between 29 and 30 percent.
    server.clock().advance(std::chrono::hours(1));
    EXPECT_EQ(ctl({"clock", "step", "60"}), 0);
    server.withMachine([](SimulatedMachine& machine) {
        EXPECT_DOUBLE_EQ(machine.cpuLoad(), 0.8);
        EXPECT_FALSE(machine.adapterConnected());
        EXPECT_LT(machine.battery()->percent(), 30);
        EXPECT_GT(machine.battery()->percent(), 29) << "one simulated minute, not an hour";
        EXPECT_DOUBLE_EQ(machine.battery()->temperature(), 45);
    });

    EXPECT_EQ(ctl({"status"}), 0);
    auto status = nlohmann::json::parse(out.str());
    EXPECT_EQ(status["cpu_load_percent"], 80.0);
    EXPECT_EQ(status["clock"]["paused"], true);
    EXPECT_EQ(status["key_faults"]["BCLM"]["removed"], true);

    // Exit status 1 stands for a request that the simulator refuses or that cannot reach it, and 2
    // for words that form no command.
    EXPECT_EQ(ctl({"key", "fail", "NOPE"}), 1);
    EXPECT_NE(err.str().find("no key NOPE"), std::string::npos) << err.str();
    EXPECT_EQ(ctl({"dance"}), 2);
    server.stop();
    EXPECT_EQ(ctl({"status"}), 1);
}

}  // namespace
}  // namespace quillmar::platform
