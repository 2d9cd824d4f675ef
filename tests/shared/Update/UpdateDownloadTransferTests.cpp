// The bounded HTTPS download against a local server that speaks with a certificate of a
// throw-away authority, reached under the update server's own name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>

#include "shared/Update/QuillmarUpdateManifestPolicy.h"
#include "shared/Update/UpdateDownloadTransfer.h"
#include "tests/support/LocalHttpsServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"
#include "tests/support/ThrowawayCertificateAuthority.h"

namespace quillmar::testing {
namespace {

using shared::UpdateDownloadError;
using shared::UpdateDownloadFailure;
using shared::UpdateDownloadPayload;
using shared::UpdateDownloadProgress;
using shared::UpdateDownloadRequest;
using shared::UpdateDownloadResult;
using shared::UpdateDownloadTransfer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The server's certificate is issued for this name and the requests use it in their URLs, so the
// name check passes although the connection goes to the local machine.
const std::string& host() {
    return shared::QuillmarUpdateManifestPolicy::releaseHost();
}

using Response = LocalHttpsServer::Response;

// A result is a payload or a failure, and a failure is in turn an UpdateDownloadError, an HTTP
// status or a std::error_code. This unwraps both levels and yields nothing for a payload or for
// the other kinds of failure.
std::optional<UpdateDownloadError> errorOf(const UpdateDownloadResult& result) {
    auto* failure = std::get_if<UpdateDownloadFailure>(&result);
    if (!failure) return std::nullopt;
    auto* error = std::get_if<UpdateDownloadError>(failure);
    return error ? std::optional(*error) : std::nullopt;
}

// The counterpart of errorOf for failures that carry the server's status code.
std::optional<std::int64_t> statusOf(const UpdateDownloadResult& result) {
    auto* failure = std::get_if<UpdateDownloadFailure>(&result);
    if (!failure) return std::nullopt;
    auto* status = std::get_if<shared::UpdateDownloadHttpStatus>(failure);
    return status ? std::optional(status->code) : std::nullopt;
}

// Reports what a transfer did: its one result (a second one fails the test) and its progress.
// Its state is shared with the transfer's thread, which may still be finishing a call when the
// test has moved on.
class Recorder {
public:
    // The callback holds its own share of the state, so a call that comes after the Recorder is
    // gone still has somewhere to write.
    UpdateDownloadTransfer::Completion completion() {
        return [state = state_](UpdateDownloadResult result) {
            bool first = false;
            {
                std::lock_guard lock(state->mutex);
                // Every call is counted but only the first fulfils the promise: a second set_value
                // would throw on the transfer's thread. Tests find an extra report through
                // calls().
                first = ++state->calls == 1;
            }
            // The count is written before the promise is fulfilled, so a test that has its result
            // sees a count of at least one.
            if (first) state->done.set_value(std::move(result));
        };
    }
    UpdateDownloadTransfer::ProgressHandler progress() {
        return [state = state_](const UpdateDownloadProgress& progress) {
            bool firstBytes = false;
            {
                std::lock_guard lock(state->mutex);
                state->progress.push_back(progress);
                // A report of zero bytes does not count as first bytes. The flag makes sure that
                // the promise, which can be fulfilled only once, is set by a single report.
                if (progress.receivedBytes > 0 && !state->sawBytes) firstBytes = state->sawBytes = true;
            }
            if (firstBytes) state->firstBytes.set_value();
        };
    }
    // Blocks until the transfer reports. A promise hands out its future once, so call this once
    // per Recorder; a second call throws. The 60 second limit turns a download that hangs into a
    // failed test.
    UpdateDownloadResult result() {
        auto future = state_->done.get_future();
        if (future.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the download never reported");
        return future.get();
    }
    // Can be called once per Recorder, for the same reason as result(). Returns false if no body
    // byte was reported within 60 seconds.
    bool waitForFirstBytes() { return state_->firstBytes.get_future().wait_for(60s) == std::future_status::ready; }
    int calls() {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }
    // Returns a copy made under the lock, because the transfer's thread may still be adding
    // reports while the test reads them.
    std::vector<UpdateDownloadProgress> progressReports() {
        std::lock_guard lock(state_->mutex);
        return state_->progress;
    }

private:
    // The mutex guards the counter, the flag and the list. The promises do their own locking and
    // are fulfilled outside it.
    struct State {
        std::mutex mutex;
        int calls = 0;
        bool sawBytes = false;
        std::promise<UpdateDownloadResult> done;
        std::promise<void> firstBytes;
        std::vector<UpdateDownloadProgress> progress;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class UpdateDownloadTransferTest : public ::testing::Test {
protected:
    // The certificate names the update host and the loopback address, and is signed by an
    // authority made for this test alone.
    UpdateDownloadTransferTest()
        : authority_(temp_.path() / "authority"), server_(authority_.issue({host()}, {"127.0.0.1"})) {}

    std::string url(const std::string& path) const { return "https://" + host() + path; }

    // Builds a request that passes every check by default: it trusts the test's authority, sends
    // the update host's name to the local server and goes through no proxy. Tests that expect a
    // refusal change one of these settings. Without a destination the body is kept in memory.
    UpdateDownloadRequest request(const std::string& path, std::int64_t maximum,
                                  std::optional<std::int64_t> exact = std::nullopt,
                                  std::optional<fs::path> destination = std::nullopt) const {
        UpdateDownloadRequest request;
        request.url = url(path);
        request.maximumBytes = maximum;
        request.exactBytes = exact;
        request.destination = std::move(destination);
        request.connection.certificateAuthorities = authority_.certificateFile();
        request.connection.connectTo = {server_.connectTo(host())};
        request.connection.proxy = shared::UpdateConnectionSettings::Proxy::none;
        return request;
    }

    // Runs one transfer from start to report and blocks meanwhile, keeping the transfer alive
    // until the result is in. Pass a Recorder to look at progress or the number of reports
    // afterwards.
    UpdateDownloadResult fetch(UpdateDownloadRequest request, Recorder* recorder = nullptr) {
        Recorder own;
        Recorder& used = recorder ? *recorder : own;
        auto transfer = UpdateDownloadTransfer::make(std::move(request));
        transfer->start(used.completion(), used.progress());
        return used.result();
    }

    // Only names the folder. Some tests create it first, others leave that to the transfer.
    fs::path staging() const { return temp_.path() / "staging"; }

    // The order of these members matters: the authority writes below the temporary folder and the
    // server needs a certificate from the authority. They are destroyed in reverse, so the folder
    // goes last.
    TempDir temp_;
    ThrowawayCertificateAuthority authority_;
    LocalHttpsServer server_;
};

TEST_F(UpdateDownloadTransferTest, AManifestIsHeldInMemoryAndAPackageLandsWhereItWasAsked) {
    server_.respond("/downloads/latest.json", httpsReply(R"({"schema_version":"x"})"));
    auto manifest = fetch(request("/downloads/latest.json", 1'048'576));
    auto* data = std::get_if<UpdateDownloadPayload>(&manifest);
    ASSERT_TRUE(data && data->data()) << "no bytes";
    EXPECT_EQ(*data->data(), R"({"schema_version":"x"})");

    // Large enough to arrive in several pieces, which the check for more than one progress report
    // depends on.
    const std::string body(700'000, 'q');
    server_.respond("/downloads/Quillmar-1.2.0.5.pkg", httpsReply(body));
    const fs::path destination = staging() / "Updates/owned.pkg";
    fs::create_directories(destination.parent_path());
    // The unnamed stream closes at the end of this statement, so the old file is complete on disk
    // before the download starts.
    std::ofstream(destination) << "an older download";
    Recorder recorder;
    auto package = fetch(request("/downloads/Quillmar-1.2.0.5.pkg", body.size(), body.size(), destination), &recorder);
    auto* file = std::get_if<UpdateDownloadPayload>(&package);
    ASSERT_TRUE(file && file->file());
    EXPECT_EQ(*file->file(), destination);
    EXPECT_EQ(readFile(destination), body) << "the complete file replaces the older one";
    EXPECT_EQ(namesIn(destination.parent_path()), std::vector<std::string>{"owned.pkg"}) << "no temporary file left";

    const auto reports = recorder.progressReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().receivedBytes, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(reports.back().expectedBytes, static_cast<std::int64_t>(body.size()));
    // Each report must show more bytes than the one before, so repeated reports of the same count
    // fail as well.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].receivedBytes, reports[i - 1].receivedBytes);
    EXPECT_GT(reports.size(), 1u) << "progress came while the body arrived, not only at the end";
    EXPECT_EQ(recorder.calls(), 1);
}

TEST_F(UpdateDownloadTransferTest, AFolderMadeForTheDestinationIsPrivate) {
    server_.respond("/downloads/x.pkg", httpsReply("abc"));
    const fs::path destination = staging() / "new/deeper/x.pkg";
    auto result = fetch(request("/downloads/x.pkg", 3, 3, destination));
    ASSERT_TRUE(std::holds_alternative<UpdateDownloadPayload>(result));
    // Both missing levels are checked, since setting the mode on the innermost folder alone would
    // leave its parent open to others.
    for (const fs::path& folder : {staging() / "new", staging() / "new/deeper"}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        // The mask keeps the set-user-ID, set-group-ID and sticky bits in the comparison, so they
        // must be clear too.
        EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    }
}

// Anything but a plain 200 from exactly the URL asked for is not the official answer. A
// redirect is never followed, so its target is never asked.
TEST_F(UpdateDownloadTransferTest, RedirectsAndOtherAnswersAreRefusedAndTouchNothing) {
    struct Case {
        const char* name;
        LocalHttpsServer::Response response;
    };
    const Case cases[] = {
        {"301 to another origin", httpsReply("moved", 301,
                                             [](Response& r) {
                                                 r.headers = {{"Location", "https://elsewhere.example/evil.pkg"}};
                                             })},
        {"302 on the same host", httpsReply("", 302,
                                            [](Response& r) {
                                                r.headers = {{"Location", "/downloads/moved.pkg"}};
                                            })},
        {"203", httpsReply("abc", 203)},
        {"204", httpsReply("", 204)},
        {"206", httpsReply("abc", 206)},
        {"304", httpsReply("", 304)},
    };
    // A file already stands at the destination, so the test can tell that a refused answer neither
    // replaces nor removes it.
    const fs::path destination = staging() / "kept.pkg";
    fs::create_directories(staging());
    for (const auto& c : cases) {
        std::ofstream(destination) << "kept";
        server_.respond("/downloads/answer.pkg", c.response);
        // The exact length of 3 fits the "abc" of the 203 and 206 rows, so those are refused for
        // their status and not for their size.
        auto result = fetch(request("/downloads/answer.pkg", 1000, 3, destination));
        EXPECT_EQ(errorOf(result), UpdateDownloadError::untrustedResponse) << c.name;
        EXPECT_EQ(readFile(destination), "kept") << c.name;
        EXPECT_EQ(namesIn(staging()), std::vector<std::string>{"kept.pkg"}) << c.name;
    }
    // Had the 302 been followed, /downloads/moved.pkg would show up among the requested paths.
    for (const auto& path : server_.requestedPaths()) EXPECT_EQ(path, "/downloads/answer.pkg");
}

// An error status of the URL asked for says something the user can be told (the release is
// not there, or the server cannot serve it now): it is reported as it came, and nothing is
// kept. A server that cannot be reached is a network failure.
TEST_F(UpdateDownloadTransferTest, AnErrorStatusAndAnUnreachableServerAreReportedAsSuch) {
    const fs::path destination = staging() / "kept.pkg";
    fs::create_directories(staging());
    for (const int status : {400, 403, 404, 410, 500, 503}) {
        std::ofstream(destination) << "kept";
        server_.respond("/downloads/answer.pkg", httpsReply("error page", status));
        // These codes reach the caller as numbers, unlike the redirects and odd success codes
        // above, which all end as untrustedResponse.
        EXPECT_EQ(statusOf(fetch(request("/downloads/answer.pkg", 1000, 3, destination))), status);
        EXPECT_EQ(readFile(destination), "kept") << status;
        EXPECT_EQ(namesIn(staging()), std::vector<std::string>{"kept.pkg"}) << status;
    }
    // 404 and 410 both say that the release is not there, while 503 says that the server cannot
    // answer now; the user is told different things.
    EXPECT_TRUE(shared::UpdateDownloadHttpStatus{404}.releaseUnavailable());
    EXPECT_TRUE(shared::UpdateDownloadHttpStatus{410}.releaseUnavailable());
    EXPECT_FALSE(shared::UpdateDownloadHttpStatus{503}.releaseUnavailable());
    EXPECT_NE(errorDescription(shared::UpdateDownloadHttpStatus{404}),
              errorDescription(shared::UpdateDownloadHttpStatus{503}));

    // Stopping the server leaves nothing to connect to, so this has to come after all the status
    // cases.
    server_.stop();
    EXPECT_EQ(errorOf(fetch(request("/downloads/answer.pkg", 1000))), UpdateDownloadError::networkFailed);
}

TEST_F(UpdateDownloadTransferTest, AnythingButHTTPSIsRefusedBeforeAnyConnection) {
    for (const char* text : {"http://updates.example/downloads/latest.json", "ftp://host/x", "not a url", ""}) {
        // Starts from a request that is otherwise in order, so the address is the only reason for
        // the refusal.
        auto plain = request("/", 10);
        plain.url = text;
        EXPECT_EQ(errorOf(fetch(plain)), UpdateDownloadError::untrustedResponse) << text;
    }
    EXPECT_TRUE(server_.requestedPaths().empty());
}

TEST_F(UpdateDownloadTransferTest, LengthsOutsideTheLimitsAreRefused) {
    struct Case {
        const char* name;
        LocalHttpsServer::Response response;
        std::int64_t maximum;
        std::optional<std::int64_t> exact;
        std::optional<UpdateDownloadError> expected;  // none: accepted
    };
    const std::string ten(10, 'x');
    // Makes the server send the body without announcing its length, so the transfer can judge the
    // size only by counting what arrives.
    const auto undeclared = [](Response& r) { r.undeclaredLength = true; };
    // A declared length is judged before the body: 9 bytes announced where exactly 10 are wanted
    // gives responseTooLarge, even though it is too short. The same 9 bytes unannounced come to
    // light only at the end, as sizeMismatch. An unannounced body of 300,000 bytes is refused for
    // passing the maximum of 100,000.
    const Case cases[] = {
        {"declared length exactly the maximum", httpsReply(ten), 10, std::nullopt, std::nullopt},
        {"declared one byte over the maximum", httpsReply(ten + "y"), 10, std::nullopt,
         UpdateDownloadError::responseTooLarge},
        {"declared one byte short of the exact length", httpsReply(ten.substr(1)), 10, 10,
         UpdateDownloadError::responseTooLarge},
        {"declared one byte over the exact length", httpsReply(ten + "y"), 20, 10,
         UpdateDownloadError::responseTooLarge},
        {"undeclared and short of the exact length", httpsReply(ten.substr(1), 200, undeclared), 10, 10,
         UpdateDownloadError::sizeMismatch},
        {"undeclared and exact", httpsReply(ten, 200, undeclared), 10, 10, std::nullopt},
        {"undeclared and growing past the maximum", httpsReply(std::string(300'000, 'z'), 200, undeclared), 100'000,
         std::nullopt, UpdateDownloadError::responseTooLarge},
    };
    for (const auto& c : cases) {
        // The limits must hold alike whether the body is kept in memory or written to a file.
        for (bool toFile : {false, true}) {
            server_.respond("/downloads/sized", c.response);
            const fs::path destination = staging() / "sized.pkg";
            // An accepted row leaves its file behind; removing it lets the check below speak for
            // this round alone. Removing a file that does not exist is no error.
            fs::remove(destination);
            auto result = fetch(
                request("/downloads/sized", c.maximum, c.exact, toFile ? std::optional(destination) : std::nullopt));
            EXPECT_EQ(errorOf(result), c.expected) << c.name << (toFile ? " (file)" : " (memory)");
            if (c.expected) {
                EXPECT_TRUE(namesIn(staging()).empty()) << c.name;
            }
        }
    }
}

TEST_F(UpdateDownloadTransferTest, AServerTheAuthoritiesDoNotVouchForIsNotTalkedTo) {
    server_.respond("/downloads/latest.json", httpsReply("{}"));
    auto systemAuthorities = request("/downloads/latest.json", 100);
    // Without the test's authority file the transfer falls back on the system's authorities, which
    // do not know the throw-away one.
    systemAuthorities.connection.certificateAuthorities.reset();
    EXPECT_EQ(errorOf(fetch(systemAuthorities)), UpdateDownloadError::downloadFailed);

    // A certificate of the right authority for another name.
    LocalHttpsServer impostor(authority_.issue({"elsewhere.example"}, {"127.0.0.1"}));
    // This certificate has a valid chain, but the URL still asks for the update host, which it
    // does not name. That the loopback address is listed does not help, because the check is made
    // against the name in the URL.
    impostor.respond("/downloads/latest.json", httpsReply("{}"));
    auto wrongName = request("/downloads/latest.json", 100);
    wrongName.connection.connectTo = {impostor.connectTo(host())};
    EXPECT_EQ(errorOf(fetch(wrongName)), UpdateDownloadError::downloadFailed);
}

TEST_F(UpdateDownloadTransferTest, CancellingADownloadEndsItOnceAndLeavesNoFile) {
    server_.respond("/downloads/slow.pkg",
                    httpsReply(std::string(400'000, 's'), 200, [](Response& r) { r.stallAfter = 300'000; }));
    // The server stalls after 300,000 of 400,000 bytes, so the transfer is sure to be unfinished
    // when it is cancelled.
    const fs::path destination = staging() / "slow.pkg";
    Recorder recorder;
    auto transfer = UpdateDownloadTransfer::make(request("/downloads/slow.pkg", 400'000, 400'000, destination));
    transfer->start(recorder.completion(), recorder.progress());
    // Waiting for body bytes makes certain that the cancel hits a running download with a
    // temporary file on disk, not one that is still connecting.
    ASSERT_TRUE(recorder.waitForFirstBytes());
    EXPECT_EQ(namesIn(staging()).size(), 1u) << "the body goes to a temporary file first";
    transfer->cancel();
    // Take the result before looking into the folder: cleaning up belongs to the transfer's
    // ending, and the report is the sign that it has ended.
    EXPECT_EQ(errorOf(recorder.result()), UpdateDownloadError::cancelled);
    EXPECT_TRUE(namesIn(staging()).empty()) << "the partial temporary file is removed";

    transfer->cancel();  // after the report: nothing happens
    Recorder late;
    // The refused start still reports, to its own callback, so a caller waiting for an answer is
    // not left hanging. The first recorder must not hear of it.
    transfer->start(late.completion());
    EXPECT_EQ(errorOf(late.result()), UpdateDownloadError::downloadFailed) << "a finished transfer does not run again";
    EXPECT_EQ(recorder.calls(), 1);
}

TEST_F(UpdateDownloadTransferTest, ATransferCancelledBeforeItStartsNeverRuns) {
    server_.respond("/downloads/latest.json", httpsReply("{}"));
    auto transfer = UpdateDownloadTransfer::make(request("/downloads/latest.json", 100));
    transfer->cancel();
    Recorder recorder;
    transfer->start(recorder.completion());
    // The cancel itself had nobody to report to. The later start gets downloadFailed, not
    // cancelled, and the server sees no request.
    EXPECT_EQ(errorOf(recorder.result()), UpdateDownloadError::downloadFailed);
    EXPECT_TRUE(server_.requestedPaths().empty());
}

TEST_F(UpdateDownloadTransferTest, StartingTwiceLeavesTheFirstDownloadToReportOnce) {
    server_.respond("/downloads/latest.json", httpsReply("{}"));
    auto transfer = UpdateDownloadTransfer::make(request("/downloads/latest.json", 100));
    Recorder first;
    Recorder second;
    transfer->start(first.completion());
    transfer->start(second.completion());
    // The second start is turned away through its own callback while the first download carries on
    // and delivers its payload.
    EXPECT_EQ(errorOf(second.result()), UpdateDownloadError::downloadFailed);
    EXPECT_TRUE(std::holds_alternative<UpdateDownloadPayload>(first.result()));
    EXPECT_EQ(first.calls(), 1);
}

TEST_F(UpdateDownloadTransferTest, AStalledServerEndsTheDownloadAsANetworkFailure) {
    server_.respond("/downloads/stalled.pkg",
                    httpsReply(std::string(1000, 's'), 200, [](Response& r) { r.stallAfter = 0; }));
    auto stalled = request("/downloads/stalled.pkg", 1000, 1000, staging() / "stalled.pkg");
    // One second keeps the test short and lies well inside the 60 seconds that the Recorder waits.
    stalled.connection.idleTimeout = 1s;
    EXPECT_EQ(errorOf(fetch(stalled)), UpdateDownloadError::networkFailed);
    EXPECT_TRUE(namesIn(staging()).empty());
}

TEST_F(UpdateDownloadTransferTest, AFolderThatCannotBeMadeIsReportedAsTheFileSystemSaidIt) {
    fs::create_directories(staging());
    // A plain file occupies the name of the folder that the destination needs, so creating that
    // folder must fail.
    std::ofstream(staging() / "taken") << "a file where the folder should be";
    server_.respond("/downloads/x.pkg", httpsReply("abc"));
    auto result = fetch(request("/downloads/x.pkg", 3, 3, staging() / "taken/x.pkg"));
    auto* failure = std::get_if<UpdateDownloadFailure>(&result);
    ASSERT_TRUE(failure);
    ASSERT_TRUE(std::holds_alternative<std::error_code>(*failure));
    // A std::error_code is true when it holds an error, so this checks that a real cause is passed
    // on and not an empty code.
    EXPECT_TRUE(std::get<std::error_code>(*failure));
    // The folder is prepared before the server is asked, so no download is spent on a file that
    // could not be stored.
    EXPECT_TRUE(server_.requestedPaths().empty());
}

TEST(UpdateDownloadTransferSweep, RemovesOnlyOldLeftoversOfItsOwnKinds) {
    TempDir folder;
    const auto now = std::chrono::system_clock::now();
    struct Case {
        const char* name;
        std::chrono::seconds age;
        bool removed;
    };
    // The ages lie on either side of the two limits: 2 hours against 30 minutes for temporary
    // files, 25 hours against 23 for staged packages. The rows of 48 hours are old enough under
    // both, so only their names keep them: ".PKG" in capitals, an extra ".part", a foreign prefix,
    // or ".downloaded" in place of ".download".
    const Case cases[] = {
        {".quillmar-update-1F0C.download", 2h, true},
        {".quillmar-update-2A3B.download", 30min, false},
        {"Quillmar-owned-A-Quillmar-1.2.3.4.pkg", 25h, true},
        {"Quillmar-owned-A-Quillmar-1.2.3.4.pkg.qmsig", 25h, true},
        {"Quillmar-owned-B-Quillmar-1.2.3.4.pkg", 23h, false},
        {"Quillmar-owned-C-Quillmar-1.2.3.4.PKG", 48h, false},
        {"Quillmar-owned-D-Quillmar-1.2.3.4.pkg.part", 48h, false},
        {"Someone-else-1.2.3.4.pkg", 48h, false},
        {"notes.txt", 48h, false},
        {".quillmar-update-3C4D.downloaded", 48h, false},
    };
    for (const auto& c : cases) {
        const auto file = folder.write(c.name, "x");
        // File times are set here in whole seconds; the ages are far enough from the limits for
        // the rounding not to matter.
        const auto when = std::chrono::system_clock::to_time_t(now - c.age);
        struct utimbuf times {
            when, when
        };
        ASSERT_EQ(::utime(file.c_str(), &times), 0);
    }
    // The sweep takes points in time, not ages: whatever was last changed before the cutoff for
    // its kind is removed. Temporary files and staged packages each have their own.
    const auto error = UpdateDownloadTransfer::removeAbandonedFiles(folder.path(), "Quillmar-owned-",
                                                                    now - UpdateDownloadTransfer::kTemporaryFileAge,
                                                                    now - UpdateDownloadTransfer::kStagedFileAge);
    EXPECT_FALSE(error) << error.message();
    // The files are compared after a single sweep, so removing one kind must not take a neighbour
    // of another kind with it.
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(folder.path() / c.name), c.removed) << c.name;

    EXPECT_TRUE(UpdateDownloadTransfer::removeAbandonedFiles(folder.path() / "missing", "Quillmar-owned-", now, now))
        << "a folder that cannot be listed is an error";
}

}  // namespace
}  // namespace quillmar::testing
