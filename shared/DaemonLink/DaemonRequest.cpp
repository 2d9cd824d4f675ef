/*
 * Builds the text through the JSON library, so quotes or backslashes in a command come out
 * escaped.
 */
#include "shared/DaemonLink/DaemonRequest.h"

#include <nlohmann/json.hpp>

#include "shared/DaemonLink/DaemonFields.h"

namespace quillmar::shared::DaemonRequest {

std::string bare(const char* command) {
    return nlohmann::json{{DaemonField::command, command}}.dump();
}

}  // namespace quillmar::shared::DaemonRequest
