#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::platform {

class ProcessEnvironment;

// Every absolute Mac path the product names ("/Library/Application Support/Quillmar/…",
// "/tmp/quillmar_daemon.sock", "/usr/local/quillmar/…") lives below one host root, so the
// demo and the tests can run the whole product inside a private folder, unprivileged.
class HostRoot {
public:
    explicit HostRoot(std::filesystem::path root);

    // The root named by QUILLMAR_ROOT, "/" when it is unset or empty, and always "/" for a
    // program started in secure-execution mode.
    static HostRoot fromEnvironment();
    static HostRoot fromEnvironment(const ProcessEnvironment& environment);

    // The root a program installed at `macPath` serves, from where it lies (its executable's
    // path, "/proc/self/exe"), never from what its environment says; absent when it does not
    // lie at that Mac path below any root.
    static std::optional<std::filesystem::path> ofInstalledProgram(const std::filesystem::path& executable,
                                                                   std::string_view macPath);

    const std::filesystem::path& root() const { return root_; }

    // Maps an absolute Mac path below the root; a relative path is returned unchanged. At the
    // machine's own root "/", "/private/etc", "/private/var" and "/private/tmp" are the Linux
    // folders without "/private", as the Mac's links of those names make them.
    // "~/" paths are resolved against the user's home folder below the root.
    std::filesystem::path resolve(std::string_view macPath) const;

    // The user's home folder as the product sees it ("~").
    std::filesystem::path home() const;

private:
    std::filesystem::path root_;
};

// Shorthand for HostRoot::fromEnvironment().resolve(macPath).
std::filesystem::path hostPath(std::string_view macPath);

}  // namespace quillmar::platform
