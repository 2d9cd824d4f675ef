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

}  // namespace quillmar::shared
