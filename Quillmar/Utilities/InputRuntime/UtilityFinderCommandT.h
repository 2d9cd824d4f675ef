#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"
#include "Quillmar/Utilities/InputRuntime/UtilityLatestRequestGate.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::input {

// Command-T in the file manager opens a window instead of a tab: the tap swallows the press,
// and after a hop through a work queue the runtime posts Command-N. When that does not happen
// within a second, the hook fails open: it posts Command-T itself (the tab the user would have
// got anyway) and reports the failure. Exactly one of the two happens per press. Main thread,
// except the hop.
class UtilityFinderCommandT {
public:
    static constexpr const char* queueLabel = "com.fernhollow.Quillmar.utility-finder-command";
    static constexpr platform::Clock::Duration timeout = std::chrono::seconds(1);
    static constexpr std::uint16_t keyN = 45;
    static constexpr std::uint16_t keyT = 17;

    struct Environment {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& workQueue;
        std::function<bool()> enabled;  // the configuration's switch
        // One synthetic key press with exactly these flags, posted as the runtime's own.
        std::function<bool(std::uint16_t keyCode, std::uint64_t flags)> postKey;
        std::function<void(const UtilityInputRuntimeError&)> report;
    };

    explicit UtilityFinderCommandT(Environment environment);

    void dispatch();
    void finish(std::uint64_t generation);
    void failOpen(std::uint64_t generation);
    // Drops a pending press silently: neither Command-N nor the fail-open.
    void cancel();

    bool pending() const { return timeout_ != nullptr; }

private:
    Environment environment_;
    std::shared_ptr<UtilityLatestRequestGate> gate_ = std::make_shared<UtilityLatestRequestGate>();
    std::shared_ptr<bool> timeout_;
    base::WeakAnchor<UtilityFinderCommandT> anchor_{this};
};

}  // namespace quillmar::utilities::input
