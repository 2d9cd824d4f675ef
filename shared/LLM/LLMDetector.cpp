/*
 * Scans the process table for names that contain a known runtime's signature, gives each match a
 * nominal load from its thread count, and sums such a list up as one state. The constructor folds
 * the signatures once, and each scan compares the folded process names with them. classifyState is
 * static and works from the list alone.
 */
#include "shared/LLM/LLMDetector.h"

#include <algorithm>

#include "shared/Text/Utf8Text.h"

namespace quillmar::shared {
namespace {

// The name comes through a 16-byte buffer that keeps its terminating zero.
constexpr std::size_t kProcessNameBytes = 15;

constexpr double kMultiThreadedPercent = 10.0;
constexpr double kSingleThreadedPercent = 1.0;

}  // namespace

LLMDetector::LLMDetector(platform::ProcessTable& processes)
    : processes_(processes), signatures_{"LM Studio", "LM Studio Helper", "llama-server", "llama-cli", "mlx_lm"} {
    for (const auto& signature : signatures_) foldedSignatures_.emplace_back(signature);
}

std::vector<LLMProcess> LLMDetector::getProcesses() {
    std::vector<LLMProcess> matches;
    for (const pid_t pid : processes_.allPids()) {
        if (pid <= 0) continue;
        const auto rawName = processes_.name(pid);
        if (!rawName || rawName->empty()) continue;
        // The cut by bytes can split a multi-byte character, so the repair has to come after it.
        const std::string name = Utf8Text::repairing(std::string_view(*rawName).substr(0, kProcessNameBytes));
        // Each name is folded once for all signatures; a plain ASCII name never reaches ICU.
        const FoldedText folded(name);
        const bool known = std::any_of(foldedSignatures_.begin(), foldedSignatures_.end(),
                                       [&](const FoldedText& signature) { return folded.contains(signature); });
        if (!known) continue;
        const auto task = processes_.taskInfo(pid);
        // A process whose task info cannot be read counts as single-threaded and still stays in
        // the list.
        const double cpu = task && task->threadCount > 1 ? kMultiThreadedPercent : kSingleThreadedPercent;
        matches.push_back({name, static_cast<std::int32_t>(pid), cpu});
    }
    return matches;
}

LLMState LLMDetector::classifyState(const std::vector<LLMProcess>& processes) {
    if (processes.empty()) return LLMState::idle;
    double max = 0;
    double sum = 0;
    for (const auto& process : processes) {
        max = std::max(max, process.cpuPercent);
        sum += process.cpuPercent;
    }
    // Both bounds are exclusive: eight processes at 10 sum to exactly 80 and stay keepAlive, a
    // ninth tips the result to inferencing.
    return max > 50 || sum > 80 ? LLMState::inferencing : LLMState::keepAlive;
}

}  // namespace quillmar::shared
