#include <gtest/gtest.h>

#include <string>

#include "shared/Text/AsciiText.h"

namespace quillmar::testing {
namespace {

using shared::asciiTrimmed;

TEST(AsciiText, TrimsEveryAsciiBlankAtBothEndsAndNothingInside) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"plain", "plain"},
        {"\t Disk busy \r\n", "Disk busy"},
        {"\v\fkept  inside\f\v", "kept  inside"},
        {"  한국어 창  ", "한국어 창"},
        // A no-break space is not an ASCII blank: a tool's text keeps it.
        {"\xC2\xA0title\xC2\xA0", "\xC2\xA0title\xC2\xA0"},
        {std::string("a\0b ", 4), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(asciiTrimmed(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace quillmar::testing
