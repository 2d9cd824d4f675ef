// The batch upload over real HTTPS: a local server with a certificate of a throw-away authority
// answers as the usage service under its own name. Then the telemetry's runtime on a hand-run
// queue sends through it, backing off after a failure.
#include <gtest/gtest.h>

#include <future>

#include "Quillmar/Telemetry/ActivityBatchUploader.h"
#include "Quillmar/Telemetry/QuillmarActivityPrivacy.h"
#include "Quillmar/Telemetry/QuillmarActivityTelemetry.h"
#include "Quillmar/Telemetry/SecretStoreAccountSession.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/SerialQueue.h"
#include "shared/Update/HttpsPostTransfer.h"
#include "tests/Quillmar/Telemetry/ActivityTelemetryFakes.h"
#include "tests/support/Eventually.h"
#include "tests/support/InMemorySecretStore.h"
#include "tests/support/LocalHttpsServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThrowawayCertificateAuthority.h"

namespace quillmar::testing {
namespace {

using settings::ActivityBatchUploader;
using settings::ActivityUploadError;
using settings::QuillmarActivityTelemetry;
using Case = ActivityUploadError::Case;
using Response = LocalHttpsServer::Response;
using Session = settings::SecretStoreAccountSession;
using namespace std::chrono_literals;

// The name goes into the server's certificate and into the URLs. The connection settings route it
// to the local server, so it need not resolve in DNS.
constexpr const char* kHost = "usage.quillmar.test";
constexpr const char* kToken = "token-9f2c";

// Ids count from 0 and sequences from 1: uploadEvents(40) gives e0 to e39 with sequences 1 to 40.
// The other fields are the same in each event.
std::vector<nlohmann::json> uploadEvents(int count) {
    std::vector<nlohmann::json> events;
    for (int i = 0; i < count; ++i)
        events.push_back({{"event_id", "e" + std::to_string(i)},
                          {"lifecycle_session_id", "s"},
                          {"kind", "wake"},
                          {"occurred_at", "2027-01-15T08:00:00.000Z"},
                          {"sequence", i + 1},
                          {"app_version", "1.0"},
                          {"foreground_elapsed_seconds", 0}});
    return events;
}

// The fixture starts in a state where an upload can succeed: trusted certificate, stored token,
// consent given. A test then takes away just the condition it is about.
class ActivityBatchUploadHttpsTest : public ::testing::Test {
protected:
    // The initialisers depend on member order: the authority writes below temp_, and the server
    // needs a certificate issued by that authority.
    ActivityBatchUploadHttpsTest()
        : authority_(temp_.path() / "authority"), server_(authority_.issue({kHost}, {"127.0.0.1"})) {
        connection_.certificateAuthorities = authority_.certificateFile();
        connection_.connectTo = {server_.connectTo(kHost)};
        // Without this a proxy set on the machine could get between the client and the local
        // server.
        connection_.proxy = shared::UpdateConnectionSettings::Proxy::none;
        secrets_.write(Session::kService, Session::kAccount, kToken);
        defaults_.setBoolean(settings::QuillmarActivityPrivacy::kCollectionEnabledKey, true);
    }

    // Each call replaces session_, and the uploader works on that object, so an uploader from an
    // earlier call must not be used after a new one is made. The default address is the plain
    // HTTPS origin of kHost.
    std::unique_ptr<ActivityBatchUploader> uploader(std::string baseURL = std::string("https://") + kHost) {
        session_ = std::make_unique<Session>(std::move(baseURL), secrets_);
        return std::make_unique<ActivityBatchUploader>(ActivityBatchUploader::Environment{
            .queue = uploadQueue_,
            .session = *session_,
            .collectionEnabled = [this] { return settings::QuillmarActivityPrivacy::isCollectionEnabled(defaults_); },
            .http = http_,
            .connection = connection_,
        });
    }

