/*
 * Turns a throttle level and a list of process ids into text commands, using the level and ids of
 * the previous call as the baseline. With the level unchanged, the two id lists are compared; a
 * rise emits the commands of the steps crossed, and a drop releases the old ones. NICE belongs to
 * level 1 and up, TSKP to level 2 and up, LOWP to level 3 alone.
 */
#include "Quillmar/ControlCore/ThrottleManagerSwift.h"

#include <algorithm>

namespace quillmar::controlcore {
namespace {

// The ids of `from` that are not in `other`, in `from`'s order.
std::vector<std::int64_t> missingFrom(const std::vector<std::int64_t>& from, const std::vector<std::int64_t>& other) {
    std::vector<std::int64_t> result;
    for (auto pid : from)
        if (std::find(other.begin(), other.end(), pid) == other.end()) result.push_back(pid);
    return result;
}

}  // namespace

ThrottleManagerSwift::ThrottleManagerSwift(CommandSink sendToDaemon, const AppConsole& console)
    : sendToDaemon_(std::move(sendToDaemon)), console_(console) {}

void ThrottleManagerSwift::emitForEach(const std::vector<std::int64_t>& pids, const char* word,
                                       const char* value) const {
    for (auto pid : pids) emit(std::string(word) + " " + std::to_string(pid) + " " + value);
}

void ThrottleManagerSwift::applyThrottle(ThrottleLevel level, const std::vector<std::int64_t>& pids) {
    if (level == currentLevel_ && pids == currentPids_) return;

    if (level == currentLevel_) {
        // At level 2, going from ids 10, 11 to 11, 12 emits NICE 10 0, NICE 12 15, TSKP 10 0 and
        // TSKP 12 1; 11 is left alone.
        const auto removed = missingFrom(currentPids_, pids);
        const auto added = missingFrom(pids, currentPids_);
        if (level != ThrottleLevel::normal) {
            emitForEach(removed, "NICE", "0");
            emitForEach(added, "NICE", "15");
        }
        if (level >= ThrottleLevel::level2) {
            emitForEach(removed, "TSKP", "0");
            emitForEach(added, "TSKP", "1");
        }
    } else {
        const ThrottleLevel old = currentLevel_;
        console_.print("Escalating Throttle to Level " + std::to_string(rawValue(level)));
        if (level < old) {
            // Going down releases everything; the lower level is not re-applied.
            if (old == ThrottleLevel::level3) emit("LOWP 0");
            // Releases go to the remembered ids, not the new list, which may lack some of them.
            if (old >= ThrottleLevel::level2) emitForEach(currentPids_, "TSKP", "0");
            emitForEach(currentPids_, "NICE", "0");
        } else {
            if (old == ThrottleLevel::normal) emitForEach(pids, "NICE", "15");
            if (level >= ThrottleLevel::level2 && old <= ThrottleLevel::level1) emitForEach(pids, "TSKP", "1");
            if (level == ThrottleLevel::level3) emit("LOWP 1");
        }
        currentLevel_ = level;
    }
    currentPids_ = pids;
}

}  // namespace quillmar::controlcore
