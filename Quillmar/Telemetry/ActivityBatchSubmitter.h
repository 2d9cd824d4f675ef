#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "Quillmar/Telemetry/ActivityUploadError.h"
#include "Quillmar/Telemetry/QuillmarActivityRequestCancellation.h"

namespace quillmar::settings {

// Sends one batch of activity events in their upload form, so the telemetry can be run
// against a fake.
class ActivityBatchSubmitter {
public:
    // Absent: the service took the batch.
    using Completion = std::function<void(std::optional<ActivityUploadError>)>;

    virtual ~ActivityBatchSubmitter() = default;

    // Returns at once with the batch's handle; the completion comes once, on any thread,
    // unless the handle was cancelled before the work began.
    virtual std::shared_ptr<QuillmarActivityRequestCancellation> submitActivityBatch(std::vector<nlohmann::json> events,
                                                                                     Completion completion) = 0;
};

}  // namespace quillmar::settings
