#include "recovery/RecoveryWindowModel.h"

namespace quillmar::recovery {
namespace {

struct ResultTitles {
    RecoveryAction action;
    const char* success;
    const char* failure;
};

constexpr std::array<ResultTitles, 3> kResultTitles = {{
    {RecoveryAction::restore, "복구 완료", "복구 실패"},
    {RecoveryAction::reinstall, "재설치 준비 완료", "재설치 준비 실패"},
    {RecoveryAction::remove, "삭제 완료", "삭제 중단"},
}};

}  // namespace

const std::array<RecoveryWindowModel::ActionText, 3>& RecoveryWindowModel::actions() {
    static const std::array<ActionText, 3> texts = {{
        {RecoveryAction::restore, "복구", "서비스 응답을 확인하고 필요하면 재시작합니다. 사용자 설정은 유지됩니다."},
        {RecoveryAction::reinstall, "검증 재설치",
         "공식 최신 패키지를 내려받아 서명·공증·버전을 검증한 뒤 macOS Installer를 엽니다."},
        {RecoveryAction::remove, "삭제", "Quillmar 앱, daemon, 보조 도구를 제거합니다."},
    }};
    return texts;
}

const char* RecoveryWindowModel::resultTitle(RecoveryAction action, bool ok) {
    for (const auto& titles : kResultTitles)
        if (titles.action == action) return ok ? titles.success : titles.failure;
    return "";
}

bool RecoveryWindowModel::resultIsCritical(const std::string& title) {
    return title.find("실패") != std::string::npos || title.find("중단") != std::string::npos;
}

}  // namespace quillmar::recovery
