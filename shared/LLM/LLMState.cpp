/*
 * Maps states to texts and back through one table, so both directions agree; a state missing from
 * the table would be given as "Idle".
 */
#include "shared/LLM/LLMState.h"

#include "shared/Text/RawValues.h"

namespace quillmar::shared {
namespace {

constexpr RawValues<LLMState, 3> kRawValues{{
    {LLMState::idle, "Idle"},
    {LLMState::keepAlive, "Keep Alive"},
    {LLMState::inferencing, "Inferencing"},
}};

}  // namespace

std::string_view rawValue(LLMState state) {
    return rawValueIn(kRawValues, state).value_or("Idle");
}

std::optional<LLMState> llmStateFromRawValue(std::string_view raw) {
    return caseOfRawValue(kRawValues, raw);
}

}  // namespace quillmar::shared
