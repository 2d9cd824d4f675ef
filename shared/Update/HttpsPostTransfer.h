#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shared/Update/HttpsPost.h"

namespace quillmar::shared {

// The apps' HTTPS POST over libcurl, under the same connection rules as the update download
// (HttpsCurlOptions): HTTPS only, no redirects, certificate and name checked. It runs on a
// thread of its own, where its completion is called; a running POST keeps itself alive until
// then, whoever else lets go of it.
class HttpsPostTransfer final : public HttpsPost, public std::enable_shared_from_this<HttpsPostTransfer> {
public:
    static std::shared_ptr<HttpsPostTransfer> make(HttpsPostRequest request);

    HttpsPostTransfer(const HttpsPostTransfer&) = delete;
    HttpsPostTransfer& operator=(const HttpsPostTransfer&) = delete;

    // Starts once; a second start, or one after a cancel, completes at once with nothing.
    void start(Completion completion) override;
    void cancel() override;

    // Makes real POSTs.
    class Factory final : public HttpsPostFactory {
    public:
        std::shared_ptr<HttpsPost> makePost(HttpsPostRequest request) override { return make(std::move(request)); }
    };

private:
    explicit HttpsPostTransfer(HttpsPostRequest request);

    std::optional<HttpsPostResponse> exchange();
    bool acceptBody(const char* bytes, std::size_t count);
    template <class>
    friend struct HttpsTransferStreams;

    const HttpsPostRequest request_;
    std::mutex mutex_;  // guards `started_`
    bool started_ = false;
    std::atomic<bool> cancelRequested_{false};
    std::string body_;
    bool tooLarge_ = false;
};

}  // namespace quillmar::shared
