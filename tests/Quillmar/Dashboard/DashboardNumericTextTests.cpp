#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quillmar/Dashboard/DashboardNumericText.h"
#include "shared/DaemonLink/LenientReplyFields.h"

namespace quillmar::testing {
namespace {

using dashboard::DashboardNumericText;
using json = nlohmann::json;

// Reads `value` the way the readback reads a reply key; a discarded JSON value stands for a
// missing key.
const json* valueOf(const json& value) {
    return value.is_discarded() ? nullptr : &value;
}

const json kMissing = json(json::value_t::discarded);

TEST(DashboardNumericText, ByteCountsInGigabytesFromOneGibibyteElseMegabytes) {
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
    for (const auto& c : cases)
        EXPECT_EQ(DashboardNumericText::formatBytes(shared::LenientReplyFields::number(valueOf(c.value))), c.expected)
            << c.value;
}

TEST(DashboardNumericText, DecimalTextsAreExactAndLocaleFree) {
    EXPECT_EQ(DashboardNumericText::truncatedDecimal(47.9), "47");
    EXPECT_EQ(DashboardNumericText::truncatedDecimal(-0.4), "0");
    EXPECT_EQ(DashboardNumericText::truncatedDecimal(-3.2), "-3");
    EXPECT_EQ(DashboardNumericText::truncatedDecimal(1e20), "100000000000000000000");  // beyond 64 bits, still exact
    EXPECT_EQ(DashboardNumericText::truncatedDecimal(std::nan("")), "-");

    // Memory in gigabytes: a small amount keeps its first decimal instead of reading as none.
    EXPECT_EQ(DashboardNumericText::gigabytes(0.75), "0.7");
    EXPECT_EQ(DashboardNumericText::gigabytes(0.04), "0.0");
    EXPECT_EQ(DashboardNumericText::gigabytes(9.99), "9.9");
    EXPECT_EQ(DashboardNumericText::gigabytes(23.6), "23");
    EXPECT_EQ(DashboardNumericText::gigabytes(std::nan("")), "-");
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
