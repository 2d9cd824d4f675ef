// An upload cut short by the app's sudden end: a real process records and uploads, is killed
// while the service holds its batch unanswered, and is started again against the same queue
// file and service. The service must end up having taken every event exactly once.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>

#include "Quillmar/Telemetry/ActivityBatchUploader.h"
#include "Quillmar/Telemetry/QuillmarActivityEvent.h"
#include "Quillmar/Telemetry/QuillmarActivityTelemetry.h"
#include "Quillmar/Telemetry/SecretStoreAccountSession.h"
#include "platform/core/AtomicFile.h"
#include "platform/security/KeychainSecretStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/LocalHttpsServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThrowawayCertificateAuthority.h"

namespace quillmar::testing {
namespace {

using settings::ActivityBatchUploader;
using settings::QuillmarActivityEvent;
using settings::QuillmarActivityTelemetry;
using Event = QuillmarActivityEvent;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The certificate is issued for this name, while connectTo() supplies the child with the address
// to use for it, so the name needs no real DNS entry.
constexpr const char* kHost = "usage.quillmar.test";

std::vector<std::string> eventIDs(const std::string& body) {
    std::vector<std::string> ids;
    const auto json = nlohmann::json::parse(body);
    for (const auto& event : json["events"]) ids.push_back(event["event_id"]);
    return ids;
}

class ActivityTelemetryRestartTest : public ::testing::Test {
protected:
    ActivityTelemetryRestartTest()
        : authority_(root_.path() / "authority"), server_(authority_.issue({kHost}, {"127.0.0.1"})) {}

    // Derived from the same root that the child receives, so the test and the process look at one
    // file.
    fs::path queueFile() const { return QuillmarActivityTelemetry::defaultQueueFile(platform::HostRoot(root_.path())); }

    // The arguments follow the order the child's main() reads: root, CA file, connect-to, base
    // URL. The runs share the root, and with it the queue file and the keychain; the log is
    // separate for each run.
    std::unique_ptr<ChildProcess> launch(int run) {
        return std::make_unique<ChildProcess>(
            QUILLMAR_TEST_ACTIVITY_CHILD,
            std::vector<std::string>{root_.path().string(), authority_.certificateFile().string(),
                                     server_.connectTo(kHost), std::string("https://") + kHost},
            std::map<std::string, std::string>{}, root_.path() / ("child-" + std::to_string(run) + ".log"));
    }

    // This is polled while a child is running, so a file that is absent or cannot be parsed gives
    // an empty list instead of a failure.
    std::vector<Event> fileEvents() const {
        auto read = platform::readFileLimited(queueFile());
        std::vector<Event> events;
        if (!read.ok()) return events;
        auto json = nlohmann::json::parse(*read.data, nullptr, false);
        if (json.is_discarded()) return events;
        for (const auto& element : json)
            if (auto event = Event::fromQueueFileJSON(element)) events.push_back(*event);
        return events;
    }
    // The submitted mark is set when a batch is sent, before any answer, so the marks alone do not
    // prove delivery; the in-flight file must be gone too. An empty list counts as not settled,
    // since a running child keeps at least its own open start.
    bool nothingPending() const {
        const auto events = fileEvents();
        return !events.empty() &&
               std::all_of(events.begin(), events.end(), [](const Event& event) { return event.isSubmitted(); }) &&
               !fs::exists(queueFile().parent_path() / QuillmarActivityTelemetry::kInFlightFileName);
    }
    // SIGKILL cannot be caught, so the child gets no chance to close its session or save anything
    // more.
    void kill(ChildProcess& child) {
        child.signal(SIGKILL);
        ASSERT_TRUE(child.waitForExit(30s));
    }

