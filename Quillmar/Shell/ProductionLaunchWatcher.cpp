#include "Quillmar/Shell/ProductionLaunchWatcher.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>

#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"
#include "platform/security/ProcessInspector.h"
#include "platform/security/UniqueFd.h"
#include "platform/sysinfo/ProcProcessTable.h"

namespace quillmar::shell {

ProductionLaunchWatcher::ProductionLaunchWatcher(Environment environment) : env_(std::move(environment)) {
    timer_ = std::make_unique<platform::RepeatingTimer>(env_.scanQueue, kScanInterval, [weak = anchor_.weak()] {
        Anchor::with(weak, [](ProductionLaunchWatcher& self) { self.scan(); });
    });
}

ProductionLaunchWatcher::~ProductionLaunchWatcher() {
    timer_->stop();
}

void ProductionLaunchWatcher::start() {
    if (running_) return;
    running_ = true;
    ++generation_;
    baselineTaken_ = false;
    known_.clear();
    timer_->start(std::chrono::seconds(0));
}

void ProductionLaunchWatcher::stop() {
    running_ = false;
    ++generation_;
    timer_->stop();
}

// On the scan queue: reading every process's record is no work for the interface thread.
void ProductionLaunchWatcher::scan() {
    auto copies = env_.processes.productionCopies();
    env_.mainQueue.async([weak = anchor_.weak(), copies = std::move(copies), generation = generation_] {
        Anchor::with(weak, [&](ProductionLaunchWatcher& self) { self.review(copies, generation); });
    });
}

void ProductionLaunchWatcher::review(const std::vector<Processes::Copy>& copies, std::uint64_t generation) {
    if (!running_ || generation != generation_) return;
    std::set<Processes::Copy> seen(copies.begin(), copies.end());
    if (baselineTaken_) {
        for (const auto& copy : seen) {
            if (!known_.contains(copy)) block(copy);
        }
    }
    baselineTaken_ = true;
    known_ = std::move(seen);
}

void ProductionLaunchWatcher::block(const Processes::Copy& copy) {
    env_.processes.signal(copy, SIGTERM);
    env_.mainQueue.asyncAfter(kForceTerminateAfter, [weak = anchor_.weak(), copy] {
        Anchor::with(weak, [&](ProductionLaunchWatcher& self) {
            if (self.env_.processes.isRunning(copy)) self.env_.processes.signal(copy, SIGKILL);
            self.env_.conflicts.reportRuntimeConflict(kBlockedMessage, kBlockedDetail);
        });
    });
}

// --- The real process list. ---

namespace {

// The environment of a process is at most a few megabytes; more is not one.
constexpr std::streamsize kEnvironmentLimit = 8 * 1024 * 1024;

std::filesystem::path normalRoot(const std::string& value) {
    return std::filesystem::path(value.empty() ? "/" : value).lexically_normal();
}

}  // namespace

ProcProductionCopies::ProcProductionCopies(std::filesystem::path hostRoot, std::filesystem::path procRoot)
    : hostRoot_(normalRoot(hostRoot.string())), procRoot_(std::move(procRoot)) {}

std::optional<std::filesystem::path> ProcProductionCopies::hostRootOf(pid_t pid) const {
    // The kernel refuses the open when this user may not read that process's environment.
    std::ifstream file(procRoot_ / std::to_string(pid) / "environ", std::ios::binary);
    if (!file) return std::nullopt;
    constexpr std::string_view kKey = "QUILLMAR_ROOT=";
    std::string entry;
    std::streamsize read = 0;
    while (std::getline(file, entry, '\0')) {
        read += static_cast<std::streamsize>(entry.size()) + 1;
        if (read > kEnvironmentLimit) return std::nullopt;
        if (entry.starts_with(kKey)) return normalRoot(entry.substr(kKey.size()));
    }
    return normalRoot("");
}

std::vector<ProductionLaunchWatcher::Processes::Copy> ProcProductionCopies::productionCopies() {
    platform::ProcProcessTable table(procRoot_);
    const platform::ProcessInspector inspector(procRoot_);
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    std::vector<Copy> copies;
    for (const pid_t pid : table.allPids()) {
        if (pid == self) continue;
        const auto info = table.taskAllInfo(pid);
        // The cheap tests first: most processes are someone else's or another program.
        if (!info || info->bsd.uid != user || info->bsd.name != "Quillmar") continue;
        const auto lookup = inspector.openExecutable(pid, info->bsd.startTicks);
        if (lookup.status != platform::ProcessLookupStatus::ok) continue;
        const auto identifier = QuillmarRuntimeEnvironment::bundleIdentifierOf(lookup.executable->path);
        // Only a copy signed as the production app; an unsigned program of that name is not one.
        if (!identifier || *identifier != QuillmarRuntimeEnvironment::kProductionBundleIdentifier) continue;
        // A copy on another machine (another host root) is none of this copy's business.
        const Copy copy{.pid = pid, .startTime = lookup.executable->startTime};
        if (hostRootOf(pid) != hostRoot_ || !isRunning(copy)) continue;
        copies.push_back(copy);
    }
    return copies;
}

bool ProcProductionCopies::signal(const Copy& copy, int signal) {
    // A handle on the process itself: once it is open, the pid cannot be handed to another.
    platform::UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, copy.pid, 0)));
    if (!handle) return false;
    if (!isRunning(copy)) return false;
    return ::syscall(SYS_pidfd_send_signal, handle.get(), signal, nullptr, 0) == 0;
}

bool ProcProductionCopies::isRunning(const Copy& copy) {
    return platform::ProcessInspector(procRoot_).isSameProcess(copy.pid, copy.startTime);
}

}  // namespace quillmar::shell
