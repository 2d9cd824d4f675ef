#include "tests/support/OverlayRoot.h"
#include "tests/support/Eventually.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "tests/support/SwitchableUser.h"
#include "tests/support/TextFile.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kNsenter = "/usr/bin/nsenter";
constexpr const char* kReady = "overlay root ready";

// Run by the namespace's first process: the overlay and the mounts inside it, then it sleeps in
// it as the namespace's root for as long as the test needs it.
constexpr const char* kHoldScript = R"(set -eu
folder="$1"
shift
merged="$folder/merged"
mount -t overlay overlay -o "lowerdir=/,upperdir=$folder/upper,workdir=$folder/work" "$merged"
mount -t proc proc "$merged/proc"
mount --rbind /dev "$merged/dev"
mount -t tmpfs -o mode=1777 tmpfs "$merged/dev/shm"
mount --rbind /sys "$merged/sys"
mount -t tmpfs -o mode=1777 tmpfs "$merged/tmp"
mount -t tmpfs -o mode=0755 tmpfs "$merged/run"
mount -t tmpfs -o mode=0755 tmpfs "$merged/home"
placing=
for path in "$@"; do
  if [ "$path" = "--place" ]; then placing=from; continue; fi
  case "$placing" in
    "") mount --bind "$path" "$merged$path" ;;
    from) from="$path"; placing=at ;;
    at) mount --bind "$from" "$merged$path"; placing=from ;;
  esac
done
echo "overlay root ready"
exec chroot "$merged" /bin/sleep infinity
)";

// The first child of `pid`, as /proc lists it; -1 when it has none (yet).
pid_t childOf(pid_t pid) {
    std::ifstream children(fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(pid) / "children");
    pid_t child = -1;
    children >> child;
    return children ? child : -1;
}

std::vector<std::string> entered(pid_t inside, const std::vector<std::string>& command) {
    std::vector<std::string> arguments{"--target", std::to_string(inside), "--mount", "--pid", "--root", "--wd", "--"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

}  // namespace

std::optional<std::string> OverlayRoot::unavailable() {
    if (::geteuid() != 0) return "a throwaway root over \"/\" needs root (mount and PID namespaces, an overlay)";
    for (const char* tool : {kUnshare, kNsenter, SwitchableUser::setpriv}) {
        if (::access(tool, X_OK) != 0) return std::string(tool) + " is not installed (util-linux)";
    }
    return std::nullopt;
}

OverlayRoot::OverlayRoot(const fs::path& folder, const std::vector<fs::path>& shared,
                         const std::vector<Placement>& placed)
    : folder_(folder), upper_(folder / "upper") {
    for (const char* name : {"upper", "work", "merged"}) fs::create_directories(folder_ / name);
    std::vector<std::string> arguments{
        "--pdeathsig",   "KILL",    "--", kUnshare,  "--mount", "--pid",     "--fork",       "--kill-child",
        "--propagation", "private", "--", "/bin/sh", "-c",      kHoldScript, "overlay-root", folder_.string()};
    for (const auto& path : shared) arguments.push_back(path.string());
    if (!placed.empty()) arguments.push_back("--place");
    for (const auto& [from, at] : placed) {
        arguments.push_back(from.string());
        arguments.push_back(at.string());
    }
    const fs::path log = folder_ / "holder.log";
    holder_ = std::make_unique<ChildProcess>(
        SwitchableUser::setpriv, arguments,
        std::map<std::string, std::string>{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}, log);
    const bool ready = eventually(
        [&] { return readFile(log).find(kReady) != std::string::npos || holder_->waitForExit(0ms).has_value(); }, 60s);
    if (!ready || readFile(log).find(kReady) == std::string::npos) {
        failure_ = "the namespace did not come up: " + readFile(log);
        holder_.reset();
        return;
    }
    // setpriv became unshare; the process it forked into the new namespace holds it.
    if (!eventually([&] { return (inside_ = childOf(holder_->pid())) > 0; }, 10s)) {
        failure_ = "the namespace's first process was not found";
        holder_.reset();
        return;
    }
    // The script says it is ready just before it changes its root; a program entered before
    // that would run on the machine's own "/".
    if (!eventually([&] { return isolated(); }, 30s)) {
        failure_ = "the namespace's first process never moved into the overlay";
        ::kill(inside_, SIGKILL);
        inside_ = -1;
        holder_.reset();
    }
}

bool OverlayRoot::isolated() const {
    struct stat machine {};
    struct stat held {};
    if (inside_ <= 0 || ::stat("/", &machine) != 0) return false;
    if (::stat((fs::path("/proc") / std::to_string(inside_) / "root").c_str(), &held) != 0) return false;
    return held.st_dev != machine.st_dev;
}

pid_t OverlayRoot::enterable() const {
    // Never on the machine itself: not before the holder moved in, nor after it is gone and its
    // number went to some other process.
    if (!isolated()) throw std::logic_error("the throwaway root is not (or no longer) in place; nothing was run");
    return inside_;
}

OverlayRoot::~OverlayRoot() {
    // Killing the namespace's first process ends every other one in it.
    if (inside_ > 0) ::kill(inside_, SIGKILL);
    holder_.reset();
}

fs::path OverlayRoot::outside(const fs::path& inside) const {
    return fs::path("/proc") / std::to_string(inside_) / "root" / inside.relative_path();
}

OverlayRoot::Process::Process(const OverlayRoot& root, const std::vector<std::string>& command,
                              const std::map<std::string, std::string>& environment, const fs::path& output)
    : process_(kNsenter, entered(root.enterable(), command), environment, output) {}

void OverlayRoot::Process::signal(int number) {
    // nsenter forks the program into the namespace and only waits for it.
    pid_t program = -1;
    if (eventually([&] { return (program = childOf(process_.pid())) > 0; }, 10s)) ::kill(program, number);
}

std::unique_ptr<OverlayRoot::Process> OverlayRoot::start(const std::vector<std::string>& command,
                                                         const std::map<std::string, std::string>& environment,
                                                         const fs::path& output) const {
    return std::make_unique<Process>(*this, command, environment, output);
}

OverlayRoot::Result OverlayRoot::run(const std::vector<std::string>& command,
                                     const std::map<std::string, std::string>& extra,
                                     std::chrono::milliseconds limit) const {
    static int runs = 0;
    const fs::path log = folder_ / ("run-" + std::to_string(++runs) + ".log");
    std::map<std::string, std::string> environment{{"PATH", "/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}};
    environment.insert(extra.begin(), extra.end());
    Result result;
    {
        Process process(*this, command, environment, log);
        result.status = process.waitForExit(limit);
    }
    result.output = readFile(log);
    return result;
}

}  // namespace quillmar::testing