    // The order matters: the authority writes below the root, and the server needs a certificate
    // from the authority. Destruction runs the other way, so the directory goes last.
    TempDir root_;
    ThrowawayCertificateAuthority authority_;
    LocalHttpsServer server_;
};

TEST_F(ActivityTelemetryRestartTest, EventsOfAnUploadCutShortAreDeliveredOnceAfterTheRestart) {
    // A week's earlier session waiting in the queue.
    nlohmann::json seeded = nlohmann::json::array();
    std::vector<std::string> seededIDs;
    // Cut to whole seconds, as in the queue file. One hour back keeps the seeded events well
    // within the age limit.
    const auto earlier = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 1h;
    for (int i = 1; i <= 10; ++i) {
        Event event{.eventID = Event::newIdentifier(),
                    .lifecycleSessionID = "0a9c7d2e-3f1b-4c5d-8e6f-7a8b9c0d1e2f",
                    .kind = i == 1 ? Event::kProcessStarted : Event::kWake,
                    .occurredAt = earlier + std::chrono::seconds(i),
                    .sequence = i,
                    .appVersion = "0.0.1 (20260923.1)",
                    .foregroundElapsedSeconds = 0,
                    .wasSubmitted = std::nullopt};
        seededIDs.push_back(event.eventID);
        seeded.push_back(event.queueFileJSON());
    }
    // Written before the first launch, so that run finds the events when it loads its queue.
    root_.write(fs::relative(queueFile(), root_.path()).string(), seeded.dump());
    // The child opens the same keychain under this root, which is where its bearer token comes
    // from.
    ASSERT_TRUE(platform::KeychainSecretStore::userKeychain(platform::HostRoot(root_.path()))
                    .write(settings::SecretStoreAccountSession::kService, settings::SecretStoreAccountSession::kAccount,
                           "token-77"));

    // The one-time response is used up by the first request, which stays unanswered; later
    // requests to the path get the ordinary "{}".
    LocalHttpsServer::Response withheld;
    withheld.withhold = true;
    server_.respondOnce(ActivityBatchUploader::kPath, withheld);
    LocalHttpsServer::Response taken;
    taken.body = "{}";
    server_.respond(ActivityBatchUploader::kPath, taken);

    // The first run sends its batch and dies before the service answers.
    {
        auto child = launch(1);
        // Waiting until the request has arrived makes sure the batch has left the child before the
        // kill.
        ASSERT_TRUE(eventually([&] { return server_.requests().size() == 1; }));
        kill(*child);
    }
    const auto cutShort = eventIDs(server_.requests()[0].body);
    ASSERT_EQ(cutShort.size(), 11u);  // the earlier session and this run's start
    // The file already calls these events submitted although no answer came. A restart that
    // trusted the mark would lose them.
    for (const auto& event : fileEvents()) EXPECT_TRUE(event.isSubmitted()) << event.kind;

    // The next run sends them again; the service takes them.
    {
        auto child = launch(2);
        // Waiting for the request alone is not enough. If the child died before it stored the
        // answer, the third run would send the batch again and the counts below would fail.
        ASSERT_TRUE(eventually([&] { return server_.requests().size() == 2 && nothingPending(); }));
        kill(*child);
    }
    // And the one after that sends only its own start.
    {
        // The earlier events are settled by now, so this run has a single event to send.
        auto child = launch(3);
        ASSERT_TRUE(eventually([&] { return server_.requests().size() == 3 && nothingPending(); }));
        kill(*child);
    }

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) EXPECT_EQ(request.headers.at("authorization"), "Bearer token-77");
    // Counting begins at the second request because the first was withheld and so not taken. An
    // event from it must therefore turn up exactly once in the later two.
    std::map<std::string, int> taken_;
    for (std::size_t i = 1; i < requests.size(); ++i)
        for (const auto& id : eventIDs(requests[i].body)) ++taken_[id];
    for (const auto& [id, count] : taken_) EXPECT_EQ(count, 1) << id;
    for (const auto& id : cutShort) EXPECT_TRUE(taken_.contains(id)) << id;
    for (const auto& id : seededIDs) EXPECT_TRUE(taken_.contains(id)) << id;
    EXPECT_EQ(eventIDs(requests[2].body).size(), 1u);
}

}  // namespace
}  // namespace quillmar::testing
