#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/Update/UpdateConnectionSettings.h"

namespace quillmar::shared {

// One small HTTPS POST: a body out, a status and a bounded body back.
struct HttpsPostRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The whole exchange, connection included, ends as failed after this long.
    std::chrono::seconds timeout{15};
    // A reply body larger than this ends the exchange as failed.
    std::size_t maximumResponseBytes = 1024 * 1024;
    UpdateConnectionSettings connection;
};

struct HttpsPostResponse {
    int status = 0;
    // The URL the reply came from, as the client reports it.
    std::string url;
    std::string body;
};

// A POST that can be started once and cancelled. Its completion is called exactly once, with
// the reply, or with nothing when there was none (connection, certificate, time-out, a reply
// too large, a cancel, a request that was no HTTPS URL).
class HttpsPost {
public:
    using Completion = std::function<void(std::optional<HttpsPostResponse>)>;

    virtual ~HttpsPost() = default;

    virtual void start(Completion completion) = 0;
    // Safe at any time from any thread; one that comes before `start` makes it end at once.
    virtual void cancel() = 0;
};

// Makes the POSTs of a client, so the client can be run against fakes.
class HttpsPostFactory {
public:
    virtual ~HttpsPostFactory() = default;
    virtual std::shared_ptr<HttpsPost> makePost(HttpsPostRequest request) = 0;
};

}  // namespace quillmar::shared
