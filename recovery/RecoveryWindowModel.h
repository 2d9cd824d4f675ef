#pragma once

#include <array>
#include <optional>
#include <string>

#include "recovery/RecoveryResult.h"

namespace quillmar::recovery {

enum class RecoveryAction { restore, reinstall, remove };

// Everything the recovery window shows and allows, without Qt: its fixed Korean texts, the
// busy state that keeps actions from overlapping, and the result dialogs' titles and styles.
class RecoveryWindowModel {
public:
    struct ActionText {
        RecoveryAction action;
        const char* title;
        const char* subtitle;
    };

    static constexpr const char* kTitle = "Quillmar Recovery";
    static constexpr const char* kBusyTitle = "Quillmar Recovery · 처리 중";
    static constexpr const char* kHeading = "Quillmar Recovery";
    static constexpr const char* kSubtitle =
        "Quillmar이 열리지 않거나 업데이트 복구가 필요할 때 안전하게 복구·재설치하거나 삭제합니다.";
    static constexpr const char* kQuitItem = "Quillmar Recovery 종료";
    static constexpr const char* kConfirmMessage = "Quillmar을 삭제합니다.";
    static constexpr const char* kConfirmInformative =
        "Quillmar을 종료하고 안전복귀를 확인한 뒤 제거합니다. 설정값 유지는 재설치에 사용할 설정을 남깁니다. 설정값 "
        "삭제는 이 사용자와 공용 Quillmar 설정을 삭제합니다. 다른 사용자의 설정과 로그인 키체인은 삭제하지 않습니다.";
    static constexpr std::array<const char*, 3> kConfirmButtons = {"설정값 유지", "설정값 삭제", "취소"};
    static constexpr const char* kResultButton = "확인";

    // The three buttons, top to bottom.
    static const std::array<ActionText, 3>& actions();
    // What the window says, in place of its subtitle, while an action runs.
    static const char* progressText(RecoveryAction action);
    // What the user can do next after an action failed, added to its result dialog.
    static const char* nextStep(RecoveryAction action);
    // The result dialog's message: the runner's, and after a failure the next step.
    static std::string resultMessage(RecoveryAction action, bool ok, const std::string& message);
    // The same for a runner's result; one held back already says what to do next.
    static std::string resultMessage(RecoveryAction action, const RecoveryResult& result);
    // The result dialog's title for an action's outcome.
    static const char* resultTitle(RecoveryAction action, bool ok);
    // The same for a runner's result: one held back has a title of its own.
    static const char* resultTitle(RecoveryAction action, const RecoveryResult& result);
    // Failures and stopped removals are shown as critical, everything else as information.
    static bool resultIsCritical(const std::string& title);

    bool busy() const { return running_.has_value(); }
    std::optional<RecoveryAction> running() const { return running_; }
    void start(RecoveryAction action) { running_ = action; }
    void finish() { running_.reset(); }

    std::string windowTitle() const { return busy() ? kBusyTitle : kTitle; }
    bool controlsEnabled() const { return !busy(); }
    // Quitting is refused while the daemon is being restarted or the product removed, so
    // neither is cut off half-way. A reinstall only downloads and verifies until it hands
    // over: quitting then cancels it, so a stalled download never holds the app.
    bool quitAllowed() const { return !busy() || running_ == RecoveryAction::reinstall; }
    bool quitCancelsReinstall() const { return running_ == RecoveryAction::reinstall; }

private:
    std::optional<RecoveryAction> running_;
};

}  // namespace quillmar::recovery
