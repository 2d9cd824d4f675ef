/*
 * Turns an `smc` command line into one read or one write of a four-character key, and gathers the
 * text and the exit status in a ToolOutput. The arguments are checked in full before the
 * SMCKeyClient is made, so bad usage reaches no key. A write passes through hexBytes and writeKey
 * and ends there; a read goes on to formatValue and then lists the raw bytes.
 */
#include "platform/tools/SmcTool.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/smc/SMCKeyClient.h"

namespace quillmar::platform {
namespace {

// "02", "01000000": one to 32 bytes, two hexadecimal digits each.
std::optional<std::vector<std::uint8_t>> hexBytes(const std::string& text) {
    // 64 digits make the 32 bytes; an odd count such as "020" would leave half a byte and is
    // refused.
    if (text.empty() || text.size() % 2 != 0 || text.size() > 64) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // from_chars stops without an error at the first character that is no digit: "1g" gives 1
        // with one character left over, and only the check of `end` refuses it.
        if (error != std::errc() || end != text.data() + i + 2) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// The write's outcome into `output`: nothing printed on success.
void writeKey(SMCKeyClient& client, const std::string& key, const std::vector<std::uint8_t>& bytes,
              ToolOutput& output) {
    const auto result = client.write(key, bytes);
    if (result.keyNotFound()) {
        output.err = "smc: key " + key + " not found\n";
        output.status = 1;
        return;
    }
    if (result.failedStep != SMCKeyClient::Step::none) {
        // Room for the longest text, "0xFFFFFFFF/0xFFFFFFFF": 21 characters and the zero byte.
        char code[32];
        std::snprintf(code, sizeof code, "0x%X/0x%X", static_cast<unsigned>(result.kernelResult),
                      result.firmwareResult);
        output.err = "smc: writing " + key + " failed (" + code + ")\n";
        output.status = 1;
    }
}

}  // namespace

std::string SmcTool::formatValue(double value) {
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%.4f", value);
    // snprintf answers the length the whole text would need, so a value like 1e100, too long for
    // the buffer, comes out as "0".
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return "0";
    // Trim the zeros of the fraction (and a bare point) in place before making the text.
    std::size_t end = static_cast<std::size_t>(length);
    // 31.5 is printed as "31.5000" and cut to "31.5". 1200 is printed as "1200.0000"; the loop
    // stops at the point, so the zeros before it stay.
    if (std::string_view(buffer, end).find('.') != std::string_view::npos) {
        while (end > 0 && buffer[end - 1] == '0') --end;
        if (end > 0 && buffer[end - 1] == '.') --end;
    }
    // A tiny negative such as -0.00001 rounds to "-0.0000" and is cut to "-0".
    if (std::string_view(buffer, end) == "-0") return std::string(1, '0');
    return std::string(buffer, end);
}

ToolOutput SmcTool::run(const std::vector<std::string>& arguments, ToolMachine& machine) {
    ToolOutput output;
    std::string key;
    bool read = false;
    std::optional<std::string> written;
    bool valid = true;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "-k" && i + 1 < arguments.size()) {
            key = arguments[++i];
        } else if (arguments[i] == "-r") {
            read = true;
        } else if (arguments[i] == "-w" && i + 1 < arguments.size()) {
            written = arguments[++i];
        } else {
            valid = false;
        }
    }
    const auto bytes = written ? hexBytes(*written) : std::nullopt;
    // The comparison of `read` with `written` is true when both -r and -w were given or neither
    // was. A -k or -w as the last word has no value after it and has already cleared `valid`.
    if (!valid || read == written.has_value() || key.size() != 4 || (written && !bytes)) {
        output.err = "usage: smc -k KEY -r | smc -k KEY -w HEXBYTES   (KEY has exactly four characters)\n";
        output.status = 2;
        return output;
    }

    SMCKeyClient client(machine.smc());
    if (bytes) {
        writeKey(client, key, *bytes, output);
        return output;
    }
    const auto value = client.read(key);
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
