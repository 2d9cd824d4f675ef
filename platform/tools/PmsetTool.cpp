/*
 * Answers pmset commands by sending small JSON requests to a ToolMachine and formatting the
 * replies as text. PmsetTool::run matches the whole argument list, ask does the exchange and
 * writes the error text if it fails, and batteryReport builds the battery lines. The small readers
 * replace a missing or wrongly typed field with a fallback, so an incomplete description still
 * gives a report.
 */
#include "platform/tools/PmsetTool.h"

#include <cstdio>

namespace quillmar::platform {
namespace {

// Returns a reply only when its status is "ok"; a missing status counts as a refusal. On failure
// the reason is added to output.err and the caller just returns.
std::optional<nlohmann::json> ask(const nlohmann::json& request, ToolOutput& output, ToolMachine& machine) {
    std::string error;
    auto reply = machine.request(request, error);
    if (!reply) {
        output.err += "pmset: cannot reach the power management service: " + error + "\n";
        return std::nullopt;
    }
    if (reply->value("status", "") != "ok") {
        output.err += "pmset: " + reply->value("message", "request refused") + "\n";
        return std::nullopt;
    }
    return reply;
}

int integer(const nlohmann::json& description, const char* key, int fallback) {
    auto it = description.find(key);
    return it != description.end() && it->is_number() ? it->get<int>() : fallback;
}

bool flag(const nlohmann::json& description, const char* key) {
    auto it = description.find(key);
    return it != description.end() && it->is_boolean() && it->get<bool>();
}

std::string text(const nlohmann::json& description, const char* key, const std::string& fallback) {
    auto it = description.find(key);
    return it != description.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A negative number of minutes means there is no estimate; 125 becomes "2:05 remaining".
std::string remaining(int minutes) {
    if (minutes < 0) return "(no estimate)";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d:%02d remaining", minutes / 60, minutes % 60);
    return buffer;
}

}  // namespace

std::string PmsetTool::batteryReport(const nlohmann::json& sources) {
    const nlohmann::json* battery = nullptr;
    // Only the first source is reported. Without one, the report is the "Now drawing from" line
    // alone, naming AC power.
    if (sources.is_array() && !sources.empty() && sources.front().is_object()) battery = &sources.front();
    const std::string drawingFrom = battery ? text(*battery, "Power Source State", "AC Power") : "AC Power";
    std::string report = "Now drawing from '" + drawingFrom + "'\n";
    if (!battery) return report;

    const int current = integer(*battery, "Current Capacity", 0);
    const int maximum = integer(*battery, "Max Capacity", 100);
    // Adding half the maximum rounds to the nearest percent: 2 of 3 gives (200 + 1) / 3 = 67. A
    // maximum of zero or less would break the division, so the current value is then used as it
    // is.
    const int percent = maximum > 0 ? (current * 100 + maximum / 2) / maximum : current;
    std::string state;
    int minutes = 0;
    // The order matters: a full battery reads as charged even if it is also flagged as charging.
    // The states without an estimate keep 0 minutes and print "0:00 remaining".
    if (flag(*battery, "Is Charged")) {
        state = "charged";
    } else if (flag(*battery, "Is Charging")) {
        state = "charging";
        minutes = integer(*battery, "Time to Full Charge", -1);
    } else if (drawingFrom == "AC Power") {
        state = "AC attached; not charging";
    } else {
        state = "discharging";
        minutes = integer(*battery, "Time to Empty", -1);
    }
    report += " -" + text(*battery, "Name", "InternalBattery-0") +
              " (id=" + std::to_string(integer(*battery, "Power Source ID", 0)) + ")\t" + std::to_string(percent) +
              "%; " + state + "; " + remaining(minutes) + " present: true\n";
    return report;
}

ToolOutput PmsetTool::run(const std::vector<std::string>& arguments, ToolMachine& machine) {
    ToolOutput output;
    // Starts as failure, so each early return below reports 1 unless its branch has set 0.
    output.status = 1;
    if (arguments == std::vector<std::string>{"-g", "batt"}) {
        auto reply = ask({{"cmd", "power_sources"}}, output, machine);
        if (!reply) return output;
        output.out = batteryReport(reply->value("sources", nlohmann::json::array()));
        output.status = 0;
        return output;
    }
    if (arguments == std::vector<std::string>{"-g"}) {
        auto reply = ask({{"cmd", "power_settings"}}, output, machine);
        if (!reply) return output;
        output.out = "System-wide power settings:\n SleepDisabled\t\t";
        // Only this digit comes from the machine; the settings under "Currently in use" are fixed
        // text.
        output.out += reply->value("sleep_disabled", false) ? '1' : '0';
        output.out +=
            "\n"
            "Currently in use:\n"
            " sleep                1\n"
            " displaysleep         10\n"
            " disksleep            10\n";
        output.status = 0;
        return output;
    }
    if (arguments.size() == 2 && arguments[0] == "disablesleep" && (arguments[1] == "0" || arguments[1] == "1")) {
        if (ask({{"cmd", "set_sleep_disabled"}, {"disabled", arguments[1] == "1"}}, output, machine)) output.status = 0;
        return output;
    }
    if (arguments == std::vector<std::string>{"displaysleepnow"}) {
        std::string error;
        if (machine.sleepDisplays(error)) {
            output.status = 0;
        } else {
            output.err = "pmset: displaysleepnow: " + error + "\n";
        }
        return output;
    }
    output.err = "usage: pmset -g [batt] | pmset disablesleep 0|1 | pmset displaysleepnow\n";
    return output;
}

}  // namespace quillmar::platform