    // Submits and waits for the verdict; absent is success.
    std::optional<ActivityUploadError> send(ActivityBatchUploader& uploader, std::vector<nlohmann::json> events) {
        // The callback shares ownership of the promise, so the promise still exists while
        // set_value finishes on the other thread, even if this function has already returned.
        auto done = std::make_shared<std::promise<std::optional<ActivityUploadError>>>();
        auto verdict = done->get_future();
        uploader.submitActivityBatch(std::move(events),
                                     [done](std::optional<ActivityUploadError> error) { done->set_value(error); });
        // The minute is only a ceiling for a slow machine; the wait ends as soon as the callback
        // has run.
        EXPECT_EQ(verdict.wait_for(60s), std::future_status::ready);
        return verdict.get();
    }

    // Members are built from here down and destroyed in reverse, so the directory outlives the
    // authority and server made from it.
    TempDir temp_;
    ThrowawayCertificateAuthority authority_;
    LocalHttpsServer server_;
    shared::UpdateConnectionSettings connection_;
    InMemorySecretStore secrets_;
    platform::InMemoryDefaultsStore defaults_;
    std::unique_ptr<Session> session_;
    shared::HttpsPostTransfer::Factory http_;
    // Declared last and so destroyed first, while the session, stores and connection settings used
    // by its work still exist.
    platform::SerialQueue uploadQueue_{"com.quillmar.tests.activity-upload"};
};

TEST_F(ActivityBatchUploadHttpsTest, PostsAtMostThirtyTwoEventsWithTheTokenAndTakesAJsonObjectAnswer) {
    server_.respond(ActivityBatchUploader::kPath, httpsReply("{}", 201));
    auto client = uploader();
    EXPECT_EQ(send(*client, uploadEvents(40)), std::nullopt);

    const auto requests = server_.requests();
    // Forty events went in and one request came out, so the surplus is not sent as a second batch
    // by the same call.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.at("authorization"), std::string("Bearer ") + kToken);
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body["schema_version"], "quillmar_activity_batch.v1");
    EXPECT_EQ(body["activity_collection_consent"], true);
    // The batch takes events from the front: index 31 is e31, and e32 to e39 are left out although
    // the verdict is success.
    ASSERT_EQ(body["events"].size(), 32u);
    EXPECT_EQ(body["events"][31]["event_id"], "e31");
}

TEST_F(ActivityBatchUploadHttpsTest, RepliesAreJudgedByStatusBodyAndOrigin) {
    struct Reply {
        const char* what;
        Response response;
        std::optional<ActivityUploadError> verdict;
    };
    Response redirect = httpsReply("", 302);
    redirect.headers = {{"Location", "https://elsewhere.example/api/activity/batch"}};
    // Success takes both a 2xx status and a JSON object as body, so 204 with nothing and 200 with
    // an array both fail. An error status keeps its number even when the body is not JSON, as with
    // 413, where code and message are then absent.
    const Reply cases[] = {
        {"201 with an object", httpsReply(R"({"accepted":3})", 201), std::nullopt},
        {"204 without a body", httpsReply("", 204), ActivityUploadError::of(Case::invalidResponse)},
        {"200 with an array", httpsReply("[]", 200), ActivityUploadError::of(Case::invalidResponse)},
        {"422 with code and message", httpsReply(R"({"code":"E_SCHEMA","message":"bad kind"})", 422),
         ActivityUploadError::serverResponse(422, "E_SCHEMA", "bad kind")},
        {"413 with text", httpsReply("too large", 413),
         ActivityUploadError::serverResponse(413, std::nullopt, std::nullopt)},
        {"a redirect, not followed", redirect, ActivityUploadError::of(Case::invalidResponse)},
    };
    auto client = uploader();
    std::size_t requests = 0;
    for (const auto& c : cases) {
        server_.respond(ActivityBatchUploader::kPath, c.response);
        EXPECT_EQ(send(*client, uploadEvents(1)), c.verdict) << c.what;
        // The count grows by exactly one per case, so a refused reply does not make the uploader
        // try again by itself.
        EXPECT_EQ(server_.requests().size(), ++requests) << c.what;
    }
}

TEST_F(ActivityBatchUploadHttpsTest, NothingIsSentWithoutConsentSessionOrAnHttpsAddress) {
    // The server would accept a batch, so each refusal below must come from the client before it
    // sends.
    server_.respond(ActivityBatchUploader::kPath, httpsReply("{}"));
    // Three addresses fail alike: plain HTTP, HTTPS with a user and password in it, and text that
    // is no URL.
    EXPECT_EQ(send(*uploader("http://usage.quillmar.test"), uploadEvents(1)),
              ActivityUploadError::of(Case::invalidBaseURL));
    EXPECT_EQ(send(*uploader("https://user:pw@usage.quillmar.test"), uploadEvents(1)),
              ActivityUploadError::of(Case::invalidBaseURL));
    EXPECT_EQ(send(*uploader("not a url"), uploadEvents(1)), ActivityUploadError::of(Case::invalidBaseURL));

    defaults_.setBoolean(settings::QuillmarActivityPrivacy::kCollectionEnabledKey, false);
    EXPECT_EQ(send(*uploader(), uploadEvents(1)), ActivityUploadError::of(Case::activityCollectionDisabled));
    // Consent is restored so that the next refusals can only come from the session.
    defaults_.setBoolean(settings::QuillmarActivityPrivacy::kCollectionEnabledKey, true);

    // A store that cannot be read and a store with no token give the same verdict.
    secrets_.setFailReads(true);
    EXPECT_EQ(send(*uploader(), uploadEvents(1)), ActivityUploadError::of(Case::sessionUnavailable));
    secrets_.setFailReads(false);
    secrets_.remove(Session::kService, Session::kAccount);
    EXPECT_EQ(send(*uploader(), uploadEvents(1)), ActivityUploadError::of(Case::sessionUnavailable));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ActivityBatchUploadHttpsTest, AnEmptyTokenSendsNoAuthorisation) {
    // A session that has signed in without a token.
    class TokenlessSession final : public settings::QuillmarActivityAccountSession {
    public:
        std::optional<Credentials> credentials() override {
            // The base address carries a path and a query to show that both are dropped: the
            // request below arrives at kPath alone.
            return Credentials{.baseURL = std::string("https://") + kHost + "/ignored/path?x=1", .token = ""};
        }
    } session;
    server_.respond(ActivityBatchUploader::kPath, httpsReply("{}"));
    ActivityBatchUploader client({.queue = uploadQueue_,
                                  .session = session,
                                  .collectionEnabled = [] { return true; },
                                  .http = http_,
                                  .connection = connection_});
    EXPECT_EQ(send(client, uploadEvents(1)), std::nullopt);
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].path, ActivityBatchUploader::kPath);
    EXPECT_FALSE(server_.requests()[0].headers.contains("authorization"));
}

