/*
 * Checks how single values of a daemon's JSON reply are turned into integers, Booleans, doubles
 * and strings when their type may not be the expected one. Each table row or assertion passes a
 * JSON value through valueOf, which yields a pointer or null, and hands that to a reader along
 * with a fallback. A usable value is converted, and the fallback comes back otherwise, so no
 * reader reports an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "shared/DaemonLink/LenientReplyFields.h"

namespace quillmar::testing {
namespace {

namespace LenientReplyFields = shared::LenientReplyFields;
using json = nlohmann::json;

// Reads `value` the way a lenient reader reads a reply key; a discarded JSON value stands for a
// missing key.
const json* valueOf(const json& value) {
    // The pointer refers to the caller's argument. A temporary such as json(12) lives until the
    // end of the full expression, so the result must be used inside that same expression and not
    // stored.
    return value.is_discarded() ? nullptr : &value;
}

const json kMissing = json(json::value_t::discarded);

TEST(LenientReplyFields, IntegersFromEveryKindOfValue) {
    struct Case {
        json value;
        std::int64_t expected;
    };
    // The fallback is -1 throughout, and no convertible row expects -1, so a fallback cannot pass
    // for a conversion. The largest unsigned 64-bit number does not fit the signed result and
    // falls back too, instead of wrapping to -1 by chance of bits: both give -1 here.
    const Case cases[] = {
        {json(42), 42},       {json(-7), -7},    {json(47.9), 47},  // truncated toward zero
        {json(-47.9), -47},   {json("+15"), 15}, {json("-15"), -15},
        {json("80%"), -1},                                                            // not digits only: the fallback
        {json(" 80"), -1},    {json(""), -1},    {json("99999999999999999999"), -1},  // beyond 64 bits
        {json(1e300), -1},    {json(true), -1},  {json(nullptr), -1},
        {json::object(), -1}, {kMissing, -1},    {json(std::numeric_limits<std::uint64_t>::max()), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(LenientReplyFields::intValue(valueOf(c.value), -1), c.expected) << c.value;
}

TEST(LenientReplyFields, BooleansTakeTrueAndOneFromStrings) {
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
        EXPECT_EQ(LenientReplyFields::boolValue(valueOf(c.value), c.fallback), c.expected) << c.value;
}

TEST(LenientReplyFields, DoublesAndStrings) {
    EXPECT_EQ(LenientReplyFields::doubleValue(valueOf(json(12)), -1), 12.0);
    EXPECT_EQ(LenientReplyFields::doubleValue(valueOf(json(12.5)), -1), 12.5);
    EXPECT_EQ(LenientReplyFields::doubleValue(valueOf(json("38.25")), -1), 38.25);
    EXPECT_EQ(LenientReplyFields::doubleValue(valueOf(json("1e3")), -1), 1000.0);
    // The whole text must be a finite decimal number: a trailing unit, a leading space,
    // hexadecimal and a value too large for a double, such as 1e999, all give the fallback.
    for (const char* text : {"38°C", "inf", "nan", "0x10", "", ".", "1e999", " 1"})
        EXPECT_EQ(LenientReplyFields::doubleValue(valueOf(json(text)), -1), -1.0) << text;
    EXPECT_EQ(LenientReplyFields::doubleValue(valueOf(json(false)), -1), -1.0);

    EXPECT_EQ(LenientReplyFields::stringValue(valueOf(json("AC Power")), "-"), "AC Power");
    EXPECT_EQ(LenientReplyFields::stringValue(valueOf(json(42)), "-"), "42");  // a number gives its digits
    EXPECT_EQ(LenientReplyFields::stringValue(valueOf(json(3.5)), "-"), "3.5");
    EXPECT_EQ(LenientReplyFields::stringValue(valueOf(kMissing), "-"), "-");
    EXPECT_EQ(LenientReplyFields::stringValue(valueOf(json(nullptr)), "-"), "-");
}

}  // namespace
}  // namespace quillmar::testing
