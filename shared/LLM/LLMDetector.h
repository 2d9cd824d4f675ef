#pragma once

#include <string>
#include <vector>

#include "platform/sysinfo/ProcessTable.h"
#include "shared/LLM/LLMProcess.h"
#include "shared/LLM/LLMState.h"
#include "shared/Text/FoldedText.h"

namespace quillmar::shared {

// Finds local language-model runtimes among the running processes and guesses their load.
// The app and the daemon use the same names and thresholds, so both tell the same story.
class LLMDetector {
public:
    explicit LLMDetector(platform::ProcessTable& processes);

    // Name fragments of known runtimes, in matching order.
    const std::vector<std::string>& signatures() const { return signatures_; }

    // The matching processes in the order the system lists them. Walks every process, so
    // callers poll it sparingly.
    std::vector<LLMProcess> getProcesses();

    static LLMState classifyState(const std::vector<LLMProcess>& processes);

private:
    platform::ProcessTable& processes_;
    const std::vector<std::string> signatures_;
    // The signatures folded once, for the scan over every process name.
    std::vector<FoldedText> foldedSignatures_;
};

}  // namespace quillmar::shared
