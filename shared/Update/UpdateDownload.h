#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shared/Update/UpdateConnectionSettings.h"
#include "shared/Update/UpdateDownloadPayload.h"

namespace quillmar::shared {

// One bounded download of one URL.
struct UpdateDownloadRequest {
    std::string url;
    std::int64_t maximumBytes = 0;
    std::optional<std::int64_t> exactBytes;
    // Absent: the body is kept in memory.
    std::optional<std::filesystem::path> destination;
    UpdateConnectionSettings connection;
};

struct UpdateDownloadProgress {
    std::int64_t receivedBytes = 0;
    std::optional<std::int64_t> expectedBytes;  // the exact or declared length, when known
};

// A download that can be started once and cancelled. Its completion is called exactly once;
// a cancelled download reports `cancelled`.
class UpdateDownload {
public:
    using Completion = std::function<void(UpdateDownloadResult)>;
    using ProgressHandler = std::function<void(const UpdateDownloadProgress&)>;

    virtual ~UpdateDownload() = default;

    virtual void start(Completion completion, ProgressHandler progress = {}) = 0;
    virtual void cancel() = 0;
};

}  // namespace quillmar::shared
