#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/security/SigningKey.h"
#include "tests/support/TextFile.h"

namespace quillmar::testing {

// A private host root laid out as a Mac with a Quillmar release on it, for the tests that
// update it with the real daemon: the folders and stand-in tools the daemon expects, apps and
// programs signed with the build's development key, and the new release's payload.
class UpdateReleaseRoot {
public:
    static constexpr const char* kTeam = "T7KXW3PJ58";
    static constexpr const char* kVersion = "0.0.1";
    static constexpr const char* kOldBuild = "20260901.1";
    static constexpr const char* kNewBuild = "20260923.1";  // the build quillmar-node reports of itself

    // `build` is the build folder the tools and the publisher key come from.
    UpdateReleaseRoot(std::filesystem::path root, std::filesystem::path build, platform::SigningKey key);

    std::filesystem::path path(const std::string& macPath) const;

    // The usual folders, the build's stand-in tools at their Mac paths and the publisher's key.
    void layOutSystem() const;
    void sign(const std::filesystem::path& file, const std::string& identifier) const;
    void makeApp(const std::filesystem::path& bundle, const std::string& bundleID, const std::string& build) const;
    // The release before the update: its two apps, and `node` behind a program that reports the
    // old build at the daemon's and the recovery actor's paths, so the installed release and its
    // daemon agree. The jobs that run them are the test's own.
    void installOldRelease(const std::filesystem::path& node) const;
    // A release's payload below `payload`: its two apps of `build` and `node` as its daemon and
    // recovery actor.
    void stagePayload(const std::filesystem::path& payload, const std::string& build,
                      const std::filesystem::path& node) const;
    // What the release's own postinstall does: the two post-install steps around the bootstrap
    // of the new daemon. The kickstart returns once the new daemon is started, not once it has
    // looked at the transaction's state, and a daemon that finds the state already moved on
    // refuses to run (and so does every restart of it): the state moves on only once the new
    // daemon answers on its socket.
    std::string postinstallScript() const;

private:
    std::filesystem::path root_;
    std::filesystem::path build_;
    platform::SigningKey key_;
};

}  // namespace quillmar::testing
