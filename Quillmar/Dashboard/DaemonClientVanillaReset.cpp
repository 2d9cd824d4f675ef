/*
 * Submits the reset command to the daemon client under a fixed operation name; the first lambda
 * sends the command with the client it is handed, and the completion is moved along to receive the
 * answer.
 */
#include "Quillmar/Dashboard/DaemonClientVanillaReset.h"

#include <utility>

#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonFields.h"

namespace quillmar::dashboard {

void DaemonClientVanillaReset::resetToVanilla(std::function<void(const Answer&)> completion) {
    client_.submit<Answer>(
        "dashboard.reset_to_vanilla",
        [](controlcore::DaemonClient& client) {
            return client.sendCommand(
                nlohmann::json{{shared::DaemonField::command, shared::DaemonCommand::resetToVanilla}});
        },
        std::move(completion));
}

}  // namespace quillmar::dashboard
