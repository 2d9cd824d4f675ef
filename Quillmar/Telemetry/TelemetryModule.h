#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Quillmar/Telemetry/ActivityBatchUploader.h"
#include "Quillmar/Telemetry/ActivitySystemEvents.h"
#include "Quillmar/Telemetry/QuillmarActivityTelemetry.h"
#include "Quillmar/Telemetry/SecretStoreAccountSession.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/QueueFactory.h"
#include "platform/security/SecretStore.h"
#include "shared/Update/HttpsPostTransfer.h"

namespace quillmar::settings {

// What usage telemetry takes from the app. Everything referred to outlives the module.
struct TelemetryServices {
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    platform::DefaultsStore& defaults;    // the user's consent
    platform::SecretStore& userKeychain;  // the account's token
    ActivitySystemEvents& systemEvents;
    std::filesystem::path queueFile;
    std::string appVersion;  // as the uploads name it
};

// Usage telemetry: the account session with its token in the user's own keychain, the batch
// upload on its queue, and the runtime that records and keeps the events on its own.
class TelemetryModule {
public:
    explicit TelemetryModule(TelemetryServices services);
    ~TelemetryModule();

    TelemetryModule(const TelemetryModule&) = delete;
    TelemetryModule& operator=(const TelemetryModule&) = delete;

    QuillmarActivityTelemetry& telemetry() { return telemetry_; }

private:
    SecretStoreAccountSession session_;
    shared::HttpsPostTransfer::Factory http_;
    std::unique_ptr<platform::DispatchQueue> uploadQueue_;
    ActivityBatchUploader uploader_;
    std::unique_ptr<platform::DispatchQueue> queue_;
    QuillmarActivityTelemetry telemetry_;
};

}  // namespace quillmar::settings
