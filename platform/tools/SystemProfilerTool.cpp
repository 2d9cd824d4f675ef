/*
 * Asks the simulator for its machine description and prints the hardware part as JSON or as text.
 * run() checks all the words before it sends the request, so bad usage needs no simulator. The
 * same reply goes to hardwareOverview or hardwareText, which share memoryText and so show the same
 * memory size.
 */
#include "platform/tools/SystemProfilerTool.h"

#include <ostream>

#include "platform/simlink/HwsimClient.h"

namespace quillmar::platform {
namespace {

std::string memoryText(const nlohmann::json& machine) {
    auto it = machine.find("physical_memory_bytes");
    if (it == machine.end() || !it->is_number_unsigned()) return "unknown";
    // Shifting by 30 divides by 1024³ and drops the remainder: 17179869184 bytes give "16 GB". A
    // missing, negative, fractional or textual size has already given "unknown".
    return std::to_string(it->get<std::uint64_t>() >> 30) + " GB";
}

}  // namespace

// A field that is absent becomes empty text, but one that is present with a type other than text
// makes value() throw.
nlohmann::json SystemProfilerTool::hardwareOverview(const nlohmann::json& machine) {
    nlohmann::json overview = {
        {"_name", "hardware_overview"},
        {"chip_type", machine.value("chip_name", "")},
        {"machine_model", machine.value("model_identifier", "")},
        {"machine_name", machine.value("machine_name", "")},
        {"physical_memory", memoryText(machine)},
    };
    // json::array states the list outright, because nlohmann's braces alone can be read as an
    // object or a plain copy.
    return {{"SPHardwareDataType", nlohmann::json::array({overview})}};
}

std::string SystemProfilerTool::hardwareText(const nlohmann::json& machine) {
    return "Hardware:\n\n"
           "    Hardware Overview:\n\n"
           "      Model Name: " +
           machine.value("machine_name", "") +
           "\n"
           "      Model Identifier: " +
           machine.value("model_identifier", "") +
           "\n"
           "      Chip: " +
           machine.value("chip_name", "") +
           "\n"
           "      Memory: " +
           memoryText(machine) + "\n\n";
}

int SystemProfilerTool::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                            const ToolContext& context) {
    bool json = false;
    bool hardware = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "SPHardwareDataType") {
            hardware = true;
        } else if (word == "-json") {
            json = true;
        } else if (word == "-detailLevel" && i + 1 < arguments.size()) {
            // Steps over the level so that it is not taken for an argument of its own. As the last
            // word, -detailLevel has no level and is reported as unsupported.
            ++i;  // every level shows the same overview here
        } else {
            err << "system_profiler: unsupported argument " << word << "\n";
            return 1;
        }
    }
    if (!hardware) {
        err << "usage: system_profiler SPHardwareDataType [-json] [-detailLevel LEVEL]\n";
        return 1;
    }
    std::string error;
    auto reply = hwsimRequest({{"cmd", "machine"}}, context.hwsimSocket, context.timeout, &error);
    // Two failures meet here: with no reply the reason is in `error`, and with a reply whose
    // status is not "ok" it is in the reply's own message.
    if (!reply || reply->value("status", "") != "ok") {
        err << "system_profiler: cannot read the hardware description: "
            << (reply ? reply->value("message", "refused") : error) << "\n";
        return 1;
    }
    if (json) {
        // The `replace` handler puts a substitute character in place of invalid UTF-8, where
        // dump() would otherwise throw; valid characters beyond ASCII are written unescaped.
        out << hardwareOverview(*reply).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    } else {
        out << hardwareText(*reply);
    }
    return 0;
}

}  // namespace quillmar::platform
