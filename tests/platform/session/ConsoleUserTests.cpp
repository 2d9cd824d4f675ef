#include <gtest/gtest.h>

#include "platform/session/ConsoleUser.h"

namespace quillmar::platform {
namespace {

TEST(LogindConsoleUser, LooksUpAccountsByName) {
    LogindConsoleUser console;
    EXPECT_EQ(console.userID("root"), std::optional<uid_t>(0));
    EXPECT_TRUE(console.homeDirectory("root"));
    EXPECT_FALSE(console.userID("no-such-account-quillmar"));
    EXPECT_FALSE(console.homeDirectory("no-such-account-quillmar"));
    EXPECT_FALSE(console.homeDirectory(""));
}

TEST(LogindConsoleUser, AnUnknownSeatHasNobodyAtItsConsole) {
    LogindConsoleUser console("seat-that-does-not-exist");
    const auto user = console.consoleUserName();
    // Without logind the answer is unknown; with it, an empty seat is the login screen.
    if (user) {
        EXPECT_EQ(*user, "root");
    }
}

}  // namespace
}  // namespace quillmar::platform
