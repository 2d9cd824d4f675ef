/*
 * Manages which keyboard sources are enabled, and which one is selected, on top of the system's
 * source list, a stored list of identifiers and the runtime's memory per application.
 * managedInputSources writes the stored list, allSelectableSources reads it back, and
 * applyInputSourceSelection hands the result to setEnabled, so that order matters. Going back to
 * the previous source decodes the user's shortcut and posts it as key events, whose release half
 * waits in releaseEvents_ until postReleases sends it. A failed selection is thrown, while
 * failures in the event-driven methods go to the runtime's onError.
 */
#include "Quillmar/Utilities/InputRuntime/UtilityInputSources.h"

#include <algorithm>
#include <array>

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeController.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimePolicy.h"

namespace quillmar::utilities::input {

using platform::InputEvent;
using platform::InputEventType;
using platform::InputSource;
namespace Flags = platform::InputEventFlags;

namespace {

// These two are managed as a pair: once one is known both are listed, yet a selection that holds
// both is refused.
constexpr const char* abc = "com.apple.keylayout.ABC";
constexpr const char* us = "com.apple.keylayout.US";

// One modifier flag and the key that is pressed for it. The table's order is the order of
// pressing; releasing runs backwards through it.
struct ChordModifier {
    std::uint64_t flag;
    std::uint16_t keyCode;
};
constexpr std::array<ChordModifier, 5> chordModifiers{
    {{Flags::control, 59}, {Flags::option, 58}, {Flags::shift, 56}, {Flags::command, 55}, {Flags::secondaryFn, 63}}};

bool selectable(const InputSource& source) {
    return source.isEnabled && source.isSelectCapable && source.isKeyboardSource;
}

std::optional<UtilityInputSourceSnapshot> snapshot(const InputSource& source) {
    if (!source.identifier) return std::nullopt;
    return UtilityInputSourceSnapshot{*source.identifier, source.localizedName.value_or(*source.identifier)};
}

InputEvent keyEvent(InputEventType type, std::uint16_t keyCode, std::uint64_t flags) {
    InputEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags;
    return event;
}

}  // namespace

// Each malformed or switched-off shape ends in nothing rather than an exception, because types are
// checked before get is called. With parameters [0, 49, 262144] the result is the pair (49,
// 262144); the first number must be present but is not used.
std::optional<std::pair<std::uint16_t, std::uint64_t>> UtilityInputRuntimePolicy::nativeInputSourceShortcut(
    const std::optional<nlohmann::json>& entry) {
    if (!entry || !entry->is_object()) return std::nullopt;
    const auto enabled = entry->find("enabled");
    if (enabled == entry->end() || !enabled->is_boolean() || !enabled->get<bool>()) return std::nullopt;
    const auto value = entry->find("value");
    if (value == entry->end() || !value->is_object()) return std::nullopt;
    const auto type = value->find("type");
    if (type == value->end() || !type->is_string() || type->get<std::string>() != "standard") return std::nullopt;
    const auto parameters = value->find("parameters");
    if (parameters == value->end() || !parameters->is_array() || parameters->size() != 3) return std::nullopt;
    for (const auto& parameter : *parameters)
        if (!parameter.is_number()) return std::nullopt;
    const double key = (*parameters)[1].get<double>();
    const double flags = (*parameters)[2].get<double>();
    // The cast to int and back rejects fractions: 49.5 becomes 49 and no longer matches. The range
    // test stands first so that the cast is defined.
    if (key < 0 || key > 127 || key != static_cast<double>(static_cast<int>(key)) || key == 79) return std::nullopt;
    // The upper bound is 2 to the 64th, the first value that no longer fits; converting such a
    // double to a 64-bit integer would be undefined.
    if (flags < 0 || flags >= 18446744073709551616.0) return std::nullopt;
    return std::pair{static_cast<std::uint16_t>(key), static_cast<std::uint64_t>(flags)};
}

UtilityInputSources::UtilityInputSources(platform::InputSourceSystem& sources, platform::InputEventSystem& events,
                                         platform::DefaultsStore& defaults)
    : sources_(sources), events_(events), defaults_(defaults) {}

std::vector<InputSource> UtilityInputSources::selectableInputSources() {
    auto enabled = sources_.enabledSources();
    std::erase_if(enabled, [](const InputSource& source) { return !selectable(source); });
    return enabled;
}

std::vector<UtilityInputSourceSnapshot> UtilityInputSources::availableInputSources() {
    std::vector<UtilityInputSourceSnapshot> result;
    for (const auto& source : selectableInputSources())
        if (auto shot = snapshot(source)) result.push_back(std::move(*shot));
    return result;
}

// A missing or non-array value gives an empty list, and items that are not strings are skipped, so
// a damaged setting cannot throw here.
std::vector<std::string> UtilityInputSources::storedManaged() const {
    std::vector<std::string> identifiers;
    const auto stored = defaults_.value(managedSourcesKey);
    if (!stored || !stored->is_array()) return identifiers;
    for (const auto& item : *stored)
        if (item.is_string()) identifiers.push_back(item.get<std::string>());
    return identifiers;
}

// Unlike selectableInputSources this includes disabled sources, since a source must be found here
// before setEnabled can turn it on.
std::vector<InputSource> UtilityInputSources::allSelectableSources() {
    std::vector<InputSource> refs;
    for (const auto& identifier : storedManaged())
        for (auto& source : sources_.installedSources(identifier))
            if (source.isSelectCapable) refs.push_back(std::move(source));
    return refs;
}

std::set<std::string> UtilityInputSources::availableIdentifiers() {
    std::set<std::string> identifiers;
    for (const auto& source : availableInputSources()) identifiers.insert(source.identifier);
    return identifiers;
}

// Merges the stored identifiers with those enabled now. With ABC stored and US and X enabled, the
// list becomes ABC, US, X; the set keeps it sorted and free of duplicates.
std::vector<UtilityInputSourceSnapshot> UtilityInputSources::managedInputSources() {
    const auto stored = storedManaged();
    std::set<std::string> managed(stored.begin(), stored.end());
    managed.merge(availableIdentifiers());
    if (managed.contains(abc) || managed.contains(us)) managed.insert({abc, us});
    // Must be saved before allSelectableSources runs below, which looks up just the identifiers in
    // this stored list. One that is no longer installed stays stored but yields no result.
    defaults_.setValue(managedSourcesKey, nlohmann::json(std::vector<std::string>(managed.begin(), managed.end())));

    std::vector<UtilityInputSourceSnapshot> result;
    for (const auto& source : allSelectableSources()) {
        auto shot = snapshot(source);
        if (shot && managed.contains(shot->identifier)) result.push_back(std::move(*shot));
    }
    return result;
}

// The call to managedInputSources comes first because it refreshes the stored list that
// allSelectableSources then reads. The enabled set and the selected source are captured before
// anything changes, as the state to roll back to.
void UtilityInputSources::applyInputSourceSelection(const std::set<std::string>& selection) {
    std::set<std::string> managed;
    for (const auto& source : managedInputSources()) managed.insert(source.identifier);
    auto refs = allSelectableSources();
    std::erase_if(refs, [&](const InputSource& source) { return !managed.contains(*source.identifier); });
    const auto before = availableIdentifiers();
    const auto current = sources_.currentKeyboardSource();

    // std::includes needs both ranges sorted, which std::set provides. An empty selection is
    // refused, as is one naming an unmanaged source.
    const bool valid = !selection.empty() &&
                       std::includes(managed.begin(), managed.end(), selection.begin(), selection.end()) &&
                       !(selection.contains(abc) && selection.contains(us));
    if (!valid) throw UtilityInputRuntimeError::inputSourceSelectionFailed();

    // Success is judged by reading the enabled set back as well as by the calls' results, and the
    // fast list is written only once the two agree.
    if (setEnabled(refs, selection) && availableIdentifiers() == selection) {
        defaults_.setValue(fastInputSourcesKey,
                           nlohmann::json(std::vector<std::string>(selection.begin(), selection.end())));
        return;
    }
    // Roll back, reading each source afresh: the failed attempt changed what is enabled.
    const bool restored = setEnabled(allSelectableSources(), before);
    // setEnabled may have moved the selection to another target, so the source that was in use is
    // selected again.
    if (current) sources_.select(*current);
    if (!restored) throw UtilityInputRuntimeError::configurationRestoreFailed();
    // The roll-back is also confirmed by reading back: the milder error is thrown only when the
    // enabled set equals the earlier one.
    if (availableIdentifiers() == before) throw UtilityInputRuntimeError::inputSourceSelectionFailed();
    throw UtilityInputRuntimeError::configurationRestoreFailed();
}

// Enables first and selects next, because the system keeps at least one keyboard source
// enabled and will not disable the selected one; disables last.
bool UtilityInputSources::setEnabled(const std::vector<InputSource>& refs, const std::set<std::string>& targets) {
    // With A and B enabled, A selected and targets B and C, C is enabled, B is selected as the
    // first target in refs, and A is disabled last. The call stands left of the && so that one
    // failure does not skip the remaining sources.
    bool ok = true;
    for (const auto& source : refs)
        if (targets.contains(*source.identifier) && !source.isEnabled) ok = sources_.enable(*source.identifier) && ok;

    const auto current = sources_.currentKeyboardSource();
    // A current source that is itself a target stays selected. If enabling failed, both branches
    // return before anything is disabled.
    if (!current || !targets.contains(*current)) {
        const auto target = std::find_if(
            refs.begin(), refs.end(), [&](const InputSource& source) { return targets.contains(*source.identifier); });
        if (target == refs.end() || !ok || !sources_.select(*target->identifier)) return false;
    } else if (!ok) {
        return false;
    }

    // Read again from the system because the flags in refs predate the changes above. Enabled
    // sources that are not in refs are left alone.
    for (const auto& source : sources_.enabledSources()) {
        if (!source.identifier || targets.contains(*source.identifier)) continue;
        const bool managed = std::any_of(refs.begin(), refs.end(),
                                         [&](const InputSource& ref) { return ref.identifier == source.identifier; });
        if (managed) ok = sources_.disable(*source.identifier) && ok;
    }
    return ok;
}

// An entry that exists but is off, unusable or cannot be posted ends in the error report; the
// direct switch is tried only when there is no entry.
void UtilityInputSources::postPreviousInputSource() {
    const auto entry = sources_.previousSourceShortcutEntry();
    const auto shortcut = UtilityInputRuntimePolicy::nativeInputSourceShortcut(entry);
    if (shortcut && postInputSourceShortcut(shortcut->first, shortcut->second)) return;
    // A session with no such setting at all (an X session's keymap groups) switches itself; one
    // whose user turned the shortcut off does not.
    if (!entry && sources_.switchToPreviousSource()) return;
    reportError(UtilityInputRuntimeError::inputSourceSelectionFailed());
}

// For control and option plus a key, the press half is control, option, key down, and the release
// half is key up, option, control.
bool UtilityInputSources::postInputSourceShortcut(std::uint16_t keyCode, std::uint64_t flags) {
    // Pending releases mean an earlier chord is still in progress, so the request counts as
    // handled and nothing is pressed twice.
    if (!releaseEvents_.empty()) return true;
    std::vector<ChordModifier> pressed;
    for (const auto& modifier : chordModifiers)
        if ((flags & modifier.flag) != 0) pressed.push_back(modifier);

    // Posted events come back to the tap as this process's own (the system tells it where they
    // came from), so nothing inside them needs to mark them.
    std::vector<InputEvent> chord;
    // Each modifier event carries the modifiers held after it, so the flags build up during the
    // presses and shrink during the releases.
    std::uint64_t held = 0;
    for (const auto& modifier : pressed) {
        held |= modifier.flag;
        chord.push_back(keyEvent(InputEventType::flagsChanged, modifier.keyCode, held));
    }
    // The key events carry the full flags, including bits that have no entry in the modifier
    // table.
    chord.push_back(keyEvent(InputEventType::keyDown, keyCode, flags));
    chord.push_back(keyEvent(InputEventType::keyUp, keyCode, flags));
    for (auto modifier = pressed.rbegin(); modifier != pressed.rend(); ++modifier) {
        held &= ~modifier->flag;
        chord.push_back(keyEvent(InputEventType::flagsChanged, modifier->keyCode, held));
    }

    // The presses are the modifiers plus the one key down, so two modifiers give 3. The rest is
    // stored before the first post, leaving releaseInputSourceShortcut something to send while
    // keys are down.
    const auto pressCount = static_cast<std::ptrdiff_t>(pressed.size() + 1);
    releaseEvents_.assign(chord.begin() + pressCount, chord.end());
    for (auto event = chord.begin(); event != chord.begin() + pressCount; ++event) {
        if (!events_.post(*event)) {
            // Nothing more of the chord goes out, but what went down must come up again.
            if (event == chord.begin()) {
                releaseEvents_.clear();
                return false;
            }
            break;
        }
    }
    // A chord whose keys could not all be let go of has not switched cleanly.
    return postReleases();
}

// With nothing pending postReleases returns true, so calling this at any time reports no error by
// itself.
void UtilityInputSources::releaseInputSourceShortcut() {
    if (!postReleases()) reportError(UtilityInputRuntimeError::accessibilityOperationFailed());
}

bool UtilityInputSources::postReleases() {
    // The member is emptied before posting, so a nested call finds nothing to send a second time.
    // The explicit clear is there because a moved-from vector has no guaranteed content.
    auto events = std::move(releaseEvents_);
    releaseEvents_.clear();
    // A key or modifier that went down and never comes up stays held for every application:
    // each release is tried once more before it counts as lost.
    bool released = true;
    for (const auto& event : events) released = (events_.post(event) || events_.post(event)) && released;
    return released;
}

// Saves the source in use for the application being left, then selects the one remembered for the
// new application. Saving must come first, since selecting changes what currentKeyboardSource
// returns. An application with no remembered source keeps the current one.
void UtilityInputSources::applicationDidActivate(const platform::RunningApplication& application) {
    if (!application.bundleIdentifier || !runtime_) return;
    const bool appLanguage = runtime_->configuration().appLanguage;
    const auto left = runtime_->leftBundleIdentifier();
    if (appLanguage && left) {
        if (const auto current = sources_.currentKeyboardSource()) runtime_->rememberAppInputSource(*left, *current);
    }
    if (!appLanguage) return;
    const auto& remembered = runtime_->appInputSources();
    const auto entry = remembered.find(*application.bundleIdentifier);
    if (entry == remembered.end()) return;
    // Copied so that the value does not depend on the map entry, which rememberAppInputSource may
    // rewrite below.
    const std::string wanted = entry->second;
    const auto enabled = selectableInputSources();
    const bool found = std::any_of(enabled.begin(), enabled.end(),
                                   [&](const InputSource& source) { return source.identifier == wanted; });
    // A remembered source may have been disabled since, so it is looked up before selecting. The
    // current source is then read back; having none also counts as a mismatch.
    if (!found || !sources_.select(wanted) || sources_.currentKeyboardSource() != wanted) {
        reportError(UtilityInputRuntimeError::inputSourceSelectionFailed());
        return;
    }
    runtime_->rememberAppInputSource(*application.bundleIdentifier, wanted);
}

// Records the change for the active application, which is what applicationDidActivate later
// restores. Nothing is stored when either the application or the source is unknown.
void UtilityInputSources::selectedInputSourceDidChange() {
    if (!runtime_ || !runtime_->configuration().appLanguage) return;
    const auto active = runtime_->activeBundleIdentifier();
    const auto current = sources_.currentKeyboardSource();
    if (active && current) runtime_->rememberAppInputSource(*active, *current);
}

// Without an attached runtime or a handler the error is dropped.
void UtilityInputSources::reportError(const UtilityInputRuntimeError& error) {
    if (runtime_ && runtime_->onError) runtime_->onError(error);
}

}  // namespace quillmar::utilities::input
