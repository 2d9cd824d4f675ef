/*
 * Creates a system account with useradd and deletes it with userdel, both run as child processes
 * with a 60 second limit. A non-empty `name_` means that this object owns an account; moving hands
 * the name over and clears the source, so each account has a single owner to delete it.
 */
#include "tests/support/ThrowawayUser.h"

#include <pwd.h>
#include <unistd.h>

#include <random>

#include "platform/core/ProcessRunner.h"

namespace quillmar::testing {
namespace {

bool runTool(const std::string& tool, std::vector<std::string> arguments) {
    // The first folder with an executable tool decides the result. The loop returns from there, so
    // the arguments are moved out just once.
    for (const char* folder : {"/usr/sbin", "/sbin"}) {
        const auto program = std::filesystem::path(folder) / tool;
        if (::access(program.c_str(), X_OK) != 0) continue;
        platform::SystemProcessRunner runner{platform::ToolPaths(platform::HostRoot("/"))};
        platform::ProcessRequest request;
        request.executable = program.string();
        request.arguments = std::move(arguments);
        request.timeout = std::chrono::seconds(60);
        return runner.run(request).succeeded();
    }
    return false;
}

}  // namespace

std::optional<ThrowawayUser> ThrowawayUser::create(const std::filesystem::path& home) {
    if (::geteuid() != 0) return std::nullopt;
    std::random_device random;
    const std::string name = "qmtest" + std::to_string(random() % 100000000u);
    if (::getpwnam(name.c_str())) return std::nullopt;  // never one that is there already
    if (!runTool("useradd", {"--no-create-home", "--home-dir", home.string(), "--shell", "/usr/sbin/nologin",
                             "--user-group", name}))
        return std::nullopt;
    // useradd picks the ids, so they are read back; getpwnam's entry is shared static storage,
    // hence the copies.
    const passwd* entry = ::getpwnam(name.c_str());
    if (!entry) return std::nullopt;
    return ThrowawayUser(name, entry->pw_uid, entry->pw_gid);
}

ThrowawayUser::ThrowawayUser(ThrowawayUser&& other) noexcept
    : name_(std::move(other.name_)), uid_(other.uid_), gid_(other.gid_) {
    other.name_.clear();
}

ThrowawayUser& ThrowawayUser::operator=(ThrowawayUser&& other) noexcept {
    if (this == &other) return *this;
    // The account held so far must go before its name is overwritten.
    if (!name_.empty()) runTool("userdel", {name_});
    name_ = std::move(other.name_);
    uid_ = other.uid_;
    gid_ = other.gid_;
    other.name_.clear();
    return *this;
}

ThrowawayUser::~ThrowawayUser() {
    if (!name_.empty()) runTool("userdel", {name_});
}

}  // namespace quillmar::testing
