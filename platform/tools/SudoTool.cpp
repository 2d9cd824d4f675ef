/*
 * Decides whether a caller may run a command as another user, and then becomes that command. run()
 * parses the words, gathers the caller's ids and the program's own location, and hands both to
 * plan(), which changes nothing in the process: it answers a Plan or the text of a refusal. Only
 * then does run() switch ids and call execve, so every check comes before any change of privilege.
 * The host root is worked out from where the executable lies, and the rule files, the command and
 * the home folder are all looked up from it.
 */
#include "platform/tools/SudoTool.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/AtomicFile.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ToolPaths.h"
#include "platform/security/TrustedPath.h"
#include "platform/session/UserAccount.h"
#include "platform/tools/SudoersRules.h"

namespace quillmar::platform {
namespace {

constexpr std::string_view kInstalledAt = "/usr/bin/sudo";
constexpr const char* kRulesFolder = "/private/etc/sudoers.d";
constexpr std::size_t kMaxRuleBytes = 64 * 1024;

bool ownedByRoot(uid_t owner) {
    return owner == 0;
}

// A program the caller names: a Mac path below the host root (a system tool as the tool-path
// map has it), or a path already below the root as it is.
std::string resolved(const HostRoot& root, const std::string& program) {
    // The slash at the end keeps a sibling folder out: with the root "/tmp/a", "/tmp/a/bin/ls" is
    // taken as it is, but "/tmp/ab/ls" is not.
    const std::string prefix = root.root() == "/" ? "/" : root.root().string() + "/";
    if (root.root() != "/" && program.starts_with(prefix)) return program;
    return ToolPaths(root).resolve(program).string();
}

// Below a private root the user's home is the root's one user home, as the product has it.
std::filesystem::path homeOf(const HostRoot& root, const UserAccount& account) {
    if (root.root() == "/") return account.home;
    return account.uid == 0 ? root.resolve("/var/root") : root.home();
}

// joined() loses the borders between words: "disablesleep 1" as one argument would read the same
// as the two words "disablesleep" and "1". An empty word would vanish once the rules fold runs of
// spaces.
bool plainWords(const std::vector<std::string>& words) {
    return std::none_of(words.begin(), words.end(), [](const std::string& word) {
        return word.empty() || word.find_first_of(" \t\n\r\v\f") != std::string::npos;
    });
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
    return line;
}

// Whether a rule file of the host root, one that only root can have written, permits it.
bool rulesPermit(const HostRoot& root, const std::string& user, const std::string& commandLine) {
    const auto folder = root.resolve(kRulesFolder);
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // With the error code given, a missing or unreadable folder yields no entries instead of
    // throwing, and so no permission.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const auto name = file.filename().string();
        // As sudo: files whose names hold a dot or end in "~" are editors' and packagers' leftovers.
        if (name.find('.') != std::string::npos || name.ends_with('~')) continue;
        // Checked before the file is read, so a rule file that fails the check has no say; the
        // others still count.
        if (!TrustedPath::isTrusted(file, ownedByRoot, TrustedPath::Kind::file)) continue;
        auto read = readFileLimited(file, kMaxRuleBytes);
        // Each file is parsed by itself, so an alias defined in one file is unknown in the next.
        // One permitting file is enough.
        if (read.data && SudoersRules::parse(*read.data).permits(user, commandLine)) return true;
    }
    return false;
}

}  // namespace

// Options end at "--" or at the first word without a leading '-', and all that follows belongs to
// the command: in "-n pmset -g" the "-g" goes to pmset. Joined options such as "-nH", unknown ones
// and a "-u" with no name after it give no invocation, as does a missing or empty command.
std::optional<SudoTool::Invocation> SudoTool::parse(const std::vector<std::string>& arguments) {
    Invocation invocation;
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            ++i;
            break;
        }
        if (!argument.starts_with('-')) break;
        if (argument == "-H") {
            invocation.setHome = true;
        } else if (argument == "-n") {
            invocation.nonInteractive = true;
        } else if (argument == "-u" && i + 1 < arguments.size()) {
            invocation.user = arguments[++i];
        } else {
            return std::nullopt;
        }
    }
    invocation.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    if (invocation.command.empty() || invocation.command.front().empty()) return std::nullopt;
    return invocation;
}

std::optional<std::filesystem::path> SudoTool::hostRootOf(const std::filesystem::path& executable) {
    return HostRoot::ofInstalledProgram(executable, kInstalledAt);
}

