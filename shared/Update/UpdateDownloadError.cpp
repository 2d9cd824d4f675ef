#include "shared/Update/UpdateDownloadError.h"

namespace quillmar::shared {

std::string_view errorDescription(UpdateDownloadError error) {
    switch (error) {
        case UpdateDownloadError::untrustedResponse:
            return "Quillmar 공식 다운로드 주소의 응답이 아니어서 중단했습니다.";
        case UpdateDownloadError::responseTooLarge:
            return "다운로드 크기가 안전 한도를 초과했습니다.";
        case UpdateDownloadError::downloadFailed:
            return "업데이트 파일을 다운로드하지 못했습니다.";
        case UpdateDownloadError::networkFailed:
            return "업데이트 서버에 연결하지 못했습니다. 네트워크를 확인한 뒤 다시 시도하세요.";
        case UpdateDownloadError::sizeMismatch:
            return "다운로드한 파일 크기가 배포 정보와 다릅니다.";
        case UpdateDownloadError::cancelled:
            return "업데이트 다운로드를 취소했습니다.";
    }
    return "업데이트 파일을 다운로드하지 못했습니다.";
}

std::string_view errorDescription(UpdateDownloadHttpStatus status) {
    if (status.releaseUnavailable())
        return "업데이트 패키지가 아직 배포되지 않았습니다. 현재 버전은 그대로 유지됩니다.";
    return "업데이트 서버를 일시적으로 사용할 수 없습니다. 잠시 후 다시 시도하세요.";
}

std::string_view caseName(UpdateDownloadError error) {
    switch (error) {
        case UpdateDownloadError::untrustedResponse:
            return "untrustedResponse";
        case UpdateDownloadError::responseTooLarge:
            return "responseTooLarge";
        case UpdateDownloadError::downloadFailed:
            return "downloadFailed";
        case UpdateDownloadError::networkFailed:
            return "networkFailed";
        case UpdateDownloadError::sizeMismatch:
            return "sizeMismatch";
        case UpdateDownloadError::cancelled:
            return "cancelled";
    }
    return "downloadFailed";
}

}  // namespace quillmar::shared
