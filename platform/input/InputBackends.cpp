#include "platform/input/InputBackends.h"

#include "platform/input/HidPeripherals.h"
#include "platform/input/SimulatedHidKeyMapping.h"
#include "platform/input/SimulatedInputEventSystem.h"

namespace quillmar::platform {

namespace {

class NoObservation final : public InputObservation {};

InputBackends simulatedInputBackends(const HostRoot& root) {
    auto keyMapping = std::make_unique<SimulatedHidKeyMapping>();
    // The keyboards the workbench lists under this root are the ones that can be remapped.
    for (const auto& service : SysfsHidInventory(root).services())
        if (service.keyboard && service.registryID != 0) keyMapping->addService(service.registryID);
    auto events = std::make_unique<SimulatedInputEventSystem>(keyMapping.get());
    return InputBackends{std::move(keyMapping), std::move(events), std::make_unique<KernelBootSession>(root)};
}

}  // namespace

std::unique_ptr<InputObservation> UnavailableInputEventSystem::observeApplicationActivation(
    std::function<void(const RunningApplication&)>) {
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

InputBackends makeInputBackends(const HostRoot& root) {
    if (root.root() == "/")
        return InputBackends{std::make_unique<UnavailableHidKeyMapping>(),
                             std::make_unique<UnavailableInputEventSystem>(),
                             std::make_unique<KernelBootSession>(root)};
    return simulatedInputBackends(root);
}

}  // namespace quillmar::platform
