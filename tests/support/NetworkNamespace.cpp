/*
 * Keeps a network namespace alive through a child process and runs `ip` inside it. The constructor
 * starts the holder and waits until it has either left this process's namespace or exited; on
 * failure it drops the holder and fills reason_. path() derives the namespace file from the
 * holder's pid, and ip() hands that file to nsenter.
 */
#include "tests/support/NetworkNamespace.h"
#include "tests/support/Eventually.h"

#include <sys/stat.h>

#include "tests/support/TextFile.h"

namespace quillmar::testing {
namespace {

const std::map<std::string, std::string> kEnvironment{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};

std::filesystem::path found(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates)
        if (std::filesystem::exists(candidate)) return candidate;
    return {};
}

std::filesystem::path ipProgram() {
    return found({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
}

// Two paths name the same namespace when inode and device both match. A path that can't be read
// counts as different.
bool sameNamespace(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_ino == second.st_ino &&
           first.st_dev == second.st_dev;
}

}  // namespace

NetworkNamespace::NetworkNamespace(const std::filesystem::path& folder) : folder_(folder) {
    const auto unshare = found({"/usr/bin/unshare", "/bin/unshare"});
    const auto nsenter = found({"/usr/bin/nsenter", "/bin/nsenter"});
    if (unshare.empty() || nsenter.empty() || ipProgram().empty()) {
        reason_ = "unshare, nsenter or ip is not installed";
        return;
    }
    holder_ = std::make_unique<ChildProcess>(unshare, std::vector<std::string>{"--net", "--", "/bin/sleep", "infinity"},
                                             kEnvironment, folder_ / "netns.log");
    // The holder enters its new namespace before it turns into sleep; a refusal ends it.
    bool ended = false;
    const auto settled = [&] {
        // A zero wait merely polls whether the holder has exited.
        ended = holder_->waitForExit(std::chrono::milliseconds(0)).has_value();
        return ended || !sameNamespace(path(), "/proc/self/ns/net");
    };
    // `settled` also turns true when the holder exits, so `ended` has to be checked separately.
    if (!eventually(settled, std::chrono::seconds(10), std::chrono::milliseconds(10)) || ended) {
        reason_ = "the machine refused a network namespace: " + log();
        holder_.reset();
    }
}

NetworkNamespace::~NetworkNamespace() = default;

std::filesystem::path NetworkNamespace::path() const {
    return holder_ ? std::filesystem::path("/proc/" + std::to_string(holder_->pid()) + "/ns/net")
                   : std::filesystem::path();
}

bool NetworkNamespace::ip(const std::vector<std::string>& arguments) const {
    if (!holder_) return false;
    std::vector<std::string> all{"--net=" + path().string(), "--", ipProgram().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ChildProcess command(found({"/usr/bin/nsenter", "/bin/nsenter"}), all, kEnvironment, folder_ / "netns.log");
    // A timeout gives an empty optional, which doesn't equal 0, so a command still running after
    // 30 seconds counts as failed.
    return command.waitForExit(std::chrono::seconds(30)) == 0;
}

std::string NetworkNamespace::log() const {
    return readFile(folder_ / "netns.log");
}

}  // namespace quillmar::testing
