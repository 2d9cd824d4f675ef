/*
 * Feeds the telemetry one yes-or-no network state: first the current one, then another at each
 * change Qt signals. Unknown counts as usable; local-only or site-only reach does not.
 */
#include "Quillmar/Shell/QtNetworkReachability.h"

#include <QNetworkInformation>

namespace quillmar::shell {

void QtNetworkReachability::follow(settings::QuillmarActivityTelemetry& telemetry) {
    const auto usable = [](QNetworkInformation::Reachability reachability) {
        return reachability == QNetworkInformation::Reachability::Online ||
               reachability == QNetworkInformation::Reachability::Unknown;
    };
    if (!QNetworkInformation::loadDefaultBackend() || !QNetworkInformation::instance()) {
        telemetry.networkStatusChanged(true);
        return;
    }
    auto* information = QNetworkInformation::instance();
    telemetry.networkStatusChanged(usable(information->reachability()));
    // The connection lasts as long as Qt's information object and holds the telemetry by
    // reference, so the telemetry must outlive it.
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, information,
                     [&telemetry, usable](QNetworkInformation::Reachability reachability) {
                         telemetry.networkStatusChanged(usable(reachability));
                     });
}

}  // namespace quillmar::shell
