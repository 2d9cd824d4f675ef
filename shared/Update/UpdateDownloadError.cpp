/*
 * Maps each download error to a log name and a user message through one constant table, and picks
 * between two messages for an HTTP error status. The returned views point at string literals, so
 * they stay valid for the whole run.
 */
#include "shared/Update/UpdateDownloadError.h"

#include <cstddef>
#include <iterator>

namespace quillmar::shared {
namespace {

struct ErrorTexts {
    UpdateDownloadError error;
    std::string_view caseName;
    std::string_view description;
};

constexpr ErrorTexts kTexts[] = {
    {UpdateDownloadError::untrustedResponse, "untrustedResponse",
     "Quillmar 공식 다운로드 주소의 응답이 아니어서 중단했습니다."},
    {UpdateDownloadError::responseTooLarge, "responseTooLarge", "다운로드 크기가 안전 한도를 초과했습니다."},
    {UpdateDownloadError::downloadFailed, "downloadFailed", "업데이트 파일을 다운로드하지 못했습니다."},
    {UpdateDownloadError::networkFailed, "networkFailed",
     "업데이트 서버에 연결하지 못했습니다. 네트워크를 확인한 뒤 다시 시도하세요."},
    {UpdateDownloadError::sizeMismatch, "sizeMismatch", "다운로드한 파일 크기가 배포 정보와 다릅니다."},
    {UpdateDownloadError::cancelled, "cancelled", "업데이트 다운로드를 취소했습니다."},
};
// cancelled has the value 5, so 6 rows are needed. The count works as long as cancelled stays the
// last case.
static_assert(std::size(kTexts) == static_cast<std::size_t>(UpdateDownloadError::cancelled) + 1,
              "every case has its texts");

// A value that is none of the cases reads as a failed download.
const ErrorTexts& textsOf(UpdateDownloadError error) {
    for (const auto& texts : kTexts) {
        if (texts.error == error) return texts;
    }
    // The recursion ends after one step, because the table has a downloadFailed row.
    return textsOf(UpdateDownloadError::downloadFailed);
}

}  // namespace

std::string_view errorDescription(UpdateDownloadError error) {
    return textsOf(error).description;
}

std::string_view errorDescription(UpdateDownloadHttpStatus status) {
    // 404 and 410 get the first text; a 503, for example, gets the second.
    if (status.releaseUnavailable())
        return "업데이트 패키지가 아직 배포되지 않았습니다. 현재 버전은 그대로 유지됩니다.";
    return "업데이트 서버를 일시적으로 사용할 수 없습니다. 잠시 후 다시 시도하세요.";
}

std::string_view caseName(UpdateDownloadError error) {
    return textsOf(error).caseName;
}

}  // namespace quillmar::shared
