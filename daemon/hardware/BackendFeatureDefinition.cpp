/*
 * Turns a feature's fields into the JSON row sent to clients, adding each command key only after
 * the fixed keys and only when that command is set.
 */
#include "daemon/hardware/BackendFeatureDefinition.h"

namespace quillmar::hardware {

nlohmann::json BackendFeatureDefinition::toDictionary() const {
    nlohmann::json row = {
        {"id", id},
        {"title", title},
        {"backend_status", backendStatus},
        {"hardware_domain", hardwareDomain},
        {"notes", notes},
        {"hardware_requirements", hardwareRequirements},
    };
    if (primaryCommand) row["primary_command"] = *primaryCommand;
    if (readCommand) row["read_command"] = *readCommand;
    return row;
}

}  // namespace quillmar::hardware
