#include "shared/LLM/LLMState.h"

namespace quillmar::shared {

std::string_view rawValue(LLMState state) {
    switch (state) {
        case LLMState::idle:
            return "Idle";
        case LLMState::keepAlive:
            return "Keep Alive";
        case LLMState::inferencing:
            return "Inferencing";
    }
    return "Idle";
}

std::optional<LLMState> llmStateFromRawValue(std::string_view raw) {
    if (raw == "Idle") return LLMState::idle;
    if (raw == "Keep Alive") return LLMState::keepAlive;
    if (raw == "Inferencing") return LLMState::inferencing;
    return std::nullopt;
}

}  // namespace quillmar::shared
