#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quillmar/Dashboard/DashboardNumericText.h"
#include "Quillmar/Dashboard/DashboardValueReaders.h"

namespace quillmar::testing {
namespace {

using dashboard::DashboardNumericText;
using dashboard::DashboardValueReaders;
using json = nlohmann::json;

// Reads `value` the way the readback reads a reply key; a discarded JSON value stands for a
// missing key.
const json* valueOf(const json& value) {
    return value.is_discarded() ? nullptr : &value;
}

const json kMissing = json(json::value_t::discarded);

TEST(DashboardValueReaders, IntegersFromEveryKindOfValue) {
    struct Case {
        json value;
        std::int64_t expected;
    };
    const Case cases[] = {
        {json(42), 42},       {json(-7), -7},    {json(47.9), 47},  // truncated toward zero
        {json(-47.9), -47},   {json("+15"), 15}, {json("-15"), -15},
        {json("80%"), -1},                                                            // not digits only: the fallback
        {json(" 80"), -1},    {json(""), -1},    {json("99999999999999999999"), -1},  // beyond 64 bits
        {json(1e300), -1},    {json(true), -1},  {json(nullptr), -1},
        {json::object(), -1}, {kMissing, -1},    {json(std::numeric_limits<std::uint64_t>::max()), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(DashboardValueReaders::intValue(valueOf(c.value), -1), c.expected) << c.value;
}

TEST(DashboardValueReaders, BooleansTakeTrueAndOneFromStrings) {
    struct Case {
        json value;
        bool fallback;
        bool expected;
    };
    const Case cases[] = {
        {json(true), false, true},   {json(false), true, false}, {json("true"), false, true},
        {json("1"), false, true},    {json("yes"), true, false},  // any other string is false, not the fallback
        {json("TRUE"), true, false}, {json(1), true, true},       // numbers are not Booleans: the fallback
        {json(1), false, false},     {kMissing, true, true},     {json(nullptr), true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DashboardValueReaders::boolValue(valueOf(c.value), c.fallback), c.expected) << c.value;
}

TEST(DashboardValueReaders, DoublesAndStrings) {
    EXPECT_EQ(DashboardValueReaders::doubleValue(valueOf(json(12)), -1), 12.0);
    EXPECT_EQ(DashboardValueReaders::doubleValue(valueOf(json(12.5)), -1), 12.5);
    EXPECT_EQ(DashboardValueReaders::doubleValue(valueOf(json("38.25")), -1), 38.25);
    EXPECT_EQ(DashboardValueReaders::doubleValue(valueOf(json("1e3")), -1), 1000.0);
    for (const char* text : {"38°C", "inf", "nan", "0x10", "", ".", "1e999", " 1"})
        EXPECT_EQ(DashboardValueReaders::doubleValue(valueOf(json(text)), -1), -1.0) << text;
    EXPECT_EQ(DashboardValueReaders::doubleValue(valueOf(json(false)), -1), -1.0);

    EXPECT_EQ(DashboardValueReaders::stringValue(valueOf(json("AC Power")), "-"), "AC Power");
    EXPECT_EQ(DashboardValueReaders::stringValue(valueOf(json(42)), "-"), "42");  // a number gives its digits
    EXPECT_EQ(DashboardValueReaders::stringValue(valueOf(json(3.5)), "-"), "3.5");
    EXPECT_EQ(DashboardValueReaders::stringValue(valueOf(kMissing), "-"), "-");
    EXPECT_EQ(DashboardValueReaders::stringValue(valueOf(json(nullptr)), "-"), "-");
}

TEST(DashboardValueReaders, ByteCountsInGigabytesFromOneGibibyteElseMegabytes) {
    struct Case {
        json value;
        const char* expected;
    };
    const Case cases[] = {
        {json(1073741824), "1.0GB"},  // 2^30
        {json(536870912), "512MB"},   // 2^29
        {json(3.2 * 1073741824), "3.2GB"},
        {json(1073741823), "1024MB"},  // just below 1 GiB, rounded
        {json(0), "0MB"},
        {json(-5), "-"},
        {json("2147483648"), "2.0GB"},  // a number sent as text
        {json("lots"), "-"},
        {kMissing, "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(DashboardValueReaders::formatBytes(valueOf(c.value)), c.expected) << c.value;
}

TEST(DashboardNumericText, DecimalTextsAreExactAndLocaleFree) {
    EXPECT_EQ(DashboardNumericText::truncatedDecimal(47.9), "47");
    EXPECT_EQ(DashboardNumericText::truncatedDecimal(-0.4), "0");
    EXPECT_EQ(DashboardNumericText::truncatedDecimal(-3.2), "-3");
    EXPECT_EQ(DashboardNumericText::truncatedDecimal(1e20), "100000000000000000000");  // beyond 64 bits, still exact
    EXPECT_EQ(DashboardNumericText::truncatedDecimal(std::nan("")), "-");
    EXPECT_EQ(DashboardNumericText::fixed(3.25, 1), "3.2");  // halfway cases as printf rounds them
    EXPECT_EQ(DashboardNumericText::fixed(511.6, 0), "512");

    // Number characters of every script are kept, so that a foreign digit fails the parse
    // rather than vanishing from the middle of a number.
    EXPECT_EQ(DashboardNumericText::numericCharacters("38°C", true), "38");
    EXPECT_EQ(DashboardNumericText::numericCharacters("3.2GB", true), "3.2");
    EXPECT_EQ(DashboardNumericText::numericCharacters("3.2GB", false), "32");
    EXPECT_EQ(DashboardNumericText::numericCharacters("٣٨°", true), "٣٨");
    EXPECT_EQ(DashboardNumericText::numericCharacters(std::string("4\xff"
                                                                  "2"),
                                                      true),
              "42");  // invalid bytes dropped
}

}  // namespace
}  // namespace quillmar::testing
