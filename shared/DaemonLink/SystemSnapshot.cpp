/*
 * Picks four named sections out of a snapshot reply and reads their members leniently. fromReply
 * lets only accepted replies through to fromObject, which fills one section after another. A
 * section that is no object stays absent as a whole; one that is an object is present even if none
 * of its members could be read.
 */
#include "shared/DaemonLink/SystemSnapshot.h"

#include "shared/DaemonLink/LenientReplyFields.h"
#include "shared/DaemonLink/ReplyFields.h"
#include "shared/DaemonLink/ReplyMembers.h"

namespace quillmar::shared {
namespace {

// A nested object of the snapshot; null when missing or of another kind.
const nlohmann::json* section(const nlohmann::json& snapshot, std::string_view key) {
    const nlohmann::json* value = LenientReplyFields::member(snapshot, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

}  // namespace

std::optional<SystemSnapshot> SystemSnapshot::fromReply(const std::optional<nlohmann::json>& reply) {
    if (!ReplyFields::isOk(reply)) return std::nullopt;
    return fromObject(*reply);
}

SystemSnapshot SystemSnapshot::fromObject(const nlohmann::json& object) {
    SystemSnapshot snapshot;
    if (const auto* cpu = section(object, "cpu")) {
        const LenientMembers f{*cpu};
        // Filled by position, so the order has to follow the fields of Cpu. Two swapped
        // percentages would still compile.
        snapshot.cpu = Cpu{f.number("system_percent"), f.number("user_percent"), f.number("idle_percent"),
                           f.integer("process_count"), f.integer("thread_count")};
    }
    if (const auto* memory = section(object, "memory")) {
        const LenientMembers f{*memory};
        // By position again: the one text comes first, then seven numbers that the compiler cannot
        // tell apart.
        snapshot.memory = Memory{f.text("level"),
                                 f.number("used_bytes"),
                                 f.number("total_bytes"),
                                 f.number("app_memory_bytes"),
                                 f.number("wired_bytes"),
                                 f.number("compressed_bytes"),
                                 f.number("cached_files_bytes"),
                                 f.number("swap_used_bytes")};
    }
    if (const auto* battery = section(object, "battery_activity")) {
        const LenientMembers f{*battery};
        snapshot.batteryActivity = BatteryActivity{f.text("state"), f.text("power_source")};
    }
    if (const auto* ssd = section(object, "ssd")) {
        // Set before the temperature is looked at, so an "ssd" object without one still counts as
        // present.
        snapshot.ssd = Ssd{};
        // Only a missing key leaves the temperature absent. The text "41.5" gives 41.5, and "n/a"
        // gives 0.
        if (const auto* temperature = LenientReplyFields::member(*ssd, "temperature_celsius"))
            snapshot.ssd->temperatureCelsius = LenientReplyFields::doubleValue(temperature, 0);
    }
    return snapshot;
}

}  // namespace quillmar::shared
