/*
 * Turns a key and its bytes into one sudo call of the SMC tool, and builds the sudoers text that
 * allows such calls. Both sides use the table in permittedCommands: sudoersRule prints it and
 * commandFor looks a wanted write up in it. A line added to the table is therefore accepted here
 * at once, but sudo accepts it only after the rule has been written again. A write that is not in
 * the table ends before sudo is started.
 */
#include "platform/tools/BatterySudoWriter.h"

#include <algorithm>
#include <cstdio>

namespace quillmar::platform {
namespace {

constexpr auto kWriteTimeout = std::chrono::seconds(5);

// Two lower-case digits a byte, since commandFor compares text: {75} gives "4b" and {1, 0, 0, 0}
// gives "01000000".
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::vector<std::string> smcWrite(const char* key, const char* hex) {
    return {BatterySudoWriter::kSmcTool, "-k", key, "-w", hex};
}

}  // namespace

BatterySudoWriter::BatterySudoWriter(std::shared_ptr<ProcessRunner> runner) : runner_(std::move(runner)) {}

const std::vector<std::vector<std::string>>& BatterySudoWriter::permittedCommands() {
    static const std::vector<std::vector<std::string>> commands = [] {
        std::vector<std::vector<std::string>> lines{
            {kSmcTool, "-k", "CHIE", "-r"},  // the onboarding's readiness probe
            smcWrite("CHTE", "00000000"),   smcWrite("CHTE", "01000000"), smcWrite("CHIE", "00"),
            smcWrite("CHIE", "08"),         smcWrite("CH0B", "00"),       smcWrite("CH0B", "02"),
            smcWrite("CH0C", "00"),         smcWrite("CH0C", "02"),       smcWrite("CH0I", "00"),
            smcWrite("CH0I", "01"),         smcWrite("CH0J", "00"),       smcWrite("CH0J", "01"),
        };
        // The charge threshold a machine keeps of its own, one line per limit (1-100 %).
        for (int percent = 1; percent <= 100; ++percent) {
            lines.push_back(smcWrite("BCLM", hexOf({static_cast<std::uint8_t>(percent)}).c_str()));
        }
        return lines;
    }();
    return commands;
}

std::optional<std::vector<std::string>> BatterySudoWriter::commandFor(const std::string& key,
                                                                      const std::vector<std::uint8_t>& bytes) {
    // Empty `bytes` leave an empty last argument, which matches no permitted line. The probe's
    // "-r" line can't come out of here, because "-w" is always built in.
    const auto wanted = std::vector<std::string>{kSmcTool, "-k", key, "-w", hexOf(bytes)};
    const auto& permitted = permittedCommands();
    if (std::find(permitted.begin(), permitted.end(), wanted) == permitted.end()) return std::nullopt;
    return wanted;
}

// `user` goes into the text unquoted, in the comment and in the rule itself, so the caller must
// have checked its characters first.
std::string BatterySudoWriter::sudoersRule(const std::string& user) {
    std::string rule = "# Written by the battery tool. " + user +
                       " may read the charging state and switch charging and the\n"
                       "# adapter through the SMC tool, with exactly these command lines, without a password.\n"
                       "Cmnd_Alias QUILLMAR_BATTERY_SMC = ";
    bool first = true;
    for (const auto& command : permittedCommands()) {
        // The alias is one logical line: a comma separates the commands and the backslash carries
        // it over the line break.
        if (!first) rule += ", \\\n    ";
        first = false;
        for (std::size_t i = 0; i < command.size(); ++i) rule += (i > 0 ? " " : "") + command[i];
    }
    rule += "\n" + user + " ALL = (root) NOPASSWD: QUILLMAR_BATTERY_SMC\n";
    return rule;
}

bool BatterySudoWriter::write(const std::string& key, const std::vector<std::uint8_t>& bytes) const {
    auto command = commandFor(key, bytes);
    if (!command || !runner_) return false;
    ProcessRequest request;
    request.executable = kSudo;
    // With "-n" sudo fails instead of asking for a password, which a background loop could not
    // answer.
    request.arguments = {"-n"};
    request.arguments.insert(request.arguments.end(), command->begin(), command->end());
    request.timeout = kWriteTimeout;
    return runner_->run(request).succeeded();
}

}  // namespace quillmar::platform
