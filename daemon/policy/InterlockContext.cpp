/*
 * Converts the snapshot the interlock rules work on to JSON and back. Writing uses an ordered
 * object, so keys appear in the order they are set; reading goes through Reader, which checks the
 * JSON type of each key before copying it. Both directions spell out the key names separately, so
 * a field added or renamed in one must be changed in the other for records to read back.
 */
#include "daemon/policy/InterlockContext.h"

namespace quillmar::policy {

nlohmann::ordered_json InterlockContext::toJson() const {
    nlohmann::ordered_json out;
    out["timestamp"] = timestamp;
    out["cpuTemp"] = cpuTemp;
    // Leaving the key out lets a reader tell an unknown temperature from a real 0.
    if (batteryTemp) out["batteryTemp"] = *batteryTemp;
    out["fanRPM"] = fanRPM;
    out["fanTargetRPM"] = fanTargetRPM;
    out["chargeState"] = chargeState;
    out["isClamshellClosed"] = isClamshellClosed;
    out["isOnBattery"] = isOnBattery;
    out["batteryPercent"] = batteryPercent;
    out["batteryAmperage"] = batteryAmperage;
    out["externalPowerConnected"] = externalPowerConnected;
    out["sleepAssertionOrphaned"] = sleepAssertionOrphaned;
    out["xpcRequestsPerSecond"] = xpcRequestsPerSecond;
    out["daemonMemoryMB"] = daemonMemoryMB;
    out["cpuLoadPercent"] = cpuLoadPercent;
    out["sensorFallbackActive"] = sensorFallbackActive;
    return out;
}

namespace {

// Borrows the JSON object and the error string, so it must not outlive either. Its methods return
// false on a mismatch, after setting the message, which lets fromJson chain them.
class Reader {
public:
    Reader(const nlohmann::json& object, std::string* error) : object_(object), error_(error) {}

    bool number(const char* key, double& out) {
        // Whole numbers pass as well, so 70 is accepted and becomes 70.0, whereas integer refuses
        // 70.0.
        return required(key, out, &nlohmann::json::is_number, "missing or not a number");
    }
    bool integer(const char* key, std::int64_t& out) {
        return required(key, out, &nlohmann::json::is_number_integer, "missing or not an integer");
    }
    bool boolean(const char* key, bool& out) {
        return required(key, out, &nlohmann::json::is_boolean, "missing or not a bool");
    }
    bool text(const char* key, std::string& out) {
        return required(key, out, &nlohmann::json::is_string, "missing or not text");
    }
    bool optionalNumber(const char* key, std::optional<double>& out) {
        auto it = object_.find(key);
        // A null counts as missing, and both succeed with the output left untouched.
        if (it == object_.end() || it->is_null()) return true;
        if (!it->is_number()) return fail(key, "not a number");
        out = it->get<double>();
        return true;
    }

private:
    using KindTest = bool (nlohmann::json::*)() const noexcept;

    template <class T>
    bool required(const char* key, T& out, KindTest isKind, const char* why) {
        auto it = object_.find(key);
        // The kind is tested before get, which throws on a mismatched type; bad input ends in a
        // message, not an exception.
        if (it == object_.end() || !((*it).*isKind)()) return fail(key, why);
        out = it->get<T>();
        return true;
    }
    bool fail(const char* key, const char* why) {
        // Gives text such as "context.fanRPM: missing or not an integer".
        if (error_) *error_ = std::string("context.") + key + ": " + why;
        return false;
    }
    const nlohmann::json& object_;
    std::string* error_;
};

}  // namespace

std::optional<InterlockContext> InterlockContext::fromJson(const nlohmann::json& value, std::string* error) {
    if (!value.is_object()) {
        if (error) *error = "context: not an object";
        return std::nullopt;
    }
    InterlockContext c;
    Reader r(value, error);
    // The chain stops at the first failure, so the error names the first bad key in this order and
    // later ones go unchecked.
    bool ok = r.number("timestamp", c.timestamp) && r.number("cpuTemp", c.cpuTemp) &&
              r.optionalNumber("batteryTemp", c.batteryTemp) && r.integer("fanRPM", c.fanRPM) &&
              r.integer("fanTargetRPM", c.fanTargetRPM) && r.text("chargeState", c.chargeState) &&
              r.boolean("isClamshellClosed", c.isClamshellClosed) && r.boolean("isOnBattery", c.isOnBattery) &&
              r.integer("batteryPercent", c.batteryPercent) && r.number("batteryAmperage", c.batteryAmperage) &&
              r.boolean("externalPowerConnected", c.externalPowerConnected) &&
              r.boolean("sleepAssertionOrphaned", c.sleepAssertionOrphaned) &&
              r.number("xpcRequestsPerSecond", c.xpcRequestsPerSecond) &&
              r.number("daemonMemoryMB", c.daemonMemoryMB) && r.number("cpuLoadPercent", c.cpuLoadPercent) &&
              r.boolean("sensorFallbackActive", c.sensorFallbackActive);
    if (!ok) return std::nullopt;
    return c;
}

}  // namespace quillmar::policy
