/*
 * Checks how the outcome of one HTTP probe becomes online, captivePortal, offline or unknown. The
 * plain tests hand a status and body, or a host, straight to the static functions. The fixture
 * tests send requests over CurlHttpProbeTransport to a local plain HTTP server, whose answers must
 * be registered before probe() is called. Expected states come from the reply itself, from its
 * absence, or from the network path alone.
 */
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Network/UtilityNetworkProbe.h"
#include "tests/support/LocalHttpsServer.h"

namespace quillmar::utilities::network {
namespace {

using platform::network::NetworkPath;
using S = UtilityNetworkState;
using Response = testing::LocalHttpsServer::Response;

const NetworkPath kWorkingPath{NetworkPath::Status::satisfied, {"eth0"}};
const NetworkPath kNoPath{NetworkPath::Status::unsatisfied, {}};
// An answer of the test server.
Response page(int status, std::string body) {
    Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

constexpr const char* kSuccess = "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>";

// Holds a page that would count as online if it arrived, so a test that gets another state knows
// the missing answer caused it.
Response withheld() {
    Response response = page(200, kSuccess);
    response.withhold = true;
    return response;
}

Response redirect(std::string location) {
    Response response = page(302, "");
    response.headers = {{"Location", std::move(location)}};
    return response;
}

// Only status 200 with a body element whose text is exactly "success" is online, ignoring letter
// case, surrounding whitespace and spaces inside the tags. Other statuses from 200 to 399 mean a
// portal even with the success page, as 204 shows. Outside that range the body does not help: 199
// and 404 stay unknown although they carry the marker.
TEST(UtilityNetworkProbeTest, ClassifiesStatusAndBody) {
    struct Case {
        int status;
        std::string body;
        S expected;
    };
    const std::vector<Case> cases = {
        {200, kSuccess, S::online},
        {200, "<html>\n  <BODY >\n", S::captivePortal},
        {200, "<html><body>\n  SuCcEsS \r\n</body>\t</html>", S::online},
        {200, "< body > success < / body >", S::online},
        {200, "<body>successful</body>", S::captivePortal},
        {200, "", S::captivePortal},
        {200, std::string("<body>success</body>\xff"), S::captivePortal},  // not text: an empty body
        {204, kSuccess, S::captivePortal},
        {302, "", S::captivePortal},
        {399, "", S::captivePortal},
        {199, kSuccess, S::unknown},
        {404, kSuccess, S::unknown},
        {500, "", S::unknown},
    };
    // The trace names the status and body, since all rows share one expectation and a failure
    // would not tell which row it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        EXPECT_EQ(UtilityNetworkProbe::classifyResponse(c.status, c.body), c.expected);
    }
}

// A host may carry a port, but anything that would change the shape of the URL gives no URL at
// all: a path, user part, query, fragment, space or scheme, and also the empty string.
TEST(UtilityNetworkProbeTest, TheProbeHostIsAPlainHostOnly) {
    EXPECT_EQ(UtilityNetworkProbe::appleProbeURL("captive.example.net"),
              "http://captive.example.net/hotspot-detect.html");
    EXPECT_EQ(UtilityNetworkProbe::appleProbeURL("127.0.0.1:8080"), "http://127.0.0.1:8080/hotspot-detect.html");
    for (const char* host : {"", "evil.example/path", "user@host", "host?x", "host#y", "a b", "https://x"})
        EXPECT_EQ(UtilityNetworkProbe::appleProbeURL(host), std::nullopt) << host;
}

class UtilityNetworkProbeServerTest : public ::testing::Test {
protected:
    // Runs one classification against the local server. The defaults suit the ordinary case, so a
    // test passes only the path or timeout it is about.
    S probe(const NetworkPath& path = kWorkingPath, std::chrono::milliseconds timeout = UtilityNetworkProbe::kTimeout) {
        return UtilityNetworkProbe::classify(path, http, server.plainURL("/hotspot-detect.html"), timeout);
    }

    testing::LocalHttpsServer server{testing::LocalHttpsServer::PlainHttp{}};
    platform::network::CurlHttpProbeTransport http;
};

TEST_F(UtilityNetworkProbeServerTest, TheSuccessPageIsOpenInternet) {
    server.respond("/hotspot-detect.html", page(200, kSuccess));
    EXPECT_EQ(probe(), S::online);
    // One probe is one GET. The no-cache header matters because a stored success page could hide a
    // portal that has appeared since.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers.at("cache-control"), "no-cache");
}

TEST_F(UtilityNetworkProbeServerTest, ARedirectIsAPortalAndIsNotFollowed) {
    server.respond("/hotspot-detect.html", redirect("/login"));
    // The redirect's target would pass as online, so following it would change the result. The
    // list of requested paths also proves that /login was never fetched.
    server.respond("/login", page(200, kSuccess));
    EXPECT_EQ(probe(), S::captivePortal);
    EXPECT_EQ(server.requestedPaths(), std::vector<std::string>{"/hotspot-detect.html"});
}

TEST_F(UtilityNetworkProbeServerTest, AnotherPageIsAPortalAndAnErrorIsUnknown) {
    // One-time answers are used up in the order they were added, so the first probe meets the
    // login page and the second the error.
    server.respondOnce("/hotspot-detect.html", page(200, "<html><body>Log in to continue</body></html>"));
    server.respondOnce("/hotspot-detect.html", page(500, "oops"));
    EXPECT_EQ(probe(), S::captivePortal);
    EXPECT_EQ(probe(), S::unknown);
}

TEST_F(UtilityNetworkProbeServerTest, WithoutAPathNothingIsSent) {
    // The server would answer with success, so offline can only come from the unsatisfied path,
    // and the empty request list shows it was decided before sending.
    server.respond("/hotspot-detect.html", page(200, kSuccess));
    EXPECT_EQ(probe(kNoPath), S::offline);
    EXPECT_TRUE(server.requestedPaths().empty());
}

TEST_F(UtilityNetworkProbeServerTest, NoAnswerInTimeIsUnknown) {
    server.respond("/hotspot-detect.html", withheld());
    // 300 milliseconds replaces the default timeout to keep the test short. Silence gives unknown,
    // not offline, because the path itself is satisfied.
    EXPECT_EQ(probe(kWorkingPath, std::chrono::milliseconds(300)), S::unknown);
}

TEST_F(UtilityNetworkProbeServerTest, ABodyIsReadOnlyTo64KiB) {
    // The marker past the first 64 KiB is never read, so the page does not count as success.
    std::string late(70000, ' ');
    // 70000 spaces are more than the 65536 bytes that are read, so this marker lies beyond the
    // limit.
    late.append("<body>success</body>");
    server.respondOnce("/hotspot-detect.html", page(200, late));
    EXPECT_EQ(probe(), S::captivePortal);
    // A long page that starts with the marker is still read far enough.
    server.respondOnce("/hotspot-detect.html",
                       page(200, std::string("<body>success</body>").append(8 * 1024 * 1024, ' ')));
    EXPECT_EQ(probe(), S::online);
}

TEST(UtilityNetworkProbeUnreachableTest, NoConnectionIsUnknown) {
    std::string url;
    {
        // The server lives only inside this block. Its URL outlives it, so the probe goes to an
        // address where the server no longer listens.
        testing::LocalHttpsServer closed{testing::LocalHttpsServer::PlainHttp{}};
        url = closed.plainURL("/hotspot-detect.html");
    }
    platform::network::CurlHttpProbeTransport http;
    EXPECT_EQ(UtilityNetworkProbe::classify(kWorkingPath, http, url), S::unknown);
}

}  // namespace
}  // namespace quillmar::utilities::network
