#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/ProcessRunner.h"

namespace quillmar::platform {

// The `battery` tool's narrow privileged path, as its install sets it up: run as the console
// user, it may not write the SMC itself, so it asks sudo (without a password, "-n") to run the
// `smc` tool as root with one of a fixed set of command lines: the charging and adapter switches
// set to the values the tool uses, and the readiness probe's read. The sudoers rule that
// `battery visudo` writes lists exactly these lines for one user, and nothing else.
class BatterySudoWriter {
public:
    static constexpr const char* kSudo = "/usr/bin/sudo";
    static constexpr const char* kSmcTool = "/usr/local/quillmar/smc";

    explicit BatterySudoWriter(std::shared_ptr<ProcessRunner> runner);

    // Every command line the rule permits, the program first.
    static const std::vector<std::vector<std::string>>& permittedCommands();
    // The line that writes `bytes` to `key`; absent when the rule does not permit it.
    static std::optional<std::vector<std::string>> commandFor(const std::string& key,
                                                              const std::vector<std::uint8_t>& bytes);
    // The sudoers rule for `user`: one command alias of the permitted lines, no password.
    static std::string sudoersRule(const std::string& user);

    // True when sudo ran the permitted write and it succeeded.
    bool write(const std::string& key, const std::vector<std::uint8_t>& bytes) const;

private:
    std::shared_ptr<ProcessRunner> runner_;
};

}  // namespace quillmar::platform
