#include "daemon/hardware/ProcessDaemonArguments.h"

#include "platform/core/AtomicFile.h"

namespace quillmar::hardware {
namespace {

// The kernel caps a recorded command line far below this.
constexpr std::size_t kMaxCommandLineBytes = 1024 * 1024;

}  // namespace

ProcessDaemonArguments::ProcessDaemonArguments(std::filesystem::path cmdlinePath)
    : cmdlinePath_(std::move(cmdlinePath)) {}

std::vector<std::string> ProcessDaemonArguments::arguments() const {
    std::call_once(once_, [this] {
        const auto file = platform::readFileLimited(cmdlinePath_, kMaxCommandLineBytes);
        if (!file.data) return;
        // Arguments are separated, and the last one ended, by a zero byte.
        std::string_view rest = *file.data;
        while (!rest.empty()) {
            const auto end = rest.find('\0');
            arguments_.emplace_back(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    });
    return arguments_;
}

}  // namespace quillmar::hardware
