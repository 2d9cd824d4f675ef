/*
 * Stands in for the network, the package verifier, the version sources and the daemon, so that
 * update code runs without any of them. Downloads do nothing until the test finishes, fails or
 * cancels them; the verifier and the daemon answer at once from public fields the test sets. What
 * the code under test passed in is kept in vectors and counters for later checks. Nothing here
 * locks, so the calls and the test's own access belong on one thread.
 */
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Update/AppVersionSource.h"
#include "Quillmar/Update/UpdateInstallationDaemon.h"
#include "Quillmar/Update/UpdatePackageVerifier.h"
#include "platform/core/BlockingCall.h"
#include "platform/sysinfo/OperatingSystemVersion.h"
#include "shared/Update/UpdateDownloadFactory.h"

namespace quillmar::testing {

// A download the test finishes by hand.
class FakeDownload final : public shared::UpdateDownload {
public:
    explicit FakeDownload(shared::UpdateDownloadRequest request) : request(std::move(request)) {}

    // Only stores the handlers; the completion runs later, from finish() or one of its callers,
    // and the test calls the progress handler itself.
    void start(Completion done, ProgressHandler report) override {
        started = true;
        completion = std::move(done);
        progress = std::move(report);
    }
    void cancel() override {
        ++cancels;
        // As the real one: an unfinished transfer ends with `cancelled`.
        if (completion) finish(shared::UpdateDownloadFailure(shared::UpdateDownloadError::cancelled));
    }

    // The completion is moved out and cleared before it runs, so a cancel or a second finish from
    // inside it finds none, and one start yields one result.
    void finish(shared::UpdateDownloadResult result) {
        auto done = std::move(completion);
        completion = nullptr;
        if (done) done(std::move(result));
    }
    // Writes the body to the destination, as a completed file download leaves it.
    void finishWithFile(const std::string& body);
    void finishWithData(const std::string& body) {
        finish(shared::UpdateDownloadPayload{shared::UpdateDownloadPayload::Data{body}});
    }
    void fail(shared::UpdateDownloadError error) { finish(shared::UpdateDownloadFailure(error)); }

    shared::UpdateDownloadRequest request;
    bool started = false;
    int cancels = 0;
    Completion completion;
    ProgressHandler progress;
};

// Keeps a share of each download, so the test can still inspect one its client has let go. last()
// needs at least one download made before it.
class FakeDownloads final : public shared::UpdateDownloadFactory {
public:
    std::shared_ptr<shared::UpdateDownload> makeDownload(shared::UpdateDownloadRequest request) override {
        auto download = std::make_shared<FakeDownload>(std::move(request));
        made.push_back(download);
        return download;
    }
    FakeDownload& last() { return *made.back(); }

    std::vector<std::shared_ptr<FakeDownload>> made;
};

class FakeVerifier final : public settings::UpdatePackageVerifier {
public:
    struct Call {
        std::filesystem::path package;
        std::string sha256, version, bundleVersion;
        bool packagePresent = false;
        bool signaturePresent = false;
    };
    // Records the call even when the answer is to be a refusal; no hash or version is compared,
    // the result is just `accept`.
    bool verifyUpdatePackage(const std::filesystem::path& package, const std::string& sha256,
                             const std::string& version, const std::string& bundleVersion) override;

    bool accept = true;
    std::vector<Call> calls;
};

class FixedAppVersion final : public settings::AppVersionSource {
public:
    FixedAppVersion(std::string version, std::string build) : installed{std::move(version), std::move(build)} {}
    settings::InstalledAppVersion installedAppVersion() const override { return installed; }
    settings::InstalledAppVersion installed;
};

class FixedSystemVersion final : public platform::OperatingSystemVersion {
public:
    std::optional<platform::OperatingSystemVersionNumber> operatingSystemVersion() const override { return version; }
    std::optional<platform::OperatingSystemVersionNumber> version = platform::OperatingSystemVersionNumber{14, 2, 0};
};

// The daemon's update side as the installation flow sees it, scripted by the test. Called on
// the flow's queues, which the tests run by hand on their own thread.
class FakeInstallationDaemon final : public settings::UpdateInstallationDaemon {
public:
    InstallAnswer installUserInitiatedUpdatePackage(const Package& package) override {
        platform::BlockingCall blocking{"daemon socket round trip", "install_update_package"};
        packages.push_back(package);
        // Runs after the package is recorded and before the answer is read, so the hook can
        // inspect the request or still change the answer.
        if (onInstall) onInstall();
        return answer;
    }
    // The scripted records are decoded as the app's link decodes the daemon's.
    std::optional<shared::UpdateInstallationRecord> getUpdateInstallationState() override {
        platform::BlockingCall blocking{"daemon socket round trip", "get_update_installation_state"};
        ++stateReads;
        // With the script used up, the last record is repeated: two scripted records and three
        // reads give the first, the second, the second. A scripted nullopt also counts as a record
        // and replaces the current one.
        if (!states.empty()) {
            current = states.front();
            states.pop_front();
        }
        return shared::UpdateInstallationRecord::fromJson(current);
    }

    InstallAnswer answer{InstallAnswer::Kind::accepted, std::string("5B1D6C1E-8E2A-4C4F-9B7B-0F8D7E6A5C41")};
    std::function<void()> onInstall;
    std::vector<Package> packages;
    // Each read takes the next scripted record; the last one read stays current.
    std::deque<std::optional<nlohmann::json>> states;
    // Set alone, with no scripted states, it answers every read the same way.
    std::optional<nlohmann::json> current;
    int stateReads = 0;
};

// The default version and build are those of the release the follower tests prepare, so a record
// counts as that release unless a test says otherwise.
nlohmann::json installationRecord(const std::string& state, const std::string& transactionID,
                                  const std::string& version = "2.1.0", const std::string& build = "7");

}  // namespace quillmar::testing
