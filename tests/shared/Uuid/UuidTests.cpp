/*
 * Checks the written form of Uuid, its parsing, and that generated values do not repeat. Random
 * and sequential identifiers are drawn in loops and collected in a set, whose final size shows
 * whether two were equal. The sequential case then compares with a value a forked child sends back
 * over a pipe as raw bytes.
 */
#include "shared/Uuid/Uuid.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace quillmar::shared {
namespace {

TEST(Uuid, RandomIdentifiersAreVersionFourInUpperCaseCanonicalForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string text = Uuid::random().string();
        ASSERT_EQ(text.size(), 36u);
        // With hyphens at 8, 13, 18 and 23, index 14 is the version digit and index 19 carries the
        // variant, whose top bits 10 leave only 8, 9, A or B.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// Made many times a second (a reading's identity), so drawn once and counted: still distinct
// from each other, from another process's and from a forked child's, in the same written form.
TEST(Uuid, SequentialIdentifiersAreDistinctHereAndInAForkedChild) {
    std::set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid made = Uuid::sequential();
        const std::string text = made.string();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '8') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(Uuid::parse(text), made);
        seen.insert(made);
    }
    EXPECT_EQ(seen.size(), 1000u);

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child inherits whatever state the calls above left. It ends by _exit, so it neither runs
    // inherited exit handlers nor returns into the test runner.
    if (child == 0) {
        const auto bytes = Uuid::sequential().bytes();
        const bool sent = ::write(pipe[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    Uuid::Bytes fromChild{};
    // The parent's write end is closed by now, so a child that ends without writing gives 0 here
    // instead of a hang.
    EXPECT_EQ(::read(pipe[0], fromChild.data(), fromChild.size()), static_cast<ssize_t>(fromChild.size()));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto ours = Uuid::sequential().bytes();
    // The first eight bytes are the process's own draw: the child's is another.
    EXPECT_FALSE(std::equal(ours.begin(), ours.begin() + 8, fromChild.begin()));
    EXPECT_FALSE(seen.contains(Uuid(fromChild)));
}

TEST(Uuid, ParsesEitherLetterCaseAndWritesUpperCase) {
    auto parsed = Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->string(), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_EQ(Uuid::parse(parsed->string()), parsed);
}

TEST(Uuid, RejectsAnythingButTheHyphenatedForm) {
    // In turn: empty, no hyphens, 35 characters, 37 characters, a G, the first hyphen one place
    // late at the right length of 36, and braces.
    for (const char* text : {"", "3F2504E04F8911D39A0C0305E82C3301", "3F2504E0-4F89-11D3-9A0C-0305E82C330",
                             "3F2504E0-4F89-11D3-9A0C-0305E82C33011", "3F2504E0-4F89-11D3-9A0C-0305E82C330G",
                             "3F2504E04-F89-11D3-9A0C-0305E82C3301", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"}) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

}  // namespace
}  // namespace quillmar::shared
