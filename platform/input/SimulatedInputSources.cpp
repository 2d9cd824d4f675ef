/*
 * Answers input source queries and changes from one in-memory list, with the current and previous
 * selections kept beside it as identifiers. Switching by any route, whether a caller's, the user's
 * or a return to the previous source, ends in `select`, so the same refusals, bookkeeping and
 * notification apply to each. Sources have to be installed before they can be enabled or selected.
 * The factory at the end picks this system for a private host root and the unavailable one for
 * "/".
 */
#include "platform/input/SimulatedInputSources.h"

#include <algorithm>

#include "platform/core/BlockingCall.h"

namespace quillmar::platform {

std::vector<InputSource> SimulatedInputSourceSystem::enabledSources() {
    BlockingCall blocking{"keyboard layouts", "enabledSources"};
    std::vector<InputSource> enabled;
    std::copy_if(sources_.begin(), sources_.end(), std::back_inserter(enabled),
                 [](const InputSource& source) { return source.isEnabled; });
    return enabled;
}

std::vector<InputSource> SimulatedInputSourceSystem::installedSources(const std::string& identifier) {
    BlockingCall blocking{"keyboard layouts", "installedSources"};
    std::vector<InputSource> found;
    std::copy_if(sources_.begin(), sources_.end(), std::back_inserter(found),
                 [&](const InputSource& source) { return source.identifier == identifier; });
    return found;
}

// The pointer leads into `sources_`, so it must not be kept across `install`, whose push_back may
// move the elements. With duplicate identifiers the first one installed is found.
InputSource* SimulatedInputSourceSystem::find(const std::string& identifier) {
    const auto it = std::find_if(sources_.begin(), sources_.end(),
                                 [&](const InputSource& source) { return source.identifier == identifier; });
    return it == sources_.end() ? nullptr : &*it;
}

bool SimulatedInputSourceSystem::enable(const std::string& identifier) {
    BlockingCall blocking{"keyboard layouts", "enable"};
    auto* source = find(identifier);
    if (!source || refusedEnables_.contains(identifier)) return false;
    source->isEnabled = true;
    return true;
}

bool SimulatedInputSourceSystem::disable(const std::string& identifier) {
    BlockingCall blocking{"keyboard layouts", "disable"};
    auto* source = find(identifier);
    if (!source || refusedDisables_.contains(identifier) || current_ == identifier) return false;
    const auto enabledKeyboards = std::count_if(sources_.begin(), sources_.end(),
                                                [](const InputSource& s) { return s.isEnabled && s.isKeyboardSource; });
    // The count includes this source: with two enabled keyboards one may go, with one left it is
    // refused. A source that is already disabled passes and reports success.
    if (source->isEnabled && source->isKeyboardSource && enabledKeyboards <= 1) return false;
    source->isEnabled = false;
    return true;
}

bool SimulatedInputSourceSystem::select(const std::string& identifier) {
    BlockingCall blocking{"keyboard layouts", "select"};
    auto* source = find(identifier);
    if (!source || !source->isEnabled || !source->isSelectCapable || refusedSelects_.contains(identifier)) return false;
    // Selecting the current source again succeeds but leaves `previous_` alone and notifies
    // nobody; otherwise the previous source would become the current one and switching back would
    // do nothing.
    if (current_ != identifier) {
        previous_ = current_;
        current_ = identifier;
        // Called last, so a handler that reads the current source gets the new one.
        if (onSelectionChanged) onSelectionChanged();
    }
    return true;
}

void SimulatedInputSourceSystem::install(InputSource source) {
    // The identifier is read before the move below empties `source`. `previous_` stays unset, so
    // there is nothing to switch back to until a first real change.
    if (!current_ && source.isEnabled && source.isSelectCapable) current_ = source.identifier;
    sources_.push_back(std::move(source));
}

void SimulatedInputSourceSystem::userSelects(const std::string& identifier) {
    select(identifier);
}

// A copy: selecting overwrites `previous_`.
void SimulatedInputSourceSystem::selectPrevious() {
    if (const auto previous = previous_) select(*previous);
}

bool SimulatedInputSourceSystem::switchToPreviousSource() {
    BlockingCall blocking{"keyboard layouts", "switchToPreviousSource"};
    // Copied because `select` takes a reference and assigns `previous_` before it reads the
    // identifier for `current_`. Repeated calls alternate: from B with A previous, A becomes
    // current and B previous.
    const auto previous = previous_;
    return switchesItself_ && previous && select(*previous);
}

std::unique_ptr<InputSourceSystem> makeInputSourceSystem(const HostRoot& root) {
    if (root.root() == "/") return std::make_unique<UnavailableInputSourceSystem>();
    auto simulated = std::make_unique<SimulatedInputSourceSystem>();
    simulated->install({"com.apple.keylayout.ABC", "ABC", true, true, true});
    simulated->install({"com.apple.inputmethod.Korean.2SetKorean", "2-Set Korean", true, true, true});
    simulated->install({"com.apple.keylayout.US", "U.S.", false, true, true});
    simulated->setShortcutEntry(
        nlohmann::json{{"enabled", true}, {"value", {{"type", "standard"}, {"parameters", {32, 49, 262144}}}}});
    return simulated;
}

}  // namespace quillmar::platform
