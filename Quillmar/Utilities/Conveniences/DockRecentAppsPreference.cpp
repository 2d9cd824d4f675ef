/*
 * Reads and changes the dock's section of recent applications by running the defaults tool through
 * DockPreferenceTools, so the same steps run over the simulated store or over tools that refuse
 * each command. A change notes the old state, writes the new one and reads it again. The dock is
 * restarted only when the values match; a change that does not read back as asked is undone with
 * restore.
 */
#include "Quillmar/Utilities/Conveniences/DockRecentAppsPreference.h"

#include <algorithm>
#include <charconv>

#include "shared/Text/UnicodeText.h"

namespace quillmar::utilities::conveniences {

namespace {

constexpr const char* kDefaults = "/usr/bin/defaults";
constexpr const char* kDomain = "com.apple.dock";
constexpr const char* kShowRecents = "show-recents";
constexpr const char* kRecentCount = "show-recent-count";

// The whole text must be a number: "12" gives 12, while "", "12 apps" and a value too large for
// long long give nothing. from_chars accepts no leading plus, so one is dropped first and "+5"
// reads as 5.
std::optional<long long> parseInteger(std::string text) {
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

DockPreferenceTools::Result SimulatedDockPreferenceTools::run(const std::string& program,
                                                              const std::vector<std::string>& arguments) {
    if (program == "/usr/bin/killall" && arguments == std::vector<std::string>{"Dock"}) {
        ++restarts_;
        return {0, ""};
    }
    // The size is checked before the domain is looked at, so a short argument list is refused
    // without reading past its end.
    if (program != kDefaults || arguments.size() < 3 || arguments[1] != kDomain) return {1, "unsupported command"};
    const std::string& key = arguments[2];
    if (arguments[0] == "read" && arguments.size() == 3) {
        const auto value = domain_.value(key);
        if (!value) return {1, "The domain/default pair of (com.apple.dock, " + key + ") does not exist"};
        // Booleans come out as 1 or 0, which readState understands as on and off.
        if (value->is_boolean()) return {0, value->get<bool>() ? "1" : "0"};
        if (value->is_number_integer()) return {0, std::to_string(value->get<long long>())};
        return {0, value->is_string() ? value->get<std::string>() : value->dump()};
    }
    if (arguments[0] == "write" && arguments.size() == 5) {
        bool stored = false;
        if (arguments[3] == "-int") {
            const auto number = parseInteger(arguments[4]);
            if (!number) return {1, "not an integer"};
            stored = domain_.setValue(key, *number);
        } else if (arguments[3] == "-bool" && (arguments[4] == "true" || arguments[4] == "false")) {
            stored = domain_.setValue(key, arguments[4] == "true");
        } else {
            return {1, "unsupported value"};
        }
        return stored ? Result{0, ""} : Result{1, domain_.lastError()};
    }
    return {1, "unsupported command"};
}

DockPreferenceTools::Result DockRecentAppsPreference::defaults(std::vector<std::string> arguments) {
    return tools_.run(kDefaults, arguments);
}

DockRecentAppsPreference::State DockRecentAppsPreference::readState() {
    State state;
    const auto shown = defaults({"read", kDomain, kShowRecents});
    const std::string word = shared::UnicodeText::asciiLowercased(shown.output);
    // A failed read counts as off, whatever its output says.
    state.enabled = shown.status == 0 && (word == "1" || word == "true" || word == "yes");
    const auto count = defaults({"read", kDomain, kRecentCount});
    // The exit status is not needed: the error text for a missing key does not parse, which gives
    // 3. A stored 50 becomes 20 and -4 becomes 0.
    state.count = static_cast<int>(std::clamp<long long>(parseInteger(count.output).value_or(3), 0, 20));
    return state;
}

DockRecentAppsPreference::ApplyResult DockRecentAppsPreference::apply(int count) {
    if (count < 0 || count > 20) return {};
    const State prior = readState();
    // A count of 0 hides the section, so the stored count is left alone and just the switch is
    // written. When this write fails, the switch has not been touched yet.
    if (count != 0 && defaults({"write", kDomain, kRecentCount, "-int", std::to_string(count)}).status != 0) {
        return {};
    }
    if (defaults({"write", kDomain, kShowRecents, "-bool", count > 0 ? "true" : "false"}).status == 0) {
        const State readBack = readState();
        // For a count of 5 the section must be on and hold 5. For 0 it is enough that it is off,
        // whatever count is stored.
        const bool confirmed = readBack.enabled ? readBack.count == count : count == 0;
        // The change counts as saved even when the restart fails; the second flag reports that
        // separately.
        if (confirmed) return {true, tools_.run("/usr/bin/killall", {"Dock"}).status == 0};
    }
    // Reached when the switch could not be written or the state read back differently; the caller
    // then gets both flags as false.
    restore(prior);
    return {};
}

void DockRecentAppsPreference::restore(const State& state) {
    defaults({"write", kDomain, kRecentCount, "-int", std::to_string(state.count)});
    defaults({"write", kDomain, kShowRecents, "-bool", state.enabled ? "true" : "false"});
}

std::unique_ptr<DockPreferenceTools> makeDockPreferenceTools(const platform::HostRoot& root,
                                                             platform::DefaultsStore& dockDomain) {
    if (root.root() == "/") return std::make_unique<UnavailableDockPreferenceTools>();
    return std::make_unique<SimulatedDockPreferenceTools>(dockDomain);
}

}  // namespace quillmar::utilities::conveniences
