/*
 * Builds the telemetry objects and wires them by reference, in the order the header declares the
 * members, so that each one refers only to members already built.
 */
#include "Quillmar/Telemetry/TelemetryModule.h"

#include "Quillmar/Telemetry/QuillmarActivityPrivacy.h"

namespace quillmar::settings {

// Consent is looked up whenever the uploader calls the lambda, not once here, so a later change in
// the defaults counts.
TelemetryModule::TelemetryModule(TelemetryServices services)
    : session_(SecretStoreAccountSession::configuredBaseURL(), services.userKeychain),
      uploadQueue_(services.queues.makeQueue("com.quillmar.activity-upload")),
      uploader_({
          .queue = *uploadQueue_,
          .session = session_,
          .collectionEnabled =
              [&defaults = services.defaults] { return QuillmarActivityPrivacy::isCollectionEnabled(defaults); },
          .http = http_,
          .connection = {},
      }),
      queue_(services.queues.makeQueue(QuillmarActivityTelemetry::kQueueLabel)),
      telemetry_({
          .queue = *queue_,
          .mainQueue = services.mainQueue,
          .defaults = services.defaults,
          .uploader = uploader_,
          .systemEvents = services.systemEvents,
          .queueFile = services.queueFile,
          .appVersion = services.appVersion,
      }) {}

// Members go in reverse order: telemetry_ is destroyed while its queue and the uploader it refers
// to still exist.
TelemetryModule::~TelemetryModule() = default;

}  // namespace quillmar::settings