TEST_F(ActivityBatchUploadHttpsTest, AReplyFromAnotherOriginIsRefused) {
    // The replies are handed straight to judge, since the local server cannot easily pose as
    // another origin.
    const std::string asked = std::string("https://") + kHost + ActivityBatchUploader::kPath;
    const auto answer = [](std::string url) {
        return shared::HttpsPostResponse{.status = 200, .url = std::move(url), .body = "{}"};
    };
    EXPECT_EQ(ActivityBatchUploader::judge(answer(asked), asked), std::nullopt);
    // Host names ignore case and 443 is the HTTPS default port, so this is still the same origin.
    // Port 8443 or another host is not.
    EXPECT_EQ(ActivityBatchUploader::judge(
                  answer(std::string("https://USAGE.quillmar.test:443") + ActivityBatchUploader::kPath), asked),
              std::nullopt);
    EXPECT_EQ(ActivityBatchUploader::judge(answer(std::string("https://") + kHost + ":8443/x"), asked),
              ActivityUploadError::of(Case::invalidResponse));
    EXPECT_EQ(ActivityBatchUploader::judge(answer("https://other.example/api/activity/batch"), asked),
              ActivityUploadError::of(Case::invalidResponse));
    // An absent response means that no reply came at all, which is told apart from a reply that
    // was refused.
    EXPECT_EQ(ActivityBatchUploader::judge(std::nullopt, asked), ActivityUploadError::of(Case::transportFailure));
}

