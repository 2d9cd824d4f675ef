/*
 * Checks when an update status file is accepted and when the daemon client falls back to it. The
 * first tests write a file with chosen contents and mode and hand it to the reader with the owner
 * and groups to expect. The later ones put the same record at the client's configured path and
 * vary the daemon: its good answer wins, an error or no daemon leads to the file, and with neither
 * there is no state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Quillmar/ControlCore/TrustedUpdateStatusReader.h"
#include "tests/Quillmar/ControlCore/DaemonClientFixture.h"

namespace quillmar::testing {
namespace {

using controlcore::TrustedUpdateStatusReader;
using nlohmann::json;

// The stored status is deliberately not "ok", so a test can tell that the reader replaces it.
const json kValidRecord = {{"schema_version", "quillmar_update_installation_state.v1"},
                           {"state", "installing"},
                           {"transaction_id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                           {"expected_version", "1.3"},
                           {"status", "stale"}};

class TrustedUpdateStatus : public ::testing::Test {
protected:
    // The mode is set explicitly after writing, so the process umask cannot change the bits a test
    // is about.
    std::filesystem::path writeStatus(const std::string& contents, mode_t mode = 0640) {
        auto file = dir.write("UpdateStatus/status.json", contents);
        ::chmod(file.c_str(), mode);
        return file;
    }
    // Expects the user and group running the test; other owners are simulated by changing this
    // expectation, as giving a file away needs privileges.
    TrustedUpdateStatusReader::Ownership ownership{::getuid(), {::getgid()}};
    TempDir dir;
};

TEST_F(TrustedUpdateStatus, AcceptsAWellFormedDaemonFileAndMarksItsSource) {
    auto record = TrustedUpdateStatusReader::read(writeStatus(kValidRecord.dump()), ownership);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["status"], "ok");
    EXPECT_EQ((*record)["source"], "durable_local_update_status");
    EXPECT_EQ((*record)["expected_version"], "1.3");
}

TEST_F(TrustedUpdateStatus, RefusesFilesThatFailATrustCheck) {
    // Replaces one field in a copy of the valid record, so that field alone can cause the refusal.
    auto with = [](const char* key, json value) {
        json record = kValidRecord;
        record[key] = std::move(value);
        return record.dump();
    };
    struct Case {
        const char* name;
        std::string contents;
        mode_t mode;
    };
    // Each row breaks one condition. 0664 adds write access for the group, 0646 for others. The
    // oversized row pads valid JSON with spaces to 65537 bytes, and since trailing spaces still
    // parse, only the size can refuse it. The transaction id lacks its last digit.
    const Case cases[] = {
        {"group-writable", kValidRecord.dump(), 0664},
        {"world-writable", kValidRecord.dump(), 0646},
        {"empty", "", 0640},
        {"too large", kValidRecord.dump() + std::string(65537 - kValidRecord.dump().size(), ' '), 0640},
        {"not JSON", "{", 0640},
        {"array root", "[]", 0640},
        {"other schema", with("schema_version", "quillmar_update_installation_state.v2"), 0640},
        {"state the app does not accept", with("state", "rollback_health_retrying"), 0640},
        {"state not text", with("state", 3), 0640},
        {"transaction id not a UUID", with("transaction_id", "6F9619FF-8B86-D011-B42D-00C04FC964F"), 0640},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(TrustedUpdateStatusReader::read(writeStatus(c.contents, c.mode), ownership)) << c.name;
    // The limit is inclusive: the same padding to exactly 65536 bytes is accepted.
    EXPECT_EQ((kValidRecord.dump() + std::string(65536 - kValidRecord.dump().size(), ' ')).size(), 65536u);
    EXPECT_TRUE(TrustedUpdateStatusReader::read(
        writeStatus(kValidRecord.dump() + std::string(65536 - kValidRecord.dump().size(), ' ')), ownership));
}

TEST_F(TrustedUpdateStatus, RefusesAnotherOwnerGroupOrALink) {
    auto file = writeStatus(kValidRecord.dump());
    // The file stays the same and the expected ids move by one, first the owner, then the only
    // allowed group.
    EXPECT_FALSE(TrustedUpdateStatusReader::read(file, {ownership.ownerUid + 1, ownership.allowedGroups}));
    EXPECT_FALSE(TrustedUpdateStatusReader::read(file, {ownership.ownerUid, {ownership.allowedGroups[0] + 1}}));
    auto link = dir / "link.json";
    std::filesystem::create_symlink(file, link);
    // The link's target would pass on its own, so it is the link that is refused.
    EXPECT_FALSE(TrustedUpdateStatusReader::read(link, ownership));
    EXPECT_FALSE(TrustedUpdateStatusReader::read(dir / "missing.json", ownership));
    EXPECT_FALSE(TrustedUpdateStatusReader::read(dir.path(), ownership));
}

class UpdateInstallationState : public DaemonClientFixture {
protected:
    // The path comes from the client's configuration and is made relative because the temporary
    // directory's helper takes names below its root. The mode is one the reader accepts.
    void writeStatusFile() {
        auto file = configuration().updateStatusPath;
        std::filesystem::create_directories(file.parent_path());
        dir.write(std::filesystem::relative(file, dir.path()).string(), kValidRecord.dump());
        ::chmod(file.c_str(), 0640);
    }

    // The state a new client reads with the trusted file in place and the daemon answering `reply`.
    controlcore::DaemonClient::OptionalReply stateWhileTheDaemonReplies(const nlohmann::json& reply) {
        // The file is in place before the client asks, so a test that gets the daemon's answer
        // shows a preference, not a lack of choice.
        writeStatusFile();
        startServerReplying(reply);
        return makeClient().getUpdateInstallationState();
    }
};

TEST_F(UpdateInstallationState, DaemonAnswerWinsOverTheFile) {
    auto state = stateWhileTheDaemonReplies({{"status", "ok"}, {"state", "completed"}});
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["state"], "completed");
    // The reader stamps "source" on what it takes from the file, so its absence shows that nothing
    // from the file was mixed in.
    EXPECT_FALSE(state->contains("source"));
}

TEST_F(UpdateInstallationState, RefusedOrMissingDaemonFallsBackToTheTrustedFile) {
    auto state = stateWhileTheDaemonReplies({{"status", "error"}, {"code", "ERR_UPDATE_STATUS"}});
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["source"], "durable_local_update_status");

    // With the server gone the same client asks again and gets "installing", the state in the
    // file.
    server.reset();
    state = client->getUpdateInstallationState();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["state"], "installing");
}

TEST_F(UpdateInstallationState, NoDaemonAndNoFileGivesNothing) {
    EXPECT_FALSE(makeClient().getUpdateInstallationState());
}

}  // namespace
}  // namespace quillmar::testing
