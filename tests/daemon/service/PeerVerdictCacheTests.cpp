#include "daemon/service/PeerVerdictCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "daemon/update/UpdatePeerAuthorizer.h"
#include "platform/security/CodeSignature.h"
#include "tests/platform/security/TrustFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace quillmar::service {
namespace {

using namespace std::chrono_literals;

// The program at a path, running as a peer whose identity is taken as the socket takes it.
class RunningProgram {
public:
    explicit RunningProgram(std::filesystem::path program) : program_(std::move(program)) { start(); }
    ~RunningProgram() { stop(); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Returns once the child runs the program (the exec closed the pipe), so /proc shows it.
    void start() {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::close(ends[0]);
            ::execl(program_.c_str(), program_.c_str(), "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        char ignored;
        while (::read(ends[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        ::close(ends[0]);
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    platform::PeerIdentity peer() const { return platform::PeerIdentity::fromProcess({pid_, ::getuid(), ::getgid()}); }

private:
    std::filesystem::path program_;
    pid_t pid_ = -1;
};

// Returns once the clock that stamps file times has moved on, so that a change made next
// cannot carry the stamps of one made before.
void waitForTheNextFileTime() {
    timespec start{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
    EXPECT_TRUE(testing::eventually([&] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec != start.tv_sec || now.tv_nsec != start.tv_nsec;
    }));
}

// A copy of a small system program in a private folder, running, with a publisher key beside
// it; the check only counts how often it is asked.
class PeerVerdictCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file("/bin/sleep", program_);
        key_ = dir_.write("publisher.pub", "key one");
        running_.emplace(program_);
    }

    void stop() { running_->stop(); }
    void start() { running_->start(); }
    platform::PeerIdentity peer() const { return running_->peer(); }
    PeerVerdictCache cache(std::chrono::milliseconds settle = 0ms) const {
        return PeerVerdictCache({.publicKeyPath = key_, .settle = settle});
    }

    testing::TempDir dir_;
    std::filesystem::path program_ = dir_ / "peer";
    std::filesystem::path key_;
    std::optional<RunningProgram> running_;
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
        waitForTheNextFileTime();
        change.apply();
        const int before = checks_;
        verdicts.identify(peer(), check_);
        EXPECT_EQ(checks_, before + 1) << change.what;
        verdicts.identify(peer(), check_);
        EXPECT_EQ(checks_, before + 1) << change.what << ", then unchanged";
    }
}

// A new program at the app's path, moved there or written over the old file, is a new
// executable: its signature is checked before any verdict is given for it.
TEST_F(PeerVerdictCacheTest, AReplacedExecutableIsCheckedAgain) {
    auto verdicts = cache();
    verdicts.identify(peer(), check_);
    verdicts.identify(peer(), check_);
    ASSERT_EQ(checks_, 1);

    const auto copy = [&](const std::filesystem::path& to) {
        std::filesystem::copy_file("/bin/sleep", to, std::filesystem::copy_options::overwrite_existing);
    };
    struct Replacement {
        const char* how;
        std::function<void()> replace;
    };
    const Replacement replacements[] = {
        {"a new file renamed over the old one",
         [&] {
             copy(dir_ / "peer.new");
             std::filesystem::rename(dir_ / "peer.new", program_);
         }},
        // Its times set back, as its owner may: the change time still moves.
        {"the same file with its modification time set back",
         [&] { std::filesystem::last_write_time(program_, std::filesystem::last_write_time(program_) - 1h); }},
        // The same inode, size and bytes; only the times tell.
        {"the same file written over in place", [&] { copy(program_); }},
    };
    for (const auto& replacement : replacements) {
        stop();
        waitForTheNextFileTime();
        replacement.replace();
        start();
        ASSERT_TRUE(peer().executable()) << replacement.how;
        const int before = checks_;
        verdicts.identify(peer(), check_);
        EXPECT_EQ(checks_, before + 1) << replacement.how;
        verdicts.identify(peer(), check_);
        EXPECT_EQ(checks_, before + 1) << replacement.how << ", then unchanged";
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

// With the real signature check behind it: an app's verdict is remembered, and a program put
// in its place (keeping the app's signature file) is refused, not let in on the app's verdict.
class PeerVerdictCacheSignedTest : public testing::TrustFixture {};

TEST_F(PeerVerdictCacheSignedTest, AProgramPutInPlaceOfASignedAppIsRefused) {
    const auto app = temp_ / "Quillmar";
    std::filesystem::copy_file("/bin/sleep", app);
    ASSERT_TRUE(platform::CodeSigner(*key_).sign(app, {"com.fernhollow.Quillmar", "T7KXW3PJ58", true}));
    PeerVerdictCache verdicts({.publicKeyPath = publicKeyPath_, .settle = 0ms});
    int checks = 0;
    const PeerVerdictCache::Check check = [&](const platform::PeerIdentity& peer) {
        ++checks;
        return identifyAuthorizedPeer(peer.pid(), [&](bool debug) {
            const auto& requirement = debug ? update::UpdatePeerAuthorizer::debugAppRequirement()
                                            : update::UpdatePeerAuthorizer::productionAppRequirement();
            return update::UpdatePeerAuthorizer::satisfiesRequirement(requirement, peer, verifier());
        });
    };

    RunningProgram signedApp(app);
    EXPECT_EQ(verdicts.identify(signedApp.peer(), check), AuthorizedQuillmarRuntimePeer::production);
    EXPECT_EQ(verdicts.identify(signedApp.peer(), check), AuthorizedQuillmarRuntimePeer::production);
    EXPECT_EQ(checks, 1);
    signedApp.stop();

    // Another program of the same size, so only its bytes differ from what was signed.
    auto bytes = temp_.read("Quillmar");
    ASSERT_FALSE(bytes.empty());
    bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
    const struct Replacement {
        const char* how;
        bool inPlace;
    } replacements[] = {{"written over the app in place", true}, {"renamed over the app", false}};
    for (const auto& replacement : replacements) {
        waitForTheNextFileTime();
        if (replacement.inPlace) {
            temp_.write("Quillmar", bytes);
        } else {
            temp_.write("Quillmar.new", bytes);
            std::filesystem::rename(temp_ / "Quillmar.new", app);
        }
        std::filesystem::permissions(app, std::filesystem::perms(0755));
        RunningProgram impostor(app);
        EXPECT_EQ(verdicts.identify(impostor.peer(), check), std::nullopt) << replacement.how;
    }
    EXPECT_EQ(checks, 3);
}

}  // namespace
}  // namespace quillmar::service