TEST_F(ActivityBatchUploadHttpsTest, ACancelBeforeTheRequestStartsSendsNothing) {
    server_.respond(ActivityBatchUploader::kPath, httpsReply("{}"));
    auto client = uploader();
    std::promise<void> held;
    // This job blocks the serial queue until held is set. The batch submitted next has to wait
    // behind it, so the cancel surely comes before the request starts.
    uploadQueue_.async([future = held.get_future().share()] { future.wait(); });
    bool called = false;
    auto handle = client->submitActivityBatch(uploadEvents(1), [&](auto) { called = true; });
    handle->cancel();
    held.set_value();
    // The empty job runs after everything queued earlier. Once it returns, the cancelled batch has
    // had its turn and called can be read.
    uploadQueue_.sync([] {});
    EXPECT_FALSE(called);
    EXPECT_TRUE(server_.requests().empty());

    // A task attached after the cancel ends at once, as a transport failure.
    shared::HttpsPostRequest request;
    request.url = std::string("https://") + kHost + ActivityBatchUploader::kPath;
    request.connection = connection_;
    auto task = http_.makePost(std::move(request));
    settings::QuillmarActivityRequestCancellation late;
    late.cancel();
    late.attach(task);
    std::promise<std::optional<shared::HttpsPostResponse>> result;
    // The task is started even though it was cancelled: the callback must still come, with no
    // response, or the get below would wait forever.
    task->start([&result](auto response) { result.set_value(std::move(response)); });
    EXPECT_EQ(result.get_future().get(), std::nullopt);
}

TEST_F(ActivityBatchUploadHttpsTest, TheRuntimeBacksOffAfterAFailedUploadAndThenDelivers) {
    // The first request gets the 500 and later ones get the standing reply.
    server_.respondOnce(ActivityBatchUploader::kPath, httpsReply(R"({"code":"E_BUSY"})", 500));
    server_.respond(ActivityBatchUploader::kPath, httpsReply("{}"));
    auto client = uploader();
    platform::ManualClock clock;
    // Both queues share one clock, so time passes for the telemetry only when the test advances
    // it.
    platform::ManualQueue queue(QuillmarActivityTelemetry::kQueueLabel, clock);
    platform::ManualQueue main("main", clock);
    FakeActivitySystemEvents system;
    QuillmarActivityTelemetry telemetry({
        .queue = queue,
        .mainQueue = main,
        .defaults = defaults_,
        .uploader = *client,
        .systemEvents = system,
        .queueFile = temp_.path() / "queue" / QuillmarActivityTelemetry::kQueueFileName,
        .appVersion = "1.0",
    });
    // Work on one queue may post to the other, so both are run until a full round finds nothing to
    // do.
    const auto run = [&] {
        while (queue.runUntilIdle() + main.runUntilIdle() > 0) {
        }
    };
    telemetry.networkStatusChanged(true);
    telemetry.start([] { return false; });
    run();
    system.didWake();
    // The upload itself runs on the real uploadQueue_, so the test polls and keeps running the
    // manual queues to let the verdict in. Seeing the request is not enough, because the server
    // records it before the failure gets back to the telemetry.
    ASSERT_TRUE(eventually([&] {
        run();
        return server_.requests().size() == 1 && !telemetry.eventsSnapshot()[0].isSubmitted();
    }));
    // The wait after the first failure is 60 seconds: at 59 there is still one request, and the
    // one second more below releases the second.
    queue.advance(59s);
    run();
    EXPECT_EQ(server_.requests().size(), 1u);
    queue.advance(1s);
    ASSERT_TRUE(eventually([&] {
        run();
        return telemetry.eventsSnapshot().size() == 1;
    }));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The retry repeats the same batch byte for byte, so the events keep their ids.
    EXPECT_EQ(requests[0].body, requests[1].body);
    // An accepted upload does not empty the whole list: the event of kind kProcessStarted is still
    // held.
    EXPECT_EQ(telemetry.eventsSnapshot()[0].kind, settings::QuillmarActivityEvent::kProcessStarted);
}

}  // namespace
}  // namespace quillmar::testing
