/*
 * Checks that a struct which lists its members once can be written to a JSON object and read back.
 * The Record type below supplies that list, and writeRecord and readRecord walk it in turn.
 * Reading yields an empty optional when a required member is missing or any member has the wrong
 * type.
 */
#include "shared/Json/JsonRecord.h"

#include <gtest/gtest.h>

namespace quillmar::shared {
namespace {

struct Record {
    std::string name;
    bool on = false;
    std::int64_t count = 0;
    // The non-empty default lets a test tell a note that was reset on reading from one left
    // untouched.
    std::optional<std::string> note = std::string("default");

    // Self is deduced as const or non-const, so the same list serves writing from a constant
    // record and filling a new one.
    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("name", self.name);
        visit("on", self.on);
        visit("count", self.count);
        visit("note", self.note);
    }
};

TEST(JsonRecord, WritesEveryPresentMemberAndLeavesOutAnAbsentOptional) {
    const Record full{"fan", true, 3, "left"};
    EXPECT_EQ(writeRecord(full), nlohmann::json({{"name", "fan"}, {"on", true}, {"count", 3}, {"note", "left"}}));
    const Record bare{"fan", false, 0, std::nullopt};
    EXPECT_EQ(writeRecord(bare), nlohmann::json({{"name", "fan"}, {"on", false}, {"count", 0}}));
}

TEST(JsonRecord, ReadsBackWhatItWrote) {
    const auto read = readRecord<Record>(writeRecord(Record{"fan", true, 3, std::nullopt}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "fan");
    EXPECT_TRUE(read->on);
    EXPECT_EQ(read->count, 3);
    EXPECT_EQ(read->note, std::nullopt);  // absent in the file: not the member's default
}

TEST(JsonRecord, RefusesAMissingOrMistypedRequiredMemberAndAMistypedOptional) {
    const nlohmann::json good = {{"name", "fan"}, {"on", true}, {"count", 3}, {"note", "left"}};
    ASSERT_TRUE(readRecord<Record>(good));
    const struct {
        const char* what;
        const char* key;
        nlohmann::json value;  // null: the member is taken out
    } cases[] = {
        {"required string missing", "name", nullptr},
        {"bool as a string", "on", "yes"},
        {"integer not whole", "count", 2.5},
        {"optional of the wrong type", "note", 7},
    };
    // Each row starts from a fresh copy of the valid object, so its single change alone causes the
    // refusal.
    for (const auto& c : cases) {
        auto object = good;
        if (c.value.is_null())
            object.erase(c.key);
        else
            object[c.key] = c.value;
        EXPECT_FALSE(readRecord<Record>(object)) << c.what;
    }
    EXPECT_FALSE(readRecord<Record>(nlohmann::json::array())) << "not an object";
}

}  // namespace
}  // namespace quillmar::shared
