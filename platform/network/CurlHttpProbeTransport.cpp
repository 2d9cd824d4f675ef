/*
 * Makes one HTTP GET per call through libcurl and reports the status code with a bounded part of
 * the body. Each call builds a fresh handle and header list in its own frame, and libcurl passes
 * arriving data to a write callback that fills a local record. When the body outgrows the limit,
 * the callback breaks the transfer off, and the caller then has to tell that deliberate stop from
 * a real failure.
 */
#include <curl/curl.h>

#include <memory>

#include "platform/core/BlockingCall.h"
#include "platform/network/HttpProbeTransport.h"

namespace quillmar::platform::network {
namespace {

struct Received {
    std::string body;
    bool cut = false;
};

std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& received = *static_cast<Received*>(context);
    const std::size_t bytes = size * count;
    // For example, with 65000 bytes held, room is 536: a block of 16384 adds 536 bytes and sets
    // the cut mark. A body of exactly 65536 bytes fits and is not cut.
    const std::size_t room = HttpProbeTransport::maximumBodyBytes - received.body.size();
    if (bytes > room) {
        received.body.append(data, room);
        received.cut = true;
        return 0;  // ends the transfer: the rest would not change the answer
    }
    received.body.append(data, bytes);
    return bytes;
}

}  // namespace

CurlHttpProbeTransport::CurlHttpProbeTransport() {
    // Global setup comes before the first handle; otherwise curl_easy_init would do it lazily,
    // possibly on several threads at once.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

std::optional<HttpProbeTransport::Answer> CurlHttpProbeTransport::get(const std::string& url,
                                                                      std::chrono::milliseconds timeout) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return std::nullopt;
    CURL* curl = handle.get();
    Received received;
    // libcurl keeps a pointer to this list without copying it, so it must live until the transfer
    // has ended.
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(curl_slist_append(nullptr, "Cache-Control: no-cache"), "Pragma: no-cache"),
        &curl_slist_free_all);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP));
#endif
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // A connection left from an earlier probe could hide that the host is no longer reachable, so
    // none is taken over and none is kept.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Stops libcurl from using signals for its time-outs, which do not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    BlockingCall blocking{"HTTP request", url};
    const CURLcode result = curl_easy_perform(curl);
    // A write error counts as an answer when keepBody caused it at the limit.
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && received.cut)) return std::nullopt;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The code stays 0 when no HTTP response line was received.
    if (status <= 0) return std::nullopt;
    return Answer{static_cast<int>(status), std::move(received.body)};
}

}  // namespace quillmar::platform::network
