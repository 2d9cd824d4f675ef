/*
 * Chooses the objects the input runtime works through. The host root decides first: only at "/"
 * are the session's display settings looked at, and an event system that cannot be had is replaced
 * by the unavailable one. The caller therefore gets non-null backends either way.
 */
#include "platform/input/InputBackends.h"

#include "platform/input/SimulatedHidKeyMapping.h"
#include "platform/input/SimulatedInputEventSystem.h"
#ifdef QUILLMAR_HAVE_X11_INPUT
#include "platform/input/X11InputEventSystem.h"
#endif

namespace quillmar::platform {

namespace {

class NoObservation final : public InputObservation {};

InputBackends simulatedInputBackends(const HostRoot& root) {
    auto keyMapping = std::make_unique<SimulatedHidKeyMapping>();
    // Borrows the mapping as a raw pointer. Moving the unique_ptr below hands over ownership
    // without moving the object, so the pointer stays valid.
    auto events = std::make_unique<SimulatedInputEventSystem>(keyMapping.get());
    return InputBackends{std::move(keyMapping), std::move(events), std::make_unique<KernelBootSession>(root)};
}

}  // namespace

std::unique_ptr<InputObservation> UnavailableInputEventSystem::observeApplicationActivation(
    std::function<void(const RunningApplication&)>) {
    // The handler is dropped uncalled, yet the caller still gets a handle to hold.
    return std::make_unique<NoObservation>();
}

std::unique_ptr<InputObservation> UnavailableInputEventSystem::observeSelectedInputSourceChange(std::function<void()>) {
    return std::make_unique<NoObservation>();
}

HidKeyMappingList UnavailableHidKeyMapping::read(std::optional<std::uint64_t>) {
    throw HidKeyMappingError("Key remapping is not available on this system.");
}

void UnavailableHidKeyMapping::write(std::optional<std::uint64_t>, const HidKeyMappingList&) {
    throw HidKeyMappingError("Key remapping is not available on this system.");
}

namespace {

std::unique_ptr<InputEventSystem> sessionEventSystem([[maybe_unused]] const InputSession& session) {
    // The session type outranks the display: "wayland" with display ":0" still counts as Wayland,
    // where an X server sees only its own clients' keys.
    const bool wayland = session.sessionType == "wayland" || (session.waylandDisplay && !session.display);
    if (wayland || !session.display || session.display->empty() || !session.mainQueue)
        return std::make_unique<UnavailableInputEventSystem>();
#ifdef QUILLMAR_HAVE_X11_INPUT
    if (auto x11 = X11InputEventSystem::open(*session.display, *session.mainQueue)) return x11;
#endif
    return std::make_unique<UnavailableInputEventSystem>();
}

}  // namespace

InputBackends makeInputBackends(const HostRoot& root, const InputSession& session) {
    if (root.root() == "/")
        return InputBackends{std::make_unique<UnavailableHidKeyMapping>(), sessionEventSystem(session),
                             std::make_unique<KernelBootSession>(root)};
    return simulatedInputBackends(root);
}

}  // namespace quillmar::platform
