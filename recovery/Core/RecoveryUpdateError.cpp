/*
 * Gives each of the service's own errors its fixed Korean text, returned as a view of a literal
 * that never expires.
 */
#include "recovery/Core/RecoveryUpdateError.h"

namespace quillmar::recovery {

std::string_view errorDescription(RecoveryUpdateError error) {
    switch (error) {
        case RecoveryUpdateError::invalidManifest:
            return "최신 버전 정보가 Quillmar 배포 규칙과 일치하지 않습니다.";
        case RecoveryUpdateError::downloadFailed:
            return "업데이트 패키지를 다운로드하지 못했습니다.";
        case RecoveryUpdateError::checksumMismatch:
            return "다운로드한 패키지의 SHA256이 배포 정보와 다릅니다.";
        case RecoveryUpdateError::packageRejected:
            return "패키지 서명, 공증, 버전 또는 구성 검증에 실패했습니다.";
    }
    // The switch has no default, so only a value outside the enumerators gets here; it still
    // yields a text.
    return "업데이트 패키지를 다운로드하지 못했습니다.";
}

}  // namespace quillmar::recovery
