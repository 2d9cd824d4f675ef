/*
 * Applies one test of a variable's name in two places. value() filters lookups made through this
 * class, while dropUntrustedVariables() takes the refused variables out of the process itself,
 * which also covers code that calls getenv directly. Outside secure-execution mode neither holds
 * anything back.
 */
#include "platform/core/ProcessEnvironment.h"

#include <sys/auxv.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

extern char** environ;

namespace quillmar::platform {
namespace {

// What a set-group-ID program still needs from its user: the way to the display, the session
// bus and the session, and the language. None of them names a program or library to load.
constexpr std::array kTrustedNames = {
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XAUTHORITY",
    "XDG_RUNTIME_DIR",
    "XDG_SESSION_TYPE",
    "DBUS_SESSION_BUS_ADDRESS",
    "HOME",
    "USER",
    "LOGNAME",
    "LANG",
    "LANGUAGE",
    "LC_ALL",
    "TERM",
    "TZ",
};

}  // namespace

bool ProcessEnvironment::isTrusted(std::string_view name) {
    // The prefix admits each locale category, such as LC_TIME, without listing it.
    if (name.starts_with("LC_")) return true;
    return std::find(kTrustedNames.begin(), kTrustedNames.end(), name) != kTrustedNames.end();
}

ProcessEnvironment::ProcessEnvironment(Lookup lookup, bool secureExecution)
    : lookup_(std::move(lookup)), secureExecution_(secureExecution) {}

ProcessEnvironment ProcessEnvironment::current() {
    return ProcessEnvironment(
        [](const std::string& name) -> std::optional<std::string> {
            // Not secure_getenv, which answers nothing at all in secure-execution mode: value()
            // decides what is believed.
            const char* value = ::getenv(name.c_str());
            if (!value) return std::nullopt;
            return std::string(value);
        },
        ::getauxval(AT_SECURE) != 0);
}

std::optional<std::string> ProcessEnvironment::value(const std::string& name) const {
    // Calling an empty std::function would throw, so a missing lookup answers absent.
    if (!lookup_ || (secureExecution_ && !isTrusted(name))) return std::nullopt;
    return lookup_(name);
}

std::filesystem::path ProcessEnvironment::temporaryFolder() const {
    const auto folder = value("TMPDIR");
    // TMPDIR is not among the trusted names, so secure-execution mode ends at "/tmp". A relative
    // path is refused too, as its meaning would change with the working directory.
    if (folder && !folder->empty() && folder->front() == '/') return *folder;
    return "/tmp";
}

std::vector<std::string> ProcessEnvironment::untrustedNames(const std::vector<std::string>& names) {
    std::vector<std::string> untrusted;
    for (const auto& name : names)
        if (!isTrusted(name)) untrusted.push_back(name);
    return untrusted;
}

std::vector<std::string> ProcessEnvironment::dropUntrustedVariables(std::string_view program, const ConsoleLog& log) {
    if (!current().secureExecution()) return {};
    // The names are copied first because unsetenv changes the array that this loop walks.
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        names.emplace_back(text.substr(0, text.find('=')));
    }
    const auto dropped = untrustedNames(names);
    // This edits the environment shared by all threads, so it belongs before any other thread
    // starts.
    for (const auto& name : dropped) ::unsetenv(name.c_str());
    if (!dropped.empty()) {
        std::string list;
        for (const auto& name : dropped) list += (list.empty() ? "" : ", ") + name;
        log.log(program, "started set-group-ID: ignoring the environment's " + list);
    }
    return dropped;
}

}  // namespace quillmar::platform
