#include "Quillmar/Dashboard/DaemonClientVanillaReset.h"

#include <utility>

namespace quillmar::dashboard {

void DaemonClientVanillaReset::resetToVanilla(std::function<void(const Answer&)> completion) {
    client_.submit<Answer>(
        "dashboard.reset_to_vanilla",
        [](controlcore::DaemonClient& client) {
            return client.sendCommand(nlohmann::json{{"cmd", "reset_to_vanilla"}});
        },
        std::move(completion));
}

}  // namespace quillmar::dashboard
