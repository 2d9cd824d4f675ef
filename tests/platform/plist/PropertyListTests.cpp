/*
 * Turns JSON values into property lists and back, comparing the result with the start, and checks
 * that text or values with no counterpart give an empty result instead of a partial one.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include "platform/plist/PropertyList.h"

namespace quillmar::testing {
namespace {

using platform::PropertyList;

TEST(PropertyList, RoundTripsThroughXML) {
    const nlohmann::json value = {{"name", "Quillmar"},
                                  {"count", 42},
                                  {"ratio", 0.5},
                                  {"on", true},
                                  {"list", {"a", 1, false}},
                                  {"nested", {{"empty", nlohmann::json::object()}}},
                                  {"bytes", nlohmann::json::binary({1, 2, 3})}};
    auto xml = PropertyList::xml(value);
    ASSERT_TRUE(xml);
    EXPECT_NE(xml->find("<key>name</key>"), std::string::npos);
    EXPECT_EQ(PropertyList::parse(*xml), value);
}

TEST(PropertyList, ReadsBinaryListsAndDates) {
    plist_t dict = plist_new_dict();
    // libplist counts dates from the start of 2001, not from 1970, so zero seconds must read back
    // as 2001-01-01T00:00:00Z.
    plist_dict_set_item(dict, "when", plist_new_date(0, 0));
    plist_dict_set_item(dict, "version", plist_new_string("1.4"));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    plist_free(dict);
    // A binary list can hold zero bytes, so the length is passed explicitly. The string is a copy,
    // which lets libplist's buffer be freed before the result is checked.
    auto parsed = PropertyList::parse(std::string(bytes, length));
    plist_to_bin_free(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["when"], "2001-01-01T00:00:00Z");
    EXPECT_EQ((*parsed)["version"], "1.4");
}

TEST(PropertyList, RefusesWhatItCannotCarry) {
    EXPECT_FALSE(PropertyList::parse(""));
    EXPECT_FALSE(PropertyList::parse("{\"json\": true}"));
    EXPECT_FALSE(PropertyList::parse("<plist><dict><key>a</key>"));
    EXPECT_FALSE(PropertyList::xml(nullptr));
    EXPECT_FALSE(PropertyList::xml({{"pid", -1}}));
}

}  // namespace
}  // namespace quillmar::testing
