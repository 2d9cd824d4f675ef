#pragma once

#include <string>

namespace quillmar::service {

// The command gate's answer: allowed, or denied with the reply's code and message.
struct CommandGateDecision {
    bool allowed = true;
    std::string code;
    std::string message;

    static CommandGateDecision allow() { return {}; }
    static CommandGateDecision deny(std::string code, std::string message) {
        return {false, std::move(code), std::move(message)};
    }
    bool operator==(const CommandGateDecision&) const = default;
};

}  // namespace quillmar::service
