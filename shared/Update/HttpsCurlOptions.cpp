/*
 * Sets up libcurl for HTTPS requests. A caller runs the process-wide set-up, makes a handle, and
 * has `apply` write the protocol, TLS, proxy and time-out options onto it before the request.
 * `normalizedHTTPSURL` needs no handle and only parses and rewrites text.
 */
#include "shared/Update/HttpsCurlOptions.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace quillmar::shared {
namespace {

using CurlURL = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

}  // namespace

void HttpsCurlOptions::initializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool HttpsCurlOptions::apply(CURL* handle, const UpdateConnectionSettings& connection, ConnectToList& connectTo) {
    for (const auto& entry : connection.connectTo) {
        // Appending to a non-empty list returns the same head, so the old owner must let go first;
        // a plain reset would free the list just extended. On failure the old list is still owned
        // and gets freed as usual.
        curl_slist* appended = curl_slist_append(connectTo.get(), entry.c_str());
        if (!appended) return false;
        connectTo.release();
        connectTo.reset(appended);
    }
    // Zero would mean libcurl's default connect time-out and no stall limit, so anything below one
    // becomes one second.
    const long idleSeconds = static_cast<long>(std::max<std::int64_t>(1, connection.idleTimeout.count()));

    bool configured = true;
    const auto set = [&](CURLoption option, auto value) {
        configured &= curl_easy_setopt(handle, option, value) == CURLE_OK;
    };
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // The directory is cleared too, since a built-in one would still add its own authorities.
    if (connection.certificateAuthorities) {
        set(CURLOPT_CAINFO, connection.certificateAuthorities->c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (connectTo) set(CURLOPT_CONNECT_TO, connectTo.get());
    // An empty string turns off proxies named by environment variables as well.
    if (connection.proxy == UpdateConnectionSettings::Proxy::none) set(CURLOPT_PROXY, "");
    set(CURLOPT_CONNECTTIMEOUT, idleSeconds);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, idleSeconds);
    set(CURLOPT_NOSIGNAL, 1L);
    return configured;
}

std::string HttpsCurlOptions::normalizedHTTPSURL(const std::string& text) {
    CurlURL url(curl_url(), &curl_url_cleanup);
    // Without flags libcurl does not guess a scheme, so "example.com/a" yields an empty result.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return {};
    const bool https = std::string_view(scheme) == "https";
    curl_free(scheme);
    if (!https) return {};
    char* full = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &full, 0) != CURLUE_OK || !full) return {};
    std::string result(full);
    curl_free(full);
    return result;
}

}  // namespace quillmar::shared
