/*
 * Looks up the recovery window's fixed texts by action and builds the result dialog's title and
 * message. Progress and next-step texts share one table and result titles have another; an action
 * without a row gives an empty string, not a null pointer. The overloads that take a
 * RecoveryResult settle the held-back case first and leave the rest to the plain versions.
 * resultIsCritical judges a finished title by its wording, so the title table and that check must
 * change together.
 */
#include "recovery/RecoveryWindowModel.h"

namespace quillmar::recovery {
namespace {

struct ResultTitles {
    RecoveryAction action;
    const char* success;
    const char* failure;
    const char* heldBack;  // nothing done, nothing wrong; the failure's title where there is none
};

struct ActionGuidance {
    RecoveryAction action;
    const char* progress;
    const char* nextStep;
};

// The progress says what is being done while the window waits; the next step after a failure
// points at what is left to try, so the user is never left at a dead end.
constexpr std::array<ActionGuidance, 3> kGuidance = {{
    {RecoveryAction::restore, "복구하는 중입니다. 서비스 응답을 확인하고 필요하면 재시작합니다.",
     "잠시 후 다시 시도하세요. 계속 실패하면 '검증 재설치'로 Quillmar을 다시 설치하세요."},
    {RecoveryAction::reinstall, "최신 패키지를 내려받아 검증하는 중입니다. 끝나면 macOS Installer가 열립니다.",
     "인터넷 연결을 확인한 뒤 다시 시도하세요. 설치된 Quillmar은 바뀌지 않았습니다."},
    {RecoveryAction::remove, "Quillmar을 제거하는 중입니다. 끝날 때까지 창을 닫을 수 없습니다.",
     "관리자 권한 요청을 취소했다면 다시 시도해 승인하세요. 계속 실패하면 '복구'를 먼저 실행한 뒤 다시 "
     "삭제하세요."},
}};

// Matches on the action rather than the position, so rows may stand in any order.
const ActionGuidance* guidanceFor(RecoveryAction action) {
    for (const auto& guidance : kGuidance)
        if (guidance.action == action) return &guidance;
    return nullptr;
}

// A null last title makes resultTitle fall back to the failure title: a held-back removal reads
// "삭제 중단", a held-back restore "복구 보류".
constexpr std::array<ResultTitles, 3> kResultTitles = {{
    {RecoveryAction::restore, "복구 완료", "복구 실패", "복구 보류"},
    {RecoveryAction::reinstall, "재설치 준비 완료", "재설치 준비 실패", nullptr},
    {RecoveryAction::remove, "삭제 완료", "삭제 중단", nullptr},
}};

}  // namespace

const std::array<RecoveryWindowModel::ActionText, 3>& RecoveryWindowModel::actions() {
    static const std::array<ActionText, 3> texts = {{
        {RecoveryAction::restore, "복구", "서비스 응답을 확인하고 필요하면 재시작합니다. 사용자 설정은 유지됩니다."},
        {RecoveryAction::reinstall, "검증 재설치",
         "공식 최신 패키지를 내려받아 서명·공증·버전을 검증한 뒤 macOS Installer를 엽니다."},
        {RecoveryAction::remove, "삭제", "Quillmar 앱, daemon, 보조 도구를 제거합니다."},
    }};
    // The array is static, so the returned reference stays good after the call.
    return texts;
}

const char* RecoveryWindowModel::progressText(RecoveryAction action) {
    const auto* guidance = guidanceFor(action);
    return guidance ? guidance->progress : "";
}

const char* RecoveryWindowModel::nextStep(RecoveryAction action) {
    const auto* guidance = guidanceFor(action);
    return guidance ? guidance->nextStep : "";
}

std::string RecoveryWindowModel::resultMessage(RecoveryAction action, bool ok, const std::string& message) {
    if (ok) return message;
    const std::string step = nextStep(action);
    // An empty message gives the next step alone, without blank lines above it.
    return message.empty() ? step : message + "\n\n" + step;
}

std::string RecoveryWindowModel::resultMessage(RecoveryAction action, const RecoveryResult& result) {
    // Success wins when both flags are set: the result is then treated as an ordinary success.
    if (result.heldBack && !result.ok) return result.message;
    return resultMessage(action, result.ok, result.message);
}

const char* RecoveryWindowModel::resultTitle(RecoveryAction action, bool ok) {
    for (const auto& titles : kResultTitles)
        if (titles.action == action) return ok ? titles.success : titles.failure;
    return "";
}

const char* RecoveryWindowModel::resultTitle(RecoveryAction action, const RecoveryResult& result) {
    if (result.heldBack && !result.ok)
        for (const auto& titles : kResultTitles)
            if (titles.action == action && titles.heldBack) return titles.heldBack;
    return resultTitle(action, result.ok);
}

// "복구 실패" and "삭제 중단" match, while "복구 보류" holds neither word and so shows as information. A new
// failure title needs one of the two words to be critical.
bool RecoveryWindowModel::resultIsCritical(const std::string& title) {
    return title.find("실패") != std::string::npos || title.find("중단") != std::string::npos;
}

}  // namespace quillmar::recovery
