#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "platform/core/HostRoot.h"
#include "platform/security/SocketConnector.h"

namespace quillmar::testing {

// The daemon client's configuration as the app's main makes it for the host root `root`: its
// connections come from a connector started now, while the program may still have one thread,
// and held in `connector`. None where the connector does not start, `why` saying why.
inline std::optional<controlcore::DaemonClient::Configuration> appDaemonConfiguration(
    const std::filesystem::path& root, std::unique_ptr<platform::SocketConnector>& connector, std::string& why) {
    auto configuration = controlcore::DaemonClient::productionConfiguration(
        platform::HostRoot(root), [](const std::string&) { return std::optional<std::string>(); });
    connector = platform::SocketConnector::start(configuration.socketPath, &why);
    if (!connector) return std::nullopt;
    configuration.connector = connector.get();
    return configuration;
}

}  // namespace quillmar::testing
