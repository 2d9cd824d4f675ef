#include "platform/tools/SmcTool.h"

#include <cstdio>

#include "platform/smc/SMCKeyClient.h"

namespace quillmar::platform {

std::string SmcTool::formatValue(double value) {
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%.4f", value);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return "0";
    // Trim the zeros of the fraction (and a bare point) in place before making the text.
    std::size_t end = static_cast<std::size_t>(length);
    if (std::string_view(buffer, end).find('.') != std::string_view::npos) {
        while (end > 0 && buffer[end - 1] == '0') --end;
        if (end > 0 && buffer[end - 1] == '.') --end;
    }
    if (std::string_view(buffer, end) == "-0") return std::string(1, '0');
    return std::string(buffer, end);
}

ToolOutput SmcTool::run(const std::vector<std::string>& arguments, ToolMachine& machine) {
    ToolOutput output;
    std::string key;
    bool read = false;
    bool valid = true;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "-k" && i + 1 < arguments.size()) {
            key = arguments[++i];
        } else if (arguments[i] == "-r") {
            read = true;
        } else {
            valid = false;
        }
    }
    if (!valid || !read || key.size() != 4) {
        output.err = "usage: smc -k KEY -r   (KEY has exactly four characters)\n";
        output.status = 2;
        return output;
    }

    const auto value = SMCKeyClient(machine.smc()).read(key);
    if (value.keyNotFound()) {
        output.err = "smc: key " + key + " not found\n";
        output.status = 1;
        return output;
    }
    if (!value.ok()) {
        char code[32];
        std::snprintf(code, sizeof code, "0x%X/0x%X", static_cast<unsigned>(value.kernelResult), value.firmwareResult);
        output.err = "smc: reading " + key + " failed (" + code + ")\n";
        output.status = 1;
        return output;
    }

    std::string& line = output.out;
    line = "  " + key + "  [" + value.dataType + "]  ";
    if (auto number = value.number()) line += formatValue(*number) + " ";
    line += "(bytes";
    for (std::uint32_t i = 0; i < value.dataSize; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " %02x", value.bytes[i]);
        line += hex;
    }
    line += ")\n";
    return output;
}

}  // namespace quillmar::platform
