/*
 * Condenses the charge limiter's JSON apply record into a result and a reason code, then turns
 * that pair into log fields and a sentence for the decision log. The checks run in a fixed order
 * and the first match wins, so a record that fits several is named by the earliest. A record that
 * matches none counts as a failed hardware write.
 */
#include "daemon/policy/ChargeApplyOutcome.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;

// A missing key or a non-string value reads as empty, so a malformed field matches no case instead
// of throwing.
std::string text(const json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

ChargeApplyOutcome ChargeApplyOutcome::of(const json& applyRecord) {
    // A null or array record becomes an empty object, falls through every check and ends as
    // "failed" with "hardware_refused".
    const json record = applyRecord.is_object() ? applyRecord : json::object();
    const std::string status = text(record, "status");
    const std::string operation = text(record, "operation");
    const std::string errorCode = text(record, "error_code");
    // The safety states answer for the call with a record of their own, whatever its status.
    if (status == "yield" || operation == "apple_obc_yield") return {"blocked", "system_charging"};
    if (operation == "thermal_lockout") return {"blocked", "battery_hot"};
    if (operation == "deep_discharge_recovery") return {"blocked", "battery_low"};
    if (errorCode == "ERR_HARDWARE_UNSUPPORTED") return {"blocked", "unsupported"};
    if (status == "success") return {"applied", ""};
    // Charging is under control and only the charge light did not follow: the limit holds.
    if (status == "partial" && record.value("charge_indicator_controlled", false) == true) return {"applied", ""};
    // The key's presence is enough here, whatever value it holds, while the error code matches by
    // prefix.
    if (record.contains("helper_recovery") || errorCode.starts_with("ERR_BATTERY_HELPER")) {
        return {"failed", "helper_stopped"};
    }
    if (operation == "battery_cli_unavailable" || operation == "battery_cli_adapter_off") {
        return {"failed", "helper_missing"};
    }
    return {"failed", "hardware_refused"};
}

void ChargeApplyOutcome::describeIn(json& snapshot, const json& applyRecord) const {
    snapshot["apply_result"] = result;
    if (!reason.empty()) snapshot["apply_reason"] = reason;
    // The result and reason are already in the snapshot by now, so a record that is no object
    // still leaves the outcome logged.
    if (!applyRecord.is_object()) return;
    if (auto status = text(applyRecord, "status"); !status.empty()) snapshot["apply_status"] = status;
    if (auto operation = text(applyRecord, "operation"); !operation.empty()) snapshot["apply_operation"] = operation;
    if (auto code = text(applyRecord, "error_code"); !code.empty()) snapshot["apply_error_code"] = code;
}

std::string ChargeApplyOutcome::summary(const std::string& decisionSummary) const {
    if (applied()) return decisionSummary;
    if (reason == "helper_stopped") {
        return "배터리 유지 helper가 멈춰 배터리 정책을 적용하지 못했습니다. 다음 주기에 다시 시도합니다.";
    }
    if (reason == "helper_missing") return "배터리 helper를 사용할 수 없어 배터리 정책을 적용하지 못했습니다.";
    if (reason == "battery_hot") return "배터리 고온 인터록이 배터리 정책 적용을 막았습니다.";
    if (reason == "battery_low") return "심해 방전 방지 상태가 배터리 정책 적용을 막았습니다.";
    if (reason == "system_charging") return "시스템 최적화 충전이 충전을 제어하고 있어 배터리 정책 적용을 멈췄습니다.";
    if (reason == "unsupported") return "이 Mac은 배터리 충전 제어를 지원하지 않아 배터리 정책을 적용하지 못했습니다.";
    // Also catches any reason without a sentence above, so a new reason code needs its own line or
    // it reads as a hardware refusal.
    return "하드웨어가 충전 설정 쓰기를 받아들이지 않아 배터리 정책을 적용하지 못했습니다.";
}

}  // namespace quillmar::policy
