#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "shared/Update/UpdateConnectionSettings.h"

namespace quillmar::shared {

// The connection rules every HTTPS request of the apps follows, set on one libcurl handle:
// only "https" is spoken, redirects are never followed, the server's certificate and name are
// checked (against the given authorities instead of the system's only when a test names its
// own), TLS 1.2 at least, and a connection that stalls for the idle time-out ends.
class HttpsCurlOptions {
public:
    // libcurl's process-wide set-up, once, before the first handle.
    static void initializeOnce();

    using ConnectToList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

    // False when libcurl refused an option; `connectTo` receives the list the handle points
    // to, which must outlive the request.
    static bool apply(CURL* handle, const UpdateConnectionSettings& connection, ConnectToList& connectTo);

    // The URL as libcurl writes it once parsed, which is how it reports the URL it fetched;
    // empty when it is no HTTPS URL at all.
    static std::string normalizedHTTPSURL(const std::string& text);
};

// libcurl calls plain functions; these hand a transfer's body and progress calls to it. The
// body goes to its acceptBody (false ends the exchange), and its cancelRequested_ ends a
// connection that waits at the next progress tick. A transfer befriends this template.
template <class Transfer>
struct HttpsTransferStreams {
    // False when libcurl refused an option.
    static bool apply(CURL* handle, Transfer* transfer) {
        void* user = static_cast<void*>(transfer);
        bool applied = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody) == CURLE_OK;
        applied &= curl_easy_setopt(handle, CURLOPT_WRITEDATA, user) == CURLE_OK;
        applied &= curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onTick) == CURLE_OK;
        applied &= curl_easy_setopt(handle, CURLOPT_XFERINFODATA, user) == CURLE_OK;
        applied &= curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
        return applied;
    }

    static std::size_t onBody(char* buffer, std::size_t size, std::size_t count, void* user) {
        const std::size_t length = size * count;
        return static_cast<Transfer*>(user)->acceptBody(buffer, length) ? length : 0;
    }

    static int onTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(user)->cancelRequested_.load() ? 1 : 0;
    }
};

}  // namespace quillmar::shared
