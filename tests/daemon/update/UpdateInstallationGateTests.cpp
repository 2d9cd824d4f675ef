/*
 * Runs the installation gate against real files in a temporary folder, following a transaction
 * from its published marker through the runner's reservation and claim to its finish. What the
 * gate knows is kept in that folder, so several gate objects on one marker path stand in for
 * competing processes. The steps have an order: publishing yields the id that the later calls must
 * present, a claim needs a reservation, and a finish clears the folder for the next transaction.
 * The last test adds the status store and checks how the installer's reply combines both.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "tests/daemon/update/UpdateSandbox.h"

namespace quillmar::testing {
namespace {

using update::UpdateInstallationGate;
using State = update::UpdateInstallationStatusStore::State;

// The transaction id and owner pid stay unset because publishMarker supplies them: it returns the
// new id, and the stored pid is the one the gate was built with.
UpdateInstallationGate::Snapshot values() {
    UpdateInstallationGate::Snapshot snapshot;
    snapshot.stagedPackagePath = "/Library/Application Support/Quillmar/Updates/Quillmar-A.pkg";
    snapshot.expectedVersion = "1.4.2";
    snapshot.expectedBundleVersion = "57";
    snapshot.expectedDaemonSHA256 = std::string(64, 'b');
    snapshot.source = "app";
    snapshot.startedAtUTC = "2026-03-01T09:15:00Z";
    return snapshot;
}

class GateTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return temp.path() / "UpdateTransaction"; }
    std::filesystem::path marker() const { return folder() / "active.json"; }
    // The pid is a parameter so that one test process can act as several owners of the same
    // marker.
    UpdateInstallationGate makeGate(pid_t pid = 4321) const {
        return UpdateInstallationGate(marker(), ::geteuid(), pid);
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    // Comparing the full list also catches temporary files left behind by a publication. The
    // iterator throws if the folder does not exist, so call this only after a publication.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string lower(const shared::Uuid& id) {
        std::string text = id.string();
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    TempDir temp;
    // Must stay below temp: members are initialised in declaration order, and makeGate() reads
    // temp's path.
    UpdateInstallationGate gate = makeGate();
};

TEST_F(GateTest, PublicationWritesTheSnapshotOnce) {
    auto id = gate.publishMarker(values());
    ASSERT_TRUE(id);
    auto read = gate.readMarker();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->transactionID, *id);
    EXPECT_EQ(read->ownerPID, 4321);
    EXPECT_EQ(read->stagedPackagePath, values().stagedPackagePath);
    EXPECT_EQ(gate.activeTransactionID(), id);
    EXPECT_EQ(entries(), std::vector<std::string>{"active.json"});
    // The marker is an XML property list in spite of its .json name.
    EXPECT_NE(temp.read("UpdateTransaction/active.json").find("<key>ownerPID</key>"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(marker().c_str(), &info), 0);
    // The mask drops the file type bits of st_mode, leaving only the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // This process already has a transaction open.
    EXPECT_FALSE(gate.publishMarker(values()));
}

TEST_F(GateTest, AnExistingMarkerIsNeverReplaced) {
    auto first = gate.publishMarker(values());
    ASSERT_TRUE(first);
    const auto before = temp.read("UpdateTransaction/active.json");
    // A gate with another pid and no transaction of its own is refused because of the file alone.
    // The byte comparison below shows that the refused attempt did not touch the winner's marker.
    auto other = makeGate(99);
    EXPECT_FALSE(other.publishMarker(values()));
    EXPECT_EQ(temp.read("UpdateTransaction/active.json"), before);
    EXPECT_EQ(entries(), std::vector<std::string>{"active.json"});
}

TEST_F(GateTest, OfManyPublishersExactlyOneWins) {
    std::vector<std::unique_ptr<UpdateInstallationGate>> gates;
    for (int i = 0; i < 8; ++i)
        gates.push_back(std::make_unique<UpdateInstallationGate>(marker(), ::geteuid(), 100 + i));
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    // The init capture copies the raw pointer when the thread is created, so no thread depends on
    // the loop variable. The gates vector outlives the threads because they are joined below.
    for (auto& each : gates)
        threads.emplace_back([&, g = each.get()] {
            if (g->publishMarker(values())) ++winners;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(entries(), std::vector<std::string>{"active.json"});
}

TEST_F(GateTest, MarkerFolderIsRepairedOrRefused) {
    // An existing folder with too open a mode is accepted and tightened, here from 0755 to 0700.
    std::filesystem::create_directories(folder());
    ::chmod(folder().c_str(), 0755);
    EXPECT_TRUE(gate.publishMarker(values()));
    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    TempDir other;
    std::filesystem::create_directories(other.path() / "real");
    // A symbolic link in place of the folder is refused instead of followed. The target must stay
    // empty, which shows that the refusal comes before anything is written through the link.
    std::filesystem::create_directory_symlink(other.path() / "real", other.path() / "UpdateTransaction");
    UpdateInstallationGate linked(other.path() / "UpdateTransaction/active.json", ::geteuid(), 1);
    try {
        linked.publishMarker(values());
        FAIL() << "published into a linked folder";
    } catch (const update::UpdateFileError& error) {
        EXPECT_EQ(error.code(), update::UpdateFileError::writeNoPermission);
    }
    EXPECT_TRUE(std::filesystem::is_empty(other.path() / "real"));

    // The expected owner is one above the uid this process runs as, so the gate cannot accept the
    // folder as its own.
    UpdateInstallationGate foreignOwner(temp.path() / "Other/active.json", ::geteuid() + 1, 1);
    EXPECT_THROW(foreignOwner.publishMarker(values()), update::UpdateFileError);
}

TEST_F(GateTest, RunnerIsReservedAndClaimedOnce) {
    auto id = *gate.publishMarker(values());
    const auto stranger = shared::Uuid::random();

    // The order of these calls is the point of the test: a claim fails until a reservation exists,
    // and both steps succeed once per transaction.
    EXPECT_FALSE(gate.claimRunner(id)) << "claimed without a reservation";
    EXPECT_FALSE(gate.reserveRunner(stranger));
    EXPECT_FALSE(gate.runnerIsReserved(stranger));
    EXPECT_TRUE(gate.reserveRunner(id));
    EXPECT_FALSE(gate.reserveRunner(id));
    EXPECT_TRUE(gate.runnerIsReserved(id));
    EXPECT_FALSE(gate.runnerIsClaimed(id));
    EXPECT_TRUE(gate.claimRunner(id));
    EXPECT_FALSE(gate.claimRunner(id));
    // A separate gate object is refused too, so the claim is held in the shared folder and not in
    // the memory of the first gate.
    EXPECT_FALSE(makeGate(7).claimRunner(id)) << "a second process claimed the same runner";
    EXPECT_TRUE(gate.runnerIsClaimed(id));

    // Both file names carry the id in lower case, but the claim's content keeps the id as string()
    // gives it. The reservation holds the pid of the gate that made it, without a newline.
    EXPECT_EQ(temp.read("UpdateTransaction/runner-" + lower(id) + ".reserved"), "4321");
    EXPECT_EQ(temp.read("UpdateTransaction/runner-" + lower(id) + ".claim"), id.string());
}

TEST_F(GateTest, FinishClosesOnlyItsOwnTransaction) {
    auto id = *gate.publishMarker(values());
    gate.reserveRunner(id);
    gate.claimRunner(id);
    // A foreign id leaves all three files in place: the marker, the reservation and the claim.
    EXPECT_FALSE(gate.finish(shared::Uuid::random()));
    EXPECT_EQ(entries().size(), 3u);

    // Finishing removes the three files but keeps the folder, since entries() would throw without
    // it. A second finish finds no marker and returns false.
    EXPECT_TRUE(gate.finish(id));
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(gate.activeTransactionID());
    EXPECT_FALSE(gate.finish(id));

    // Finishing a transaction whose runner never started also succeeds; a new one can open.
    auto next = gate.publishMarker(values());
    ASSERT_TRUE(next);
    EXPECT_TRUE(gate.finish(*next));
}

TEST_F(GateTest, UnreadableMarkersAreDiscardedOnlyByTheirOwnOperation) {
    EXPECT_FALSE(gate.discardUnreadableMarker());
    auto id = *gate.publishMarker(values());
    EXPECT_FALSE(gate.discardUnreadableMarker()) << "discarded a readable marker";

    // Cuts the ownerPID key together with its integer value, from the start of the key to the end
    // of the closing tag. The result is still a well-formed property list that lacks one required
    // entry, whereas the other content is not a property list at all.
    std::string withoutPID = temp.read("UpdateTransaction/active.json");
    auto start = withoutPID.find("<key>ownerPID</key>");
    auto end = withoutPID.find("</integer>", start);
    withoutPID.erase(start, end + std::string("</integer>").size() - start);
    for (const std::string& content : {std::string(R"({"transactionID":"x"})"), withoutPID}) {
        temp.write("UpdateTransaction/active.json", content);
        EXPECT_FALSE(gate.readMarker());
        // Even the right id cannot finish a marker that does not decode, and the file stays. Only
        // discardUnreadableMarker removes it, which is why each round writes the file anew.
        EXPECT_FALSE(gate.finish(id));
        EXPECT_TRUE(std::filesystem::exists(marker()));
        EXPECT_TRUE(gate.discardUnreadableMarker());
        EXPECT_FALSE(std::filesystem::exists(marker()));
    }
}

TEST(GateSnapshot, RoundTripsAndRequiresEveryKey) {
    auto snapshot = values();
    snapshot.transactionID = shared::Uuid::random();
    snapshot.ownerPID = 77;
    auto bytes = snapshot.propertyList();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(UpdateInstallationGate::Snapshot::decode(*bytes), snapshot);
    for (const char* key : {"transactionID", "stagedPackagePath", "expectedVersion", "expectedBundleVersion",
                            "expectedDaemonSHA256", "source", "ownerPID", "startedAtUTC"}) {
        std::string text = *bytes;
        auto at = text.find(std::string("<key>") + key + "</key>");
        ASSERT_NE(at, std::string::npos);
        // The offset 5 skips the length of "<key>", so only the name inside the tag changes. The
        // list stays well-formed, and decoding can fail only because the required key is gone.
        text.replace(at + 5, std::strlen(key), "renamed");
        EXPECT_FALSE(UpdateInstallationGate::Snapshot::decode(text)) << key;
    }
}

// The reply of "get_update_installation_state" for every stored state, with and without the
// transaction's marker.
TEST(InstallationStateResponse, AnswersForEveryState) {
    UpdateSandbox sandbox;
    const auto& states = allInstallationStates();
    auto owned = sandbox.assembly();
    // The reference is taken before the move because owned cannot be used afterwards. Through it
    // the test changes the same gate and status store that the installer reads.
    auto& assembly = *owned;
    update::UpdateInstaller installer(std::move(owned));
    EXPECT_EQ(installer.installationStateResponse()["state"], "idle");

    auto id = assembly.installationGate().publishMarker(values());
    ASSERT_TRUE(id);
    auto marker = *assembly.installationGate().readMarker();
    // Differs from the open transaction in its id alone, so nothing else can explain why its
    // records are passed over.
    auto stranger = marker;
    stranger.transactionID = shared::Uuid::random();
    for (State state : states) {
        const std::string raw(update::UpdateInstallationStatusStore::rawValue(state));
        SCOPED_TRACE(raw);
        assembly.installationStatus().write(state, marker, "2026-03-01T09:20:00Z");
        auto reply = installer.installationStateResponse();
        EXPECT_EQ(reply["state"], raw);
        EXPECT_EQ(reply["transaction_id"], id->string());

        // While a marker is open, a record with another id is ignored whatever its state. The
        // reply is then built from the marker: the state is "installing" and the update time is
        // the marker's 09:15 start, not the record's 09:20.
        assembly.installationStatus().write(state, stranger, "2026-03-01T09:20:00Z");
        reply = installer.installationStateResponse();
        EXPECT_EQ(reply["state"], "installing") << "a record of another transaction was taken for this one";
        EXPECT_EQ(reply["transaction_id"], id->string());
        EXPECT_EQ(reply["updated_at_utc"], marker.startedAtUTC);
    }
    // With the marker gone there is no id to match, so the stored record's state is reported as it
    // is.
    ASSERT_TRUE(assembly.installationGate().finish(*id));
    for (State state : states) {
        assembly.installationStatus().write(state, marker, "2026-03-01T09:20:00Z");
        EXPECT_EQ(installer.installationStateResponse()["state"],
                  update::UpdateInstallationStatusStore::rawValue(state));
    }
}

}  // namespace
}  // namespace quillmar::testing
