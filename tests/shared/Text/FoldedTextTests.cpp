#include "shared/Text/FoldedText.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "shared/LLM/LLMDetector.h"
#include "shared/Text/Utf8Text.h"
#include "tests/support/FakeSystemInfo.h"

namespace quillmar::shared {
namespace {

// The reference: both texts folded whole by ICU (UTF-16, invalid bytes substituted), then
// searched as they are.
bool foldedContains(std::string_view text, std::string_view fragment) {
    auto fold = [](std::string_view utf8) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = 0;
        std::u16string wide(utf8.size() * 2 + 4, u'\0');
        u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, utf8.data(),
                             static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
        wide.resize(static_cast<std::size_t>(length));
        std::u16string folded(wide.size() * 3 + 4, u'\0');
        status = U_ZERO_ERROR;
        length = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), wide.data(),
                               static_cast<int32_t>(wide.size()), U_FOLD_CASE_DEFAULT, &status);
        folded.resize(static_cast<std::size_t>(length));
        return folded;
    };
    if (fragment.empty()) return false;
    return fold(text).find(fold(fragment)) != std::u16string::npos;
}

// Process names as a Mac lists them (at most 15 bytes, cut anywhere), in several scripts.
const std::vector<std::string> kNames = {
    "LM Studio",
    "lm studio helpe",
    "LM STUDIO HELPER",
    "llama-server",
    "LLAMA-SERVER",
    "Llama-Cli",
    "mlx_lm.server",
    "MLX_LM",
    "launchd",
    "Safari",
    "\xEF\xBD\x8C\xEF\xBD\x8D studio",  // fullwidth "ｌｍ studio": not the same letters
    "\xE2\x84\xAA"
    "ernel_task",                      // Kelvin sign, which folds to "k"
    "\xC4\xB0llama-server",            // capital I with dot: "i̇" after folding
    "llama\xE2\x80\x90server",         // a hyphen that is not "-"
    "LM Stud\xC4\xB1o",                // dotless i
    "\xC5\xBFtudio LM \xC5\xBFtudio",  // long s, which folds to "s"
    "STRASSE",
    "stra\xC3\x9F"
    "e",
    "\xE6\x97\xA5\xE6\x9C\xACLM Studio",
    "\xD0\x9B\xD0\x9C Studio",          // Cyrillic "ЛМ"
    "\xCE\xA3\xCE\xB9\xCF\x82 mlx_lm",  // Greek with final sigma
    "mlx_lm\xFF",
    "\xFF\xFE",
    "",
    "\xC3",
    "ŁM Studio",
};

const std::vector<std::string> kFragments = {
    "LM Studio", "LM Studio Helper", "llama-server", "llama-cli", "mlx_lm",   "MacBook", "InternalBattery",
    "ss",        "\xC3\x9F",         "kernel",       "i\xCC\x87", "\xCF\x83", "studio",  "\xFF",
};

TEST(FoldedText, AgreesWithFoldingBothTextsWholeThroughICU) {
    for (const auto& name : kNames) {
        const FoldedText folded(name);
        for (const auto& fragment : kFragments) {
            EXPECT_EQ(folded.contains(FoldedText(fragment)), foldedContains(name, fragment))
                << "\"" << name << "\" / \"" << fragment << "\"";
        }
        EXPECT_FALSE(folded.contains(FoldedText("")));
    }
}

TEST(FoldedText, EqualWhenBothFoldAlike) {
    EXPECT_TRUE(FoldedText("Bass Boost") == FoldedText("bass boost"));
    EXPECT_TRUE(FoldedText("straße") == FoldedText("STRASSE"));
    EXPECT_TRUE(FoldedText("평탄") == FoldedText("평탄"));
    EXPECT_FALSE(FoldedText("bass") == FoldedText("bass boost"));
    EXPECT_FALSE(FoldedText("") == FoldedText("a"));
}

TEST(LLMDetector, MatchesNamesInAnyScriptAsFoldingDoes) {
    testing::FakeProcessTable table;
    int pid = 100;
    for (const auto& name : kNames) table.processes[pid++] = {name, 2};
    LLMDetector detector(table);
    std::vector<std::string> expected;
    for (const auto& raw : kNames) {
        // The name as the detector takes it from the 16-byte buffer.
        const std::string name = Utf8Text::repairing(std::string_view(raw).substr(0, 15));
        const bool known = std::any_of(detector.signatures().begin(), detector.signatures().end(),
                                       [&](const std::string& signature) { return foldedContains(name, signature); });
        if (known && !name.empty()) expected.push_back(name);
    }
    std::vector<std::string> found;
    for (const auto& process : detector.getProcesses()) found.push_back(process.name);
    EXPECT_EQ(found, expected);
    EXPECT_GE(found.size(), 8u) << "the table must exercise matches, not only misses";
}

}  // namespace
}  // namespace quillmar::shared
