#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Shell/RuntimeConflictReporter.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"

namespace quillmar::shell {

// While the debug app holds the hardware, a production copy that the same user starts is
// ended: asked to quit at once, made to a second later if it is still there, and the user is
// told why. Copies that ran before the watch began are left alone. The process list is read
// once a second off the main thread; only this user's processes running a production copy
// of the app are ever signalled, each through a handle that cannot reach a reused pid.
class ProductionLaunchWatcher {
public:
    static constexpr std::chrono::seconds kScanInterval{1};
    static constexpr std::chrono::seconds kForceTerminateAfter{1};
    static constexpr const char* kBlockedMessage = "정식 Quillmar 실행을 차단했습니다.";
    static constexpr const char* kBlockedDetail =
        "Quillmar Debug가 독점 실행 중입니다. Debug를 종료하면 정식 앱을 다시 실행할 수 있습니다.";

    // The processes of interest and what may be done to them.
    class Processes {
    public:
        struct Copy {
            pid_t pid = 0;
            std::uint64_t startTime = 0;  // tells a reused pid apart
            auto operator<=>(const Copy&) const = default;
        };

        virtual ~Processes() = default;
        // This user's other processes that run a production copy of the app. Any thread.
        virtual std::vector<Copy> productionCopies() = 0;
        // Sends `signal` while the pid still names that process; false when it is gone.
        virtual bool signal(const Copy& copy, int signal) = 0;
        virtual bool isRunning(const Copy& copy) = 0;
    };

    struct Environment {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& scanQueue;
        Processes& processes;
        RuntimeConflictReporter& conflicts;
    };

    explicit ProductionLaunchWatcher(Environment environment);
    ~ProductionLaunchWatcher();

    ProductionLaunchWatcher(const ProductionLaunchWatcher&) = delete;
    ProductionLaunchWatcher& operator=(const ProductionLaunchWatcher&) = delete;

    void start();
    void stop();
    bool isRunning() const { return running_; }

private:
    using Anchor = base::WeakAnchor<ProductionLaunchWatcher>;

    void scan();
    void review(const std::vector<Processes::Copy>& copies, std::uint64_t generation);
    void block(const Processes::Copy& copy);

    Environment env_;
    std::unique_ptr<platform::RepeatingTimer> timer_;
    std::set<Processes::Copy> known_;
    bool baselineTaken_ = false;
    bool running_ = false;
    std::uint64_t generation_ = 0;
    Anchor anchor_{this};
};

// The production copies among this user's processes, from "/proc": those that run on the same
// machine as this copy, that is below the same host root (QUILLMAR_ROOT in their environment,
// "/" without it). A copy whose environment cannot be read is not taken for one of them.
class ProcProductionCopies final : public ProductionLaunchWatcher::Processes {
public:
    explicit ProcProductionCopies(std::filesystem::path hostRoot, std::filesystem::path procRoot = "/proc");

    std::vector<Copy> productionCopies() override;
    bool signal(const Copy& copy, int signal) override;
    bool isRunning(const Copy& copy) override;

    // The host root a process was started with, from its environment; absent when unreadable.
    std::optional<std::filesystem::path> hostRootOf(pid_t pid) const;

private:
    std::filesystem::path hostRoot_;
    std::filesystem::path procRoot_;
};

}  // namespace quillmar::shell
