#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/BlockingCall.h"
#include "platform/input/InputSources.h"

namespace quillmar::platform {

// Input sources kept in memory: the tests' and the demo's. Like the real system it keeps at
// least one keyboard source enabled and never disables the selected one.
class SimulatedInputSourceSystem final : public InputSourceSystem {
public:
    std::vector<InputSource> enabledSources() override;
    std::vector<InputSource> installedSources(const std::string& identifier) override;
    std::optional<std::string> currentKeyboardSource() override {
        BlockingCall blocking{"keyboard layouts", "currentKeyboardSource"};
        return current_;
    }
    bool enable(const std::string& identifier) override;
    bool disable(const std::string& identifier) override;
    bool select(const std::string& identifier) override;
    std::optional<nlohmann::json> previousSourceShortcutEntry() override {
        BlockingCall blocking{"keyboard layouts", "previousSourceShortcutEntry"};
        return shortcutEntry_;
    }
    bool switchToPreviousSource() override;

    // Installs a keyboard source (enabled or not); the first enabled one becomes current.
    void install(InputSource source);
    void setShortcutEntry(std::optional<nlohmann::json> entry) { shortcutEntry_ = std::move(entry); }
    // Calls to these identifiers fail from now on.
    void refuseEnabling(const std::string& identifier) { refusedEnables_.insert(identifier); }
    void refuseDisabling(const std::string& identifier) { refusedDisables_.insert(identifier); }
    void refuseSelecting(const std::string& identifier) { refusedSelects_.insert(identifier); }
    // Selects without anyone asking, as the user would from the menu bar.
    void userSelects(const std::string& identifier);
    // The previous source, as the system's own shortcut does.
    void selectPrevious();
    // Whether it can switch to the previous source itself, as a session without a shortcut
    // setting does (off by default: the Mac's sources switch through the shortcut only).
    void setSwitchesItself(bool switches) { switchesItself_ = switches; }
    std::function<void()> onSelectionChanged;

private:
    InputSource* find(const std::string& identifier);

    std::vector<InputSource> sources_;
    std::optional<std::string> current_;
    std::optional<std::string> previous_;
    std::optional<nlohmann::json> shortcutEntry_;
    bool switchesItself_ = false;
    std::set<std::string> refusedEnables_;
    std::set<std::string> refusedDisables_;
    std::set<std::string> refusedSelects_;
};

}  // namespace quillmar::platform
