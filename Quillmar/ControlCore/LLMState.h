#pragma once

#include <optional>
#include <string_view>

namespace quillmar::controlcore {

// How busy the local language-model processes are.
enum class LLMState { idle, keepAlive, inferencing };

std::string_view rawValue(LLMState state);
std::optional<LLMState> llmStateFromRawValue(std::string_view raw);

}  // namespace quillmar::controlcore
