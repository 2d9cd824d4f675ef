// A stand-in for the app's usage telemetry in a process of its own: the production runtime,
// upload and account session on real queues, with consent on, online and out of the
// foreground. It runs until it is killed.
//
//   quillmar-activity-telemetry-child ROOT CA-FILE CONNECT-TO BASE-URL
#include <unistd.h>

#include <cstdio>

#include "Quillmar/Telemetry/ActivityBatchUploader.h"
#include "Quillmar/Telemetry/QuillmarActivityPrivacy.h"
#include "Quillmar/Telemetry/QuillmarActivityTelemetry.h"
#include "Quillmar/Telemetry/SecretStoreAccountSession.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/SerialQueue.h"
#include "platform/security/KeychainSecretStore.h"
#include "shared/Update/HttpsPostTransfer.h"

namespace {

using namespace quillmar;

// Drops the handlers and returns a bare observation, so no sleep, wake or foreground notice
// reaches the telemetry in this process.
class NoSystemEvents final : public settings::ActivitySystemEvents {
public:
    std::unique_ptr<Observation> observe(Handlers) override { return std::make_unique<Observation>(); }
};

}  // namespace

// The telemetry and the uploader are given references to the locals below, so these are declared
// in the order they are needed and stay alive because the loop at the end is not left. A wrong
// argument count exits with 2.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s ROOT CA-FILE CONNECT-TO BASE-URL\n", argv[0]);
        return 2;
    }
    const platform::HostRoot root(argv[1]);
    // The transfer goes to the CONNECT-TO address without a proxy, with the CA file as its
    // certificate authorities.
    shared::UpdateConnectionSettings connection;
    connection.certificateAuthorities = argv[2];
    connection.connectTo = {argv[3]};
    connection.proxy = shared::UpdateConnectionSettings::Proxy::none;

    platform::InMemoryDefaultsStore defaults;
    // These defaults live in memory and start empty in each run, so consent has to be set before
    // the telemetry starts. What lasts across a kill is kept in files under ROOT.
    defaults.setBoolean(settings::QuillmarActivityPrivacy::kCollectionEnabledKey, true);
    auto secrets = platform::KeychainSecretStore::userKeychain(root);
    settings::SecretStoreAccountSession session(argv[4], secrets);
    shared::HttpsPostTransfer::Factory http;
    platform::SerialQueue uploadQueue("com.quillmar.activity-upload");
    settings::ActivityBatchUploader uploader({
        .queue = uploadQueue,
        .session = session,
        .collectionEnabled = [&defaults] { return settings::QuillmarActivityPrivacy::isCollectionEnabled(defaults); },
        .http = http,
        .connection = connection,
    });
    NoSystemEvents system;
    platform::SerialQueue mainQueue("main");
    platform::SerialQueue telemetryQueue(settings::QuillmarActivityTelemetry::kQueueLabel);
    settings::QuillmarActivityTelemetry telemetry({
        .queue = telemetryQueue,
        .mainQueue = mainQueue,
        .defaults = defaults,
        .uploader = uploader,
        .systemEvents = system,
        .queueFile = settings::QuillmarActivityTelemetry::defaultQueueFile(root),
        .appVersion = "0.0.1 (20260923.1)",
    });
    // The callback answers that the app is not in the foreground, so a run records its process
    // start but no episode.
    telemetry.start([] { return false; });
    telemetry.networkStatusChanged(true);
    // pause() returns once a signal handler has run, hence the loop. The work is done on the
    // queues, not on this thread.
    for (;;) ::pause();
}
