/*
 * Checks that a process meets an app's requirement text only through the signature of the
 * executable it runs. The fixture copies a system program, signs the copy as a given app, starts
 * it and waits for the exec. The tests then ask the authorizer by pid, by pid and start time, by
 * peer identity or by an already verified signature. Started children are kept in a list so that
 * TearDown can end those a test left running.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "daemon/update/UpdatePeerAuthorizer.h"
#include "platform/security/CodeSigner.h"
#include "tests/platform/security/TrustFixture.h"

namespace quillmar::update {
namespace {

// Written out in full and not built from parts, so that any change to the wording or the order of
// the clauses shows up as a failed comparison.
const std::string kProductionText =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
    "leaf[field.1.2.840.113635.100.6.1.13] exists and identifier \"com.fernhollow.Quillmar\" and certificate "
    "leaf[subject.OU] = \"T7KXW3PJ58\"";
// Differs from the production text in the identifier alone; the certificate clauses and the team
// are the same.
const std::string kDebugText =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
    "leaf[field.1.2.840.113635.100.6.1.13] exists and identifier \"com.fernhollow.Quillmar.Debug\" and certificate "
    "leaf[subject.OU] = \"T7KXW3PJ58\"";

// Runs copies of a small system program, each signed (or not) as one of our apps, so the
// checks see real processes whose executables carry detached signatures.
class UpdatePeerAuthorizerTest : public testing::TrustFixture {
public:
    void TearDown() override {
        // stop() erases from the list, so walk a copy; a child left running would hold the
        // test's output open for its whole sleep.
        for (pid_t child : std::vector<pid_t>(children_)) stop(child);
    }

    // Without a request the copy stays unsigned. Signing comes after the copy and the mode change,
    // so it works on the finished file. The check is an EXPECT because an ASSERT cannot be used in
    // a function that returns a value.
    std::filesystem::path app(const std::string& name, std::optional<platform::SigningRequest> request) {
        auto path = temp_ / name;
        std::filesystem::copy_file("/bin/sleep", path);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
        if (request) {
            auto result = platform::CodeSigner(*key_).sign(path, *request);
            EXPECT_TRUE(result) << result.error;
        }
        return path;
    }

    // Returns once the child runs `program` (the exec closed the pipe), so /proc shows it.
    pid_t start(const std::filesystem::path& program) {
        int pipeEnds[2];
        // Close-on-exec makes the pipe report the exec. If it succeeds, the child's write end
        // closes and the parent reads 0 bytes; if it fails, the child writes its errno and the
        // parent reads sizeof(int) bytes. The parent has to close its own write end first, or the
        // read would never see the end.
        EXPECT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeEnds[0]);
            ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
            // Saved at once, since later calls may overwrite errno.
            int error = errno;
            (void)!::write(pipeEnds[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        int error = 0;
        ssize_t got;
        // A signal can interrupt the read before the exec has happened, so EINTR means trying
        // again, not failure.
        do {
            got = ::read(pipeEnds[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        ::close(pipeEnds[0]);
        EXPECT_EQ(got, 0) << "exec failed: " << error;
        children_.push_back(child);
        return child;
    }

    // Waiting after the kill reaps the child, so the pid no longer names even a zombie when this
    // returns. A test can then rely on the process being gone.
    void stop(pid_t child) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::erase(children_, child);
    }

    bool satisfies(const std::string& requirement, pid_t pid) {
        return UpdatePeerAuthorizer::satisfiesRequirement(requirement, pid, verifier());
    }

    std::vector<pid_t> children_;
};

TEST_F(UpdatePeerAuthorizerTest, RequirementTextsNameEachAppAndTheTeam) {
    EXPECT_EQ(UpdatePeerAuthorizer::productionAppRequirement(), kProductionText);
    EXPECT_EQ(UpdatePeerAuthorizer::debugAppRequirement(), kDebugText);
    // Compares addresses, not text: repeated calls must return a reference to the same string, so
    // callers may hold on to it.
    EXPECT_EQ(&UpdatePeerAuthorizer::debugAppRequirement(), &UpdatePeerAuthorizer::debugAppRequirement());
}

TEST_F(UpdatePeerAuthorizerTest, RunningProcessesAreJudgedByTheirExecutablesSignature) {
    struct Case {
        const char* name;
        std::optional<platform::SigningRequest> signing;
        bool production;
        bool debug;
    };
    // Each row names the signature and which of the two requirements it meets. "QuillmarRecovery"
    // begins with the production identifier, so it would pass if the identifier were matched as a
    // prefix. The other team's row has a matching debug identifier and fails on the team alone.
    const Case cases[] = {
        {"production app", platform::SigningRequest{"com.fernhollow.Quillmar", "T7KXW3PJ58", true}, true, false},
        {"debug app", platform::SigningRequest{"com.fernhollow.Quillmar.Debug", "T7KXW3PJ58", true}, false, true},
        {"another team", platform::SigningRequest{"com.fernhollow.Quillmar.Debug", "ZZZZZZZZZZ", true}, false, false},
        {"another bundle", platform::SigningRequest{"com.fernhollow.QuillmarRecovery", "T7KXW3PJ58", true}, false,
         false},
        {"unsigned", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name uses the number of children so far, giving app-0, app-1 and so on. Each copy
        // needs its own name, because copy_file fails on an existing target.
        pid_t pid = start(app(std::string("app-") + std::to_string(children_.size()), c.signing));
        EXPECT_EQ(satisfies(UpdatePeerAuthorizer::productionAppRequirement(), pid), c.production);
        EXPECT_EQ(satisfies(UpdatePeerAuthorizer::debugAppRequirement(), pid), c.debug);

        // The identity form has to agree with the pid form for the same process.
        auto peer = platform::PeerIdentity::fromProcess({pid, ::getuid(), ::getgid()});
        EXPECT_EQ(
            UpdatePeerAuthorizer::satisfiesRequirement(UpdatePeerAuthorizer::debugAppRequirement(), peer, verifier()),
            c.debug);

        // One check of the executable answers both requirements as the checks above did.
        const auto signature = verifier().verifyPeer(peer);
        EXPECT_EQ(
            UpdatePeerAuthorizer::satisfiesRequirement(UpdatePeerAuthorizer::productionAppRequirement(), signature),
            c.production);
        EXPECT_EQ(UpdatePeerAuthorizer::satisfiesRequirement(UpdatePeerAuthorizer::debugAppRequirement(), signature),
                  c.debug);
        // An empty requirement demands nothing, yet must match nothing, even for the rows with a
        // good signature.
        EXPECT_FALSE(UpdatePeerAuthorizer::satisfiesRequirement("", signature));
    }
}

TEST_F(UpdatePeerAuthorizerTest, ForeignPublisherKeyIsRefused) {
    auto path = app("debug", platform::SigningRequest{"com.fernhollow.Quillmar.Debug", "T7KXW3PJ58", true});
    pid_t pid = start(path);
    // Establishes that the process passes with the fixture's key, so the later refusal can only
    // come from the changed key.
    ASSERT_TRUE(satisfies(kDebugText, pid));

    // Another publisher's key: the same signature no longer verifies.
    auto otherKey = platform::SigningKey::generate();
    ASSERT_TRUE(otherKey);
    auto otherKeyPath = temp_.write("other.pub", otherKey->publicKey().pem());
    EXPECT_FALSE(
        UpdatePeerAuthorizer::satisfiesRequirement(kDebugText, pid, platform::SignatureVerifier(otherKeyPath)));
}

TEST_F(UpdatePeerAuthorizerTest, NoProcessBadTextOrAnotherProcessOnThePidSatisfiesNothing) {
    pid_t pid = start(app("debug", platform::SigningRequest{"com.fernhollow.Quillmar.Debug", "T7KXW3PJ58", true}));
    auto startTime = platform::ProcessInspector().startTime(pid);
    ASSERT_TRUE(startTime);

    // Zero and negative numbers stand for process groups in calls such as kill, so they must be
    // refused and not resolved to some process.
    EXPECT_FALSE(satisfies(kDebugText, 0));
    EXPECT_FALSE(satisfies(kDebugText, -pid));
    // The identifier in this text does match the process. It is refused because the text is not
    // one of the supported form, so an "or" cannot widen what is accepted.
    EXPECT_FALSE(satisfies("identifier \"com.fernhollow.Quillmar.Debug\" or anchor apple", pid));
    EXPECT_FALSE(satisfies("", pid));

    EXPECT_TRUE(UpdatePeerAuthorizer::satisfiesRequirement(kDebugText, pid, *startTime, verifier()));
    // A start time that is off by one stands for another process that has taken over the pid. Pid
    // and start time together identify a process; the pid alone does not.
    EXPECT_FALSE(UpdatePeerAuthorizer::satisfiesRequirement(kDebugText, pid, *startTime + 1, verifier()));

    // Must be taken before stop(), while the pid still leads to the executable. Afterwards the pid
    // form fails and this identity still passes.
    auto peer = platform::PeerIdentity::fromProcess({pid, ::getuid(), ::getgid()});
    stop(pid);
    EXPECT_FALSE(satisfies(kDebugText, pid));
    EXPECT_FALSE(UpdatePeerAuthorizer::satisfiesRequirement(kDebugText, platform::PeerIdentity{}, verifier()));
    // The identity taken while the process ran keeps the executable it opened then.
    EXPECT_TRUE(UpdatePeerAuthorizer::satisfiesRequirement(kDebugText, peer, verifier()));
}

}  // namespace
}  // namespace quillmar::update
