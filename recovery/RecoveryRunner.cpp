/*
 * Carries out the restore, reinstall and delete actions and reports each one as a RecoveryResult
 * through its completion. Restore and removal block on probes and prompts, so they run on the work
 * queue; a prepared package is opened on the main queue. Completions therefore arrive on different
 * threads, and the receiver has to move to its own. Queued blocks capture this, so the runner must
 * outlive them.
 */
#include "recovery/RecoveryRunner.h"

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "recovery/Core/RecoveryHelper.h"
#include "shared/Text/AsciiText.h"

namespace quillmar::recovery {
namespace {

constexpr const char* kAlive =
    "Quillmar 서비스가 응답합니다. Quillmar을 다시 실행해 주십시오. 저장된 설정은 변경하지 않았습니다.";
// A daemon over its user's share of connections is running and healthy: restarting it would
// only take the fans and the charge limit from it for nothing.
constexpr const char* kBusy =
    "Quillmar 서비스는 실행 중이지만 지금은 요청이 많아 응답하지 못했습니다. 서비스를 재시작하지 않았습니다. 잠시 "
    "후 다시 시도해 주십시오.";
constexpr const char* kRestartFailed = "관리자 권한으로 daemon을 재시작하지 못했습니다.";
constexpr const char* kRestarted =
    "Quillmar 서비스를 재시작하고 응답을 확인했습니다. Quillmar을 다시 실행해 주십시오. 저장된 설정은 변경하지 "
    "않았습니다.";
constexpr const char* kStillSilent =
    "서비스 재시작 후에도 응답을 확인하지 못했습니다. Quillmar을 실행하지 말고 지원팀에 문의해 주십시오.";
constexpr const char* kInstallerOpened =
    "검증된 패키지를 macOS Installer에서 열었습니다. 화면의 설치를 진행하면 복구 트랜잭션이 이어집니다.";
constexpr const char* kInstallerRefused = "검증은 통과했지만 macOS Installer를 열지 못했습니다.";
constexpr const char* kRemovalPreconditions = "제거 스크립트 또는 실행 사용자 정보를 확인하지 못했습니다.";
// Covers both a prompt that did not start and a failed script that left no error text.
constexpr const char* kRemovalUnknown = "제거 결과를 확인할 수 없습니다.";
constexpr const char* kRemovalCancelled = "관리자 인증을 취소했습니다. 제거 명령을 실행하지 않았습니다.";
constexpr const char* kRemovedKeptSettings = "Quillmar을 제거하고 설정값을 유지했습니다.";
constexpr const char* kRemovedWithSettings = "Quillmar과 선택한 사용자·공용 설정을 제거했습니다.";

}  // namespace

RecoveryRunner::RecoveryRunner(Collaborators collaborators)
    : RecoveryRunner(std::move(collaborators), Paths{}, Polling{}) {}

RecoveryRunner::RecoveryRunner(Collaborators collaborators, Paths paths, Polling polling)
    : collaborators_(std::move(collaborators)), paths_(std::move(paths)), polling_(polling) {}

// The completion is called on the work queue, after the last probe.
void RecoveryRunner::restore(Completion completion) {
    collaborators_.workQueue.async([this, completion = std::move(completion)] { completion(restoreNow()); });
}

// Only a silent daemon is restarted. A restart that completes is not yet a success: if the polling
// gets no answer, the result is kStillSilent.
RecoveryResult RecoveryRunner::restoreNow() {
    switch (collaborators_.probe.ask(kProbeCommand)) {
        case DaemonProbe::Answer::alive:
            return {true, kAlive};
        case DaemonProbe::Answer::busy:
            return {false, kBusy, true};
        case DaemonProbe::Answer::silent:
            break;
    }
    if (!restartDaemon()) return {false, kRestartFailed};
    return probeUntilAlive() ? RecoveryResult{true, kRestarted} : RecoveryResult{false, kStillSilent};
}

// The privileged helper stops, loads and starts the daemon's own job under one administrator
// prompt that allows exactly that; whether the daemon then answers, the probes decide. Only a
// dismissed or broken prompt, or a helper that someone else could have changed, fails here,
// since then nothing ran as root.
bool RecoveryRunner::restartDaemon() {
    struct stat info {};
    // Without a regular file at the plist path no prompt is shown, and returning true leaves the
    // verdict to the polling. A link counts as missing here, since lstat does not follow it.
    if (::lstat(paths_.resolvedPlistPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
    const auto helper = collaborators_.removalScript.trustedProgram(RecoveryHelper::kProgram);
    if (!helper) return false;
    const auto outcome = collaborators_.privileged.run({*helper, {RecoveryHelper::kRestartDaemon}, kRestartPrompt});
    // The helper's exit status is not considered: a completed run that exited with 1 still returns
    // true.
    return outcome.status == platform::AdministratorPrompt::Outcome::Status::completed;
}

bool RecoveryRunner::probeUntilAlive() {
    // Pauses fall only between attempts: 5 attempts make at most 5 probes and 4 pauses. With 0
    // attempts the result is false without a probe.
    for (int attempt = 0; attempt < polling_.attempts; ++attempt) {
        if (attempt > 0) collaborators_.pause(polling_.interval);
        if (sendIPC(kProbeCommand)) return true;
    }
    return false;
}

// A failed preparation completes on whatever thread the source calls from, possibly before this
// returns; a successful one goes through the main queue first.
void RecoveryRunner::reinstallLatest(Completion completion) {
    collaborators_.installerSource.prepareLatestInstaller(
        [this, completion = std::move(completion)](RecoveryInstallerSource::Prepared prepared) {
            if (const auto* failure = std::get_if<RecoveryInstallerSource::Failure>(&prepared)) {
                completion({false, failure->message});
                return;
            }
            // The path is copied into the block, because prepared is gone by the time the queue
            // runs it.
            collaborators_.mainQueue.async([this, completion, package = std::get<std::filesystem::path>(prepared)] {
                const bool opened = collaborators_.openPackage(package);
                completion(opened ? RecoveryResult{true, kInstallerOpened} : RecoveryResult{false, kInstallerRefused});
            });
        });
}

void RecoveryRunner::cancelReinstall() {
    collaborators_.installerSource.cancel();
}

// User and script are checked on the calling thread, so a failed precondition calls the completion
// before this returns and no prompt appears.
void RecoveryRunner::deleteProduct(bool removeSettings, Completion completion) {
    const auto user = collaborators_.currentUser();
    const auto script = collaborators_.removalScript.trustedProgram();
    if (!user || !script) {
        completion({false, kRemovalPreconditions});
        return;
    }
    // Positional parameters 1 to 4 of the script, each one argument whatever it contains.
    std::vector<std::string> arguments = {std::to_string(user->uid), user->name, user->home,
                                          removalMode(removeSettings)};
    collaborators_.workQueue.async([this, removeSettings, script = *script, arguments = std::move(arguments),
                                    completion]() {
        completion(removalResult(collaborators_.privileged.run({script, arguments, kRemovalPrompt}), removeSettings));
    });
}

RecoveryResult RecoveryRunner::removalResult(const platform::AdministratorPrompt::Outcome& outcome,
                                             bool removeSettings) {
    using Status = platform::AdministratorPrompt::Outcome::Status;
    // The exit status is read only for a completed run; the other two outcomes return first.
    switch (outcome.status) {
        case Status::cancelled:
            return {false, kRemovalCancelled};
        case Status::notStarted:
            return {false, kRemovalUnknown};
        case Status::completed:
            break;
    }
    if (outcome.exitStatus == 0) return {true, removeSettings ? kRemovedWithSettings : kRemovedKeptSettings};
    // A failed script's own error text becomes the message: "disk busy" with a trailing line feed
    // is shown as "disk busy", while blank output falls back to kRemovalUnknown.
    const auto message = shared::asciiTrimmed(outcome.standardError);
    return {false, message.empty() ? kRemovalUnknown : message};
}

}  // namespace quillmar::recovery
