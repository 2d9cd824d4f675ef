#pragma once

#include <functional>
#include <string>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Telemetry/ActivityBatchSubmitter.h"
#include "Quillmar/Telemetry/QuillmarActivityAccountSession.h"
#include "platform/core/DispatchQueue.h"
#include "shared/Update/HttpsPost.h"

namespace quillmar::settings {

// Sends one batch of activity events to the usage service as one HTTPS POST to
// "/api/activity/batch" of the account session's address, and says whether the service took
// it. Only an HTTPS address is used, redirects are never followed, and a reply must come from
// the origin asked; the token goes only into the request's authorisation header.
class ActivityBatchUploader final : public ActivityBatchSubmitter {
public:
    static constexpr const char* kPath = "/api/activity/batch";
    static constexpr const char* kSchemaVersion = "quillmar_activity_batch.v1";
    static constexpr std::size_t kMaximumEvents = 32;
    static constexpr std::chrono::seconds kTimeout{15};

    struct Environment {
        // The uploader's own serial queue.
        platform::DispatchQueue& queue;
        QuillmarActivityAccountSession& session;
        // The user's consent, read again as each request is built.
        std::function<bool()> collectionEnabled;
        shared::HttpsPostFactory& http;
        shared::UpdateConnectionSettings connection;
    };

    explicit ActivityBatchUploader(Environment environment);

    std::shared_ptr<QuillmarActivityRequestCancellation> submitActivityBatch(std::vector<nlohmann::json> events,
                                                                             Completion completion) override;

    // The request's URL: the path resolved against an HTTPS base URL; empty for any other base.
    static std::string batchURL(const std::string& baseURL);
    // The verdict on one reply to a request sent to `requestURL`; absent is success.
    static std::optional<ActivityUploadError> judge(const std::optional<shared::HttpsPostResponse>& response,
                                                    const std::string& requestURL);

private:
    void submit(const std::shared_ptr<QuillmarActivityRequestCancellation>& handle, std::vector<nlohmann::json> events,
                const Completion& completion);

    Environment env_;
    base::WeakAnchor<ActivityBatchUploader> anchor_{this};
};

}  // namespace quillmar::settings
