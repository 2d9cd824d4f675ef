#pragma once

// The app reads the same local language-model state as the daemon; one type serves both.
#include "shared/LLM/LLMState.h"

namespace quillmar::controlcore {

using shared::LLMState;
using shared::llmStateFromRawValue;
using shared::rawValue;

}  // namespace quillmar::controlcore
