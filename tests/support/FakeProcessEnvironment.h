#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/core/ProcessEnvironment.h"

namespace quillmar::testing {

// A program's environment made of `variables` alone, never the test process's own.
inline platform::ProcessEnvironment environmentOf(std::map<std::string, std::string> variables,
                                                  bool secureExecution = false) {
    return platform::ProcessEnvironment(
        [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
            const auto found = variables.find(name);
            if (found == variables.end()) return std::nullopt;
            return found->second;
        },
        secureExecution);
}

}  // namespace quillmar::testing
