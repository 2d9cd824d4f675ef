#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/HostRoot.h"

namespace quillmar::platform {

// One installed input source as the system describes it.
struct InputSource {
    std::optional<std::string> identifier;
    std::optional<std::string> localizedName;
    bool isEnabled = false;
    bool isSelectCapable = false;
    bool isKeyboardSource = false;

    bool operator==(const InputSource&) const = default;
};

// The session's text input sources: which are installed, enabled and selected, and the user's
// own shortcut for selecting the previous source. Sources are named by identifier. Main thread.
class InputSourceSystem {
public:
    virtual ~InputSourceSystem() = default;

    // The enabled sources, in the system's order; installed-but-disabled ones are not included.
    virtual std::vector<InputSource> enabledSources() = 0;
    // Every installed source with this identifier, disabled ones included.
    virtual std::vector<InputSource> installedSources(const std::string& identifier) = 0;
    // The selected keyboard source's identifier, when known.
    virtual std::optional<std::string> currentKeyboardSource() = 0;
    // Each true when the system did it.
    virtual bool enable(const std::string& identifier) = 0;
    virtual bool disable(const std::string& identifier) = 0;
    virtual bool select(const std::string& identifier) = 0;
    // The user's shortcut entry for "select the previous input source", as stored (any shape);
    // nothing when the setting is absent.
    virtual std::optional<nlohmann::json> previousSourceShortcutEntry() = 0;
    // Where the session keeps no shortcut setting for "the previous source" at all, selects it
    // directly: the source selected before the current one, or the next one when none is known.
    // False when there is no other source or it cannot be selected.
    virtual bool switchToPreviousSource() { return false; }
    // Puts back the sources as the session had them before this app enabled or disabled any
    // (at quit, and at the next start after a crash); true when nothing of it is left changed.
    virtual bool restoreSources() { return true; }
};

// Linux desktops keep their keyboard layouts in each desktop's own settings, with no common
// interface to list, enable and select them: at the real root there are no sources and nothing
// can be selected.
class UnavailableInputSourceSystem final : public InputSourceSystem {
public:
    std::vector<InputSource> enabledSources() override { return {}; }
    std::vector<InputSource> installedSources(const std::string&) override { return {}; }
    std::optional<std::string> currentKeyboardSource() override { return std::nullopt; }
    bool enable(const std::string&) override { return false; }
    bool disable(const std::string&) override { return false; }
    bool select(const std::string&) override { return false; }
    std::optional<nlohmann::json> previousSourceShortcutEntry() override { return std::nullopt; }
};

// At the host root "/" the unavailable system; below a private root the demo's simulated
// English and Korean sources, switched with Control-Space.
std::unique_ptr<InputSourceSystem> makeInputSourceSystem(const HostRoot& root);

}  // namespace quillmar::platform
