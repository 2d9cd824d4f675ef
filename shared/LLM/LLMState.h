#pragma once

#include <optional>
#include <string_view>

namespace quillmar::shared {

// How busy the local language-model runtimes are. The texts are what logs and replies carry.
enum class LLMState { idle, keepAlive, inferencing };

// "Idle", "Keep Alive", "Inferencing".
std::string_view rawValue(LLMState state);
// Exactly one of the three texts; anything else is no state.
std::optional<LLMState> llmStateFromRawValue(std::string_view raw);

}  // namespace quillmar::shared
