#include "daemon/service/PeerVerdictCache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/security/CodeSignature.h"
#include "tests/support/TempDir.h"

namespace quillmar::service {
namespace {

using namespace std::chrono_literals;

// A program of our own in a private folder, running, with a publisher key beside it: its
// identity is taken as the socket takes a peer's.
class PeerVerdictCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = dir_ / "peer";
        std::filesystem::copy_file("/bin/sleep", program_);
        key_ = dir_.write("publisher.pub", "key one");
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::execl(program_.c_str(), program_.c_str(), "600", nullptr);
            ::_exit(127);
        }
        // The exec has happened once the process runs the copied program.
        for (int i = 0; i < 2000; ++i) {
            std::error_code ignored;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ignored) == program_) break;
            ::usleep(1000);
        }
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    platform::PeerIdentity peer() const { return platform::PeerIdentity::fromProcess({pid_, ::getuid(), ::getgid()}); }
    PeerVerdictCache cache(std::chrono::milliseconds settle = 0ms) const {
        return PeerVerdictCache({.publicKeyPath = key_, .settle = settle});
    }

    testing::TempDir dir_;
    std::filesystem::path program_;
    std::filesystem::path key_;
    pid_t pid_ = -1;
    int checks_ = 0;
    PeerVerdictCache::Check check_ = [this](const platform::PeerIdentity&) {
        ++checks_;
        return PeerVerdictCache::Verdict(AuthorizedQuillmarRuntimePeer::production);
    };
};

TEST_F(PeerVerdictCacheTest, ChecksAgainWhenAnyFileTheVerdictRestsOnChanges) {
    auto verdicts = cache();
    ASSERT_TRUE(peer().executable());
    EXPECT_EQ(verdicts.identify(peer(), check_), AuthorizedQuillmarRuntimePeer::production);
    EXPECT_EQ(verdicts.identify(peer(), check_), AuthorizedQuillmarRuntimePeer::production);
    EXPECT_EQ(checks_, 1);

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"a signature file appears", [&] { dir_.write("peer.qmsig", "signature"); }},
        {"the signature file is rewritten", [&] { dir_.write("peer.qmsig", "another signature"); }},
        {"the publisher key is replaced", [&] { dir_.write("publisher.pub", "key two"); }},
        {"the publisher key goes", [&] { std::filesystem::remove(key_); }},
        {"the executable's own inode changes", [&] { ::chmod(program_.c_str(), 0700); }},
        {"the signature file goes", [&] { std::filesystem::remove(dir_ / "peer.qmsig"); }},
    };
    for (const auto& change : changes) {
        change.apply();
        const int before = checks_;
        verdicts.identify(peer(), check_);
        EXPECT_EQ(checks_, before + 1) << change.what;
        verdicts.identify(peer(), check_);
        EXPECT_EQ(checks_, before + 1) << change.what << ", then unchanged";
    }
}

TEST_F(PeerVerdictCacheTest, FilesChangedJustBeforeTheCheckAreNotTrusted) {
    // Every file here was written moments ago: within an hour's settling, nothing is kept.
    auto verdicts = cache(1h);
    for (int i = 0; i < 3; ++i) verdicts.identify(peer(), check_);
    EXPECT_EQ(checks_, 3);
}

TEST_F(PeerVerdictCacheTest, RemembersRefusalsAndLeavesPeersWithoutExecutableToTheCheck) {
    auto verdicts = cache();
    int refusals = 0;
    auto refuse = [&](const platform::PeerIdentity&) {
        ++refusals;
        return PeerVerdictCache::Verdict();
    };
    EXPECT_EQ(verdicts.identify(peer(), refuse), std::nullopt);
    EXPECT_EQ(verdicts.identify(peer(), refuse), std::nullopt);
    EXPECT_EQ(refusals, 1);

    const auto gone = platform::PeerIdentity::fromProcess({999'999'999, ::getuid(), ::getgid()});
    ASSERT_FALSE(gone.executable());
    verdicts.identify(gone, check_);
    verdicts.identify(gone, check_);
    EXPECT_EQ(checks_, 2);
}

}  // namespace
}  // namespace quillmar::service
