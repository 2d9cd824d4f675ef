/*
 * Checks how the console's user and home folder are found when the machine's files lie below a
 * private root. The fixture builds that root with a console entry whose owner is the expected
 * user, and the tests then change the owner, replace the entry or remove it. The last test covers
 * which lookup is picked for which root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/session/ConsoleUser.h"
#include "platform/session/HostRootConsoleUser.h"
#include "platform/session/UserAccount.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

// A private root with a console entry. Root can hand the entry to "nobody" as a Mac hands
// /dev/console to whoever logs in; anyone else owns it themselves.
class HostRootConsole : public ::testing::Test {
protected:
    // The checks here are EXPECT because a constructor cannot return from a fatal assertion.
    HostRootConsole() {
        fs::create_directories(folder_.path() / "dev");
        std::ofstream(console()) << "";
        if (::geteuid() == 0) {
            EXPECT_EQ(::lchown(console().c_str(), kNobody, kNobody), 0);
            owner_ = kNobody;
        }
    }

    fs::path console() const { return folder_.path() / "dev/console"; }
    // Dereferences the looked-up account, so it may only be called once that account is known to
    // exist.
    std::string ownerName() const { return UserAccount::withID(owner_)->name; }

    static constexpr uid_t kNobody = 65534;
    testing::TempDir folder_;
    uid_t owner_ = ::geteuid();
    // Declared after the folder because it is initialized from the folder's path.
    HostRoot root_{folder_.path()};
};

TEST_F(HostRootConsole, TheConsoleOwnerIsTheUserWithHomeBelowTheRoot) {
    HostRootConsoleUser user(root_);
    // Must come before the first ownerName(), which needs this account.
    ASSERT_TRUE(UserAccount::withID(owner_));
    EXPECT_EQ(user.consoleUserName(), ownerName());
    EXPECT_EQ(user.userID(ownerName()), owner_);
    EXPECT_EQ(user.homeDirectory(ownerName()), folder_.path() / "Users" / ownerName());
}

TEST_F(HostRootConsole, RootOwnedConsoleIsTheLoginWindow) {
    // Giving a file to another user takes root's rights, so others skip.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand the console to root";
    ASSERT_EQ(::lchown(console().c_str(), 0, 0), 0);
    EXPECT_EQ(HostRootConsoleUser(root_).consoleUserName(), "root");
}

TEST_F(HostRootConsole, ALinkAtTheConsoleIsNotFollowed) {
    const auto target = folder_.path() / "someone-elses-file";
    // The moved file keeps its real owner, so following the link would yield a user name and fail
    // the check.
    fs::rename(console(), target);
    fs::create_symlink(target, console());
    EXPECT_FALSE(HostRootConsoleUser(root_).consoleUserName());
    // Removes the link itself and leaves its target.
    fs::remove(console());
    EXPECT_FALSE(HostRootConsoleUser(root_).consoleUserName()) << "no console entry at all";
}

// Names such as "../root" would lead out of the "Users" folder if they were simply appended to it,
// so only names of existing accounts get a home.
TEST_F(HostRootConsole, HomesOnlyForRealAccountNames) {
    HostRootConsoleUser user(root_);
    for (const std::string name : {"", ".", "..", "../root", "root/..", "no-such-account-quillmar"}) {
        EXPECT_FALSE(user.homeDirectory(name)) << name;
    }
    EXPECT_FALSE(user.userID("no-such-account-quillmar"));
}

TEST_F(HostRootConsole, ForHostPicksTheConsoleOwnerOnlyUnderAPrivateRootWithAConsole) {
    EXPECT_TRUE(std::dynamic_pointer_cast<HostRootConsoleUser>(ConsoleUser::forHost(root_)));
    EXPECT_TRUE(std::dynamic_pointer_cast<LogindConsoleUser>(ConsoleUser::forHost(HostRoot("/"))));
    // A private root with no "dev/console" in it falls back to logind.
    testing::TempDir bare;
    EXPECT_TRUE(std::dynamic_pointer_cast<LogindConsoleUser>(ConsoleUser::forHost(HostRoot(bare.path()))));
    {
        // Without an argument the root comes from the environment, which the scope sets for this
        // one call.
        testing::ScopedEnv env("QUILLMAR_ROOT", folder_.path().string());
        EXPECT_TRUE(std::dynamic_pointer_cast<HostRootConsoleUser>(ConsoleUser::forHost()));
    }
}

}  // namespace
}  // namespace quillmar::platform