// Works only from its arguments, the account database and the file system. Three cases follow:
// root or the caller's own user needs no rule, root as the target needs one, and any other target
// is refused.
std::variant<SudoTool::Plan, std::string> SudoTool::plan(const Invocation& invocation, const Caller& caller) {
    const auto rootPath = hostRootOf(caller.executable);
    if (!rootPath) return std::string("sudo: not installed as <host root>/usr/bin/sudo");
    const HostRoot root(*rootPath);
    const auto asker = UserAccount::withID(caller.uid);
    if (!asker) return std::string("sudo: you do not exist in the account database");
    const std::string targetName = invocation.user.value_or("root");
    const auto target = UserAccount::named(targetName);
    if (!target) return "sudo: unknown user " + targetName;

    Plan plan;
    const std::string& program = invocation.command.front();
    if (caller.uid == 0 || target->uid == caller.uid) {
        // Root may run anything as anyone, and anyone anything as themselves.
        plan.program = resolved(root, program);
        plan.uid = target->uid;
        // Users who run something as themselves keep the group they have now, which may differ
        // from the one in their account; in the other cases the target's group is taken.
        plan.gid = target->uid == caller.uid && caller.uid != 0 ? caller.gid : target->gid;
        plan.groups = target->groups();
    } else if (target->uid == 0) {
        // Made up front so that each check below answers with the same words, whichever of them
        // failed.
        const std::string refusal = invocation.nonInteractive
                                        ? "sudo: a password is required"
                                        : "sudo: " + asker->name + " may not run " + joined(invocation.command);
        // Only a rule of root's, for this very command line, lets another user run it as root.
        // Rules name words separated by spaces, so a word that holds one (or none at all) could
        // make another command line read as a permitted one.
        if (caller.effectiveUID != 0 || !program.starts_with('/') || !plainWords(invocation.command)) return refusal;
        // The host root comes from this path, so the rules found below it can be believed only as
        // far as the path itself.
        if (!TrustedPath::isTrusted(caller.executable, ownedByRoot)) return refusal;
        // The rules are compared with the command as typed, before the program is resolved below
        // the host root; they therefore name Mac paths such as "/usr/bin/pmset".
        if (!rulesPermit(root, asker->name, joined(invocation.command))) return refusal;
        plan.program = root.resolve(program).string();
        // Tests the resolved path, the one that execve is given.
        if (!TrustedPath::isTrusted(plan.program, ownedByRoot)) return refusal;
        plan.uid = 0;
        plan.gid = 0;
        plan.groups = {0};
    } else {
        return std::string("sudo: only root may run a command as another user");
    }
    plan.arguments = invocation.command;
    // The command sees the resolved path as its argv[0], not the word that was typed.
    plan.arguments.front() = plan.program;
    plan.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                        "HOME=" + homeOf(root, *target).string(),
                        "USER=" + target->name,
                        "LOGNAME=" + target->name,
                        "SUDO_USER=" + asker->name,
                        "SUDO_UID=" + std::to_string(caller.uid)};
    if (root.root() != "/") plan.environment.push_back("QUILLMAR_ROOT=" + root.root().string());
    return plan;
}

int SudoTool::run(const std::vector<std::string>& arguments, std::ostream& err) {
    auto invocation = parse(arguments);
    if (!invocation) {
        err << "usage: sudo [-H] [-n] [-u user] command [argument...]\n";
        return 2;
    }
    Caller caller;
    // In a set-user-ID program the real user is still the one who asked, while the effective user
    // is the file's owner; plan() needs both.
    caller.uid = ::getuid();
    caller.gid = ::getgid();
    caller.effectiveUID = ::geteuid();
    std::error_code error;
    // The kernel's link names the file that is running, whereas argv[0] is whatever the caller
    // chose to pass.
    caller.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    auto planned = plan(*invocation, caller);
    if (auto* refusal = std::get_if<std::string>(&planned)) {
        err << *refusal << "\n";
        return 1;
    }
    const Plan& chosen = std::get<Plan>(planned);
    if (caller.effectiveUID == 0) {
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. Setting the real, effective and saved ids together leaves no old id to return
        // to.
        if (::setgroups(chosen.groups.size(), chosen.groups.data()) != 0 ||
            ::setresgid(chosen.gid, chosen.gid, chosen.gid) != 0 ||
            ::setresuid(chosen.uid, chosen.uid, chosen.uid) != 0) {
            err << "sudo: cannot switch to " << chosen.uid << ": " << std::strerror(errno) << "\n";
            return 1;
        }
    } else if (chosen.uid != caller.uid) {
        // Without effective root a plan for the caller's own user skips this branch and runs with
        // the ids the process already has.
        err << "sudo: cannot switch users without root\n";
        return 1;
    }
    std::vector<char*> argv;
    // execve wants pointers to writable characters, so the strings are copied. The copies must
    // stay unchanged after their pointers are taken, as growing the vector could move them.
    std::vector<std::string> argumentStorage = chosen.arguments;
    for (auto& argument : argumentStorage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentStorage = chosen.environment;
    std::vector<char*> envp;
    for (auto& entry : environmentStorage) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(chosen.program.c_str(), argv.data(), envp.data());
    // Reached only when execve failed, since a successful call does not return.
    err << "sudo: " << chosen.program << ": " << std::strerror(errno) << "\n";
    return 1;
}

}  // namespace quillmar::platform
