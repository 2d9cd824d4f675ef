/*
 * Assembles the installer's real dependencies and works out which user and groups it treats as
 * privileged. The ids are derived from the host root, so the same ownership checks work under "/"
 * and under a private root. The small helpers read the injected clock, log and user function,
 * which must be set before they are called.
 */
#include "daemon/update/UpdateEnvironment.h"

#include <grp.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "daemon/update/ProcProcessListing.h"
#include "daemon/update/UnixDaemonSocketProbe.h"
#include "platform/core/InternetDate.h"
#include "platform/core/PrivilegedUser.h"
#include "platform/security/SignatureVerifier.h"

namespace quillmar::update {
uid_t UpdateEnvironment::privilegedUserFor(const platform::HostRoot& root) {
    return platform::PrivilegedUser::forHost(root).user;
}

gid_t UpdateEnvironment::privilegedGroupFor(const platform::HostRoot& root) {
    return platform::PrivilegedUser::forHost(root).group;
}

gid_t UpdateEnvironment::sharedReadGroupFor(const platform::HostRoot& root) {
    // As the socket's group is chosen: the product's group when the system has one, else the
    // daemon's own.
    std::array<char, 4096> buffer{};
    group entry{};
    group* found = nullptr;
    // A group that does not exist is reported as success with a null result, so both are tested. A
    // failed lookup, including an entry too big for the buffer, also falls back to the daemon's
    // own group.
    if (::getgrnam_r("quillmar", &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->gr_gid;
    return privilegedGroupFor(root);
}

// An environment without a user function counts as unprivileged, so root-only steps are refused.
bool UpdateEnvironment::runsPrivileged() const {
    return effectiveUID && effectiveUID() == privilegedUID;
}

std::string UpdateEnvironment::nowText() const {
    return platform::InternetDate::format(clock->now());
}

void UpdateEnvironment::logFailure(std::string_view what, std::string_view why) const {
    log->log("UpdateInstaller", std::string(what) + ": " + std::string(why));
}

UpdateEnvironment UpdateEnvironment::production(platform::HostRoot root) {
    UpdateEnvironment environment;
    environment.root = std::move(root);
    environment.processRunner = std::make_shared<platform::SystemProcessRunner>();
    // The system clock is a shared object that this pointer does not own, hence the deleter that
    // does nothing.
    environment.clock = std::shared_ptr<platform::Clock>(&platform::SystemClock::shared(), [](platform::Clock*) {});
    environment.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    environment.publisherKeyPath = platform::SignatureVerifier::defaultPublicKeyPath();
    environment.temporaryDirectory = std::filesystem::temp_directory_path();
    environment.processes = std::make_shared<ProcProcessListing>();
    environment.daemonSocket = std::make_shared<UnixDaemonSocketProbe>();
    // From here on the root must be read from the environment, because the parameter was moved
    // from above.
    environment.consoleUser = platform::ConsoleUser::forHost(environment.root);
    environment.effectiveUID = [] { return ::geteuid(); };
    environment.processID = ::getpid();
    environment.privilegedUID = privilegedUserFor(environment.root);
    environment.privilegedGID = privilegedGroupFor(environment.root);
    environment.sharedReadGID = sharedReadGroupFor(environment.root);
    return environment;
}

}  // namespace quillmar::update
