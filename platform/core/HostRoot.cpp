#include "platform/core/HostRoot.h"

#include <pwd.h>
#include <unistd.h>

#include "platform/core/ProcessEnvironment.h"

namespace quillmar::platform {
namespace {

// A Mac keeps "/etc", "/var" and "/tmp" in "/private" behind links of those names, so its paths
// name either. Linux has only the short ones: sudo reads "/etc/sudoers.d", not a "/private" copy.
std::filesystem::path machinePath(std::string_view macPath) {
    for (const std::string_view folder : {"/private/etc", "/private/var", "/private/tmp"}) {
        if (!macPath.starts_with(folder)) continue;
        const auto rest = macPath.substr(folder.size());
        if (rest.empty() || rest.starts_with('/')) return std::filesystem::path(macPath.substr(8));
    }
    return std::filesystem::path(macPath);
}

}  // namespace

HostRoot::HostRoot(std::filesystem::path root) : root_(std::move(root)) {
    if (root_.empty()) root_ = "/";
}

HostRoot HostRoot::fromEnvironment() {
    return fromEnvironment(ProcessEnvironment::current());
}

HostRoot HostRoot::fromEnvironment(const ProcessEnvironment& environment) {
    const auto value = environment.value("QUILLMAR_ROOT");
    return HostRoot(value && !value->empty() ? std::filesystem::path(*value) : std::filesystem::path("/"));
}

std::optional<std::filesystem::path> HostRoot::ofInstalledProgram(const std::filesystem::path& executable,
                                                                  std::string_view macPath) {
    const std::string path = executable.lexically_normal().string();
    const std::string installed = std::filesystem::path(macPath).lexically_normal().string();
    if (!installed.starts_with('/') || !path.ends_with(installed)) return std::nullopt;
    const std::string root = path.substr(0, path.size() - installed.size());
    return root.empty() ? std::filesystem::path("/") : std::filesystem::path(root);
}

std::filesystem::path HostRoot::home() const {
    // Under a private root the user's home is a folder inside it, so nothing of the real
    // account is touched; at "/" it is the account's real home.
    if (root_ != "/") return root_ / "Users" / "user";
    if (const auto home = ProcessEnvironment::current().value("HOME"); home && !home->empty()) return *home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path HostRoot::resolve(std::string_view macPath) const {
    if (macPath == "~" || macPath.starts_with("~/")) {
        std::string_view rest = macPath.size() > 2 ? macPath.substr(2) : std::string_view();
        return rest.empty() ? home() : home() / std::filesystem::path(rest);
    }
    if (!macPath.starts_with('/')) return std::filesystem::path(macPath);
    if (root_ == "/") return machinePath(macPath);
    // Join without letting ".." climb out of the root.
    std::filesystem::path result = root_;
    std::filesystem::path relative = std::filesystem::path(macPath).relative_path().lexically_normal();
    for (const auto& part : relative) {
        if (part == "..") {
            if (result != root_) result = result.parent_path();
            continue;
        }
        if (part == "." || part.empty()) continue;
        result /= part;
    }
    return result;
}

std::filesystem::path hostPath(std::string_view macPath) {
    return HostRoot::fromEnvironment().resolve(macPath);
}

}  // namespace quillmar::platform
