#pragma once

#include <string>

namespace quillmar::shared::DaemonRequest {

// The request text of a command that takes no arguments: {"cmd":"<command>"}.
std::string bare(const char* command);

}  // namespace quillmar::shared::DaemonRequest
