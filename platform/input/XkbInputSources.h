#pragma once

#include <string>
#include <vector>

#include "platform/input/InputSources.h"
#include "platform/x11/XEventThread.h"

namespace quillmar::platform {

// The X session's input sources are the groups of its keymap: one source per group, named
// "xkb:<layout>" after the keymap's symbols ("xkb:us", "xkb:kr(kr104)") and shown by the group's
// own name ("English (US)"); the selected one is the locked group. Disabling a source takes that
// group out of every keyboard's keymap and enabling puts it back in its place, key by key, so
// whatever else the user changed on the keymap (their own xmodmap) stays as it is. It is a layer
// on each keyboard's one keymap journal (XkbKeymapLayering), which keeps the keymap as the user
// had it where the next run finds it after a crash; `restoreSources()` takes the layer off. The
// server forgets it all when it ends, as it forgets the keymap. The sources are read from the
// first keyboard of the session. There is no desktop shortcut setting to read here. Every call
// runs on a connection and thread of its own and waits for them.
class XkbInputSources final : public InputSourceSystem {
public:
    explicit XkbInputSources(std::string display);

    std::vector<InputSource> enabledSources() override;
    std::vector<InputSource> installedSources(const std::string& identifier) override;
    std::optional<std::string> currentKeyboardSource() override;
    bool enable(const std::string& identifier) override;
    bool disable(const std::string& identifier) override;
    bool select(const std::string& identifier) override;
    std::optional<nlohmann::json> previousSourceShortcutEntry() override { return std::nullopt; }
    bool restoreSources() override;
    bool switchToPreviousSource() override;

    // The layouts of a keymap's symbols, one per group in group order ("pc+us+kr(kr104):2+
    // inet(evdev)" has "us" and "kr(kr104)").
    static std::vector<std::string> layoutsOf(const std::string& symbols);

private:
    bool change(const std::string& identifier, bool enabled);
    bool lock(XConnection* connection, const std::string& identifier);

    XEventThread x_;
    std::optional<std::string> previous_;  // the source selected before the current one; on the thread
};

}  // namespace quillmar::platform
