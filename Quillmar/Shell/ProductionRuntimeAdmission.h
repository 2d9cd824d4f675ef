#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::shell {

// Whether the production app may take the hardware, from the daemon's runtime-ownership
// snapshot ("get_runtime_ownership"): only while the daemon names the production channel and
// says that no hand-over is fenced.
class ProductionRuntimeAdmission {
public:
    ProductionRuntimeAdmission() = delete;

    enum class Conflict { none, generic, debugRunning };

    struct Decision {
        bool admitted = false;
        // The daemon did not answer: the service alert instead of a conflict notification.
        bool serviceUnavailable = false;
        Conflict conflict = Conflict::none;
        std::optional<std::string> logLine;

        bool operator==(const Decision&) const = default;
    };

    static Decision decide(const std::optional<nlohmann::json>& reply);

    // The texts of the two conflicts; fixed, whatever the interface language.
    static constexpr const char* kGenericMessage = "안전 실행 상태를 확인하지 못했습니다.";
    static constexpr const char* kGenericDetail =
        "데몬의 실행권과 안전 복귀 상태가 확인될 때까지 정식 Quillmar을 시작하지 않습니다.";
    static constexpr const char* kDebugMessage = "Quillmar Debug가 실행 중입니다.";
    static constexpr const char* kDebugDetail =
        "Debug를 종료한 뒤 정식 Quillmar을 실행해 주십시오. 두 앱은 동시에 하드웨어를 제어하지 않습니다.";
};

}  // namespace quillmar::shell
