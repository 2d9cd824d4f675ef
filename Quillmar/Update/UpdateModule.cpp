/*
 * Builds the update client's parts in their declared order: the service's initialiser takes the
 * version, daemon and download members, so they must stay declared before it.
 */
#include "Quillmar/Update/UpdateModule.h"

namespace quillmar::settings {

UpdateModule::UpdateModule(UpdateServices services)
    : installedVersion_(InfoPlistAppVersion::ofBundle(services.appBundle)),
      daemonUpdates_(services.daemon),
      service_({
          .stagingFolder = services.stagingFolder,
          .downloads = downloads_,
          .verifier = daemonUpdates_,
          .installed = installedVersion_,
          .system = services.system,
          .clock = services.clock,
      }),
      startupUpdate_(services.mainQueue) {}

}  // namespace quillmar::settings
