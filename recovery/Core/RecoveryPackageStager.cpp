#include "recovery/Core/RecoveryPackageStager.h"

#include <sys/stat.h>

#include <regex>
#include <system_error>

#include "platform/security/CodeSignature.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::recovery {
namespace {

constexpr const char* kTeamIdentifier = "T7KXW3PJ58";
constexpr const char* kDaemonIdentifier = "quillmar-node";
constexpr mode_t kForbiddenActorBits = S_IWGRP | S_IWOTH;

// Only root may change it: owned by the privileged user, writable by nobody else.
bool onlyPrivilegedMayChange(const struct stat& info, uid_t privileged) {
    return info.st_uid == privileged && (info.st_mode & kForbiddenActorBits) == 0;
}

std::string lowercase(std::string_view text) {
    return shared::UnicodeText::asciiLowercased(text);
}

}  // namespace

RecoveryPackageStager::RecoveryPackageStager(Environment environment) : environment_(std::move(environment)) {}

bool RecoveryPackageStager::trustedRecoveryActor() const {
    const std::filesystem::path actor = environment_.root.resolve(kRecoveryActor);
    struct stat info {};
    if (::lstat(actor.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode) || !onlyPrivilegedMayChange(info, environment_.privilegedUser)) return false;
    // Whoever may change the folder may swap the program between this check and its run.
    struct stat folder {};
    if (::lstat(actor.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        !onlyPrivilegedMayChange(folder, environment_.privilegedUser))
        return false;

    const platform::SignatureCheck check = environment_.signedCode.verifyProgram(actor);
    if (!check.valid() || !shared::SignedCode::names(*check.identity, kDaemonIdentifier, kTeamIdentifier)) return false;
    // The signature was checked on what the descriptor held; owner and mode come from it too.
    return check.fileOwner == environment_.privilegedUser && check.fileMode &&
           (*check.fileMode & kForbiddenActorBits) == 0;
}

std::optional<std::string> RecoveryPackageStager::runPrivilegedVerifier(
    const std::vector<std::string>& arguments) const {
    return answerOf(environment_.prompt.run({kRecoveryActor, arguments, kVerifierPrompt}));
}

std::optional<std::string> RecoveryPackageStager::runPrivilegedFallbackStager(const std::filesystem::path& package,
                                                                              std::string_view expectedSHA256) const {
    const std::string script = fallbackScript(package, expectedSHA256, lowercase(shared::Uuid::random().string()));
    return answerOf(environment_.prompt.run({"/bin/sh", {"-c", script}, kFallbackPrompt}));
}

std::optional<std::filesystem::path> RecoveryPackageStager::acceptedStagedPackage(std::string_view answer) const {
    static const std::regex kStagedName(
        "^Quillmar-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.pkg$");
    const std::filesystem::path given(answer);
    if (answer.empty() || !given.is_absolute()) return std::nullopt;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(environment_.root.resolve(kRecoveryFolder), error);
    if (error) return std::nullopt;
    const std::filesystem::path staged = std::filesystem::canonical(given, error);
    if (error || staged.parent_path() != folder) return std::nullopt;
    const std::string name = staged.filename().string();
    if (!std::regex_match(name, kStagedName) || given.filename() != staged.filename()) return std::nullopt;

    struct stat info {};
    if (::lstat(given.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (::lstat(staged.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_uid != environment_.privilegedUser || (info.st_mode & 07777) != 0644) return std::nullopt;
    return staged;
}

std::string RecoveryPackageStager::shellQuoted(std::string_view word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string RecoveryPackageStager::fallbackScript(const std::filesystem::path& package, std::string_view expectedSHA256,
                                                  std::string_view stagingIdentifier) const {
    auto tool = [&](const char* macPath) { return shellQuoted(environment_.tools.resolve(macPath).string()); };
    auto quoted = [&](const std::filesystem::path& path) { return shellQuoted(path.string()); };
    const std::filesystem::path product = environment_.root.resolve(kProductFolder);
    const std::filesystem::path folder = environment_.root.resolve(kRecoveryFolder);
    const std::filesystem::path temporary = folder / (".Quillmar-" + std::string(stagingIdentifier) + ".tmp");
    const std::filesystem::path staged = folder / ("Quillmar-" + std::string(stagingIdentifier) + ".pkg");
    const std::string owner =
        std::to_string(environment_.privilegedUser) + ":" + std::to_string(environment_.privilegedGroup);
    const std::string installAsRoot = tool("/usr/bin/install") + " -o " + std::to_string(environment_.privilegedUser) +
                                      " -g " + std::to_string(environment_.privilegedGroup);

    const std::vector<std::string> lines = {
        "set -e",
        tool("/bin/mkdir") + " -p " + quoted(folder),
        // Ownership and modes are set through the names: neither may be a link someone planted.
        "test ! -L " + quoted(product),
        "test ! -L " + quoted(folder),
        tool("/usr/sbin/chown") + " " + owner + " " + quoted(product),
        tool("/bin/chmod") + " 755 " + quoted(product),
        tool("/usr/sbin/chown") + " " + owner + " " + quoted(folder),
        tool("/bin/chmod") + " 755 " + quoted(folder),
        installAsRoot + " -m 600 " + quoted(package) + " " + quoted(temporary),
        "actual=$(" + tool("/usr/bin/shasum") + " -a 256 " + quoted(temporary) + " | " + tool("/usr/bin/awk") +
            " '{print $1}')",
        "test \"$actual\" = " + shellQuoted(lowercase(expectedSHA256)),
        tool("/bin/chmod") + " 644 " + quoted(temporary),
        // The package's detached signature goes with it, or the staged copy could not be checked.
        installAsRoot + " -m 644 " + quoted(platform::CodeSignature::pathFor(package)) + " " +
            quoted(platform::CodeSignature::pathFor(staged)),
        tool("/bin/mv") + " " + quoted(temporary) + " " + quoted(staged),
        tool("/bin/sync"),
        tool("/usr/bin/printf") + " '%s\\n' " + quoted(staged),
    };
    std::string script;
    for (const auto& line : lines) {
        if (!script.empty()) script += '\n';
        script += line;
    }
    return script;
}

std::optional<std::string> RecoveryPackageStager::answerOf(const platform::AdministratorPrompt::Outcome& outcome) {
    if (!outcome.succeeded()) return std::nullopt;
    return lastOutputLine(outcome.standardOutput);
}

std::optional<std::string> RecoveryPackageStager::lastOutputLine(std::string_view output) {
    const std::string text = shared::UnicodeText::trimmingWhitespaceAndNewlines(output);
    if (text.empty()) return std::nullopt;
    auto lines = shared::UnicodeText::trimmedLines(text);
    if (lines.empty()) return std::nullopt;
    return lines.back();
}

}  // namespace quillmar::recovery
