/*
 * Keeps one mapping list per keyboard service and one for the whole system, which is chosen by
 * passing no service. The HidKeyMappingProperty calls obey the per-service failure switches, while
 * setMapping and mapping go past them to arrange and inspect the state. Public methods take the
 * same non-recursive mutex, so none of them may call another while holding it.
 */
#include "platform/input/SimulatedHidKeyMapping.h"

#include "platform/core/BlockingCall.h"

namespace quillmar::platform {

namespace {

// Expects the caller to hold the mutex. Switching on twice or off when not on changes nothing.
void include(std::set<std::uint64_t>& services, std::uint64_t service, bool included) {
    if (included)
        services.insert(service);
    else
        services.erase(service);
}

}  // namespace

std::vector<std::uint64_t> SimulatedHidKeyMapping::serviceIDs() {
    BlockingCall blocking{"key mapping", "serviceIDs"};
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> ids;
    for (const auto& [id, mapping] : services_) ids.push_back(id);
    return ids;
}

HidKeyMappingList SimulatedHidKeyMapping::read(std::optional<std::uint64_t> service) {
    BlockingCall blocking{"key mapping", "read"};
    std::lock_guard lock(mutex_);
    if (!service) return system_;
    // The failure switches apply to services alone; the system mapping above can always be read.
    // An unknown service and a failing one give the same error, so a caller cannot tell them
    // apart.
    const auto found = services_.find(*service);
    if (found == services_.end() || readFails_.contains(*service))
        throw HidKeyMappingError("The keyboard's key mapping could not be read.");
    return found->second;
}

void SimulatedHidKeyMapping::write(std::optional<std::uint64_t> service, const HidKeyMappingList& mapping) {
    BlockingCall blocking{"key mapping", "write"};
    std::lock_guard lock(mutex_);
    // Counts attempts, not successes: a write that throws or is ignored below is included.
    ++writeCount_;
    if (!service) {
        system_ = mapping;
        return;
    }
    const auto found = services_.find(*service);
    if (found == services_.end() || writeFails_.contains(*service))
        throw HidKeyMappingError("The keyboard's key mapping could not be changed.");
    // An ignored write returns normally with the old list kept, so only reading back reveals it.
    if (!writeIgnored_.contains(*service)) found->second = mapping;
}

void SimulatedHidKeyMapping::addService(std::uint64_t service, HidKeyMappingList mapping) {
    std::lock_guard lock(mutex_);
    // Adding a service that exists replaces its mapping.
    services_[service] = std::move(mapping);
}

void SimulatedHidKeyMapping::removeService(std::uint64_t service) {
    std::lock_guard lock(mutex_);
    // The failure switches are kept by number, so a service added again under the same one still
    // fails as before.
    services_.erase(service);
}

void SimulatedHidKeyMapping::setMapping(std::optional<std::uint64_t> service, HidKeyMappingList mapping) {
    std::lock_guard lock(mutex_);
    // Naming an unknown service creates it, whereas write() throws for one.
    if (service)
        services_[*service] = std::move(mapping);
    else
        system_ = std::move(mapping);
}

HidKeyMappingList SimulatedHidKeyMapping::mapping(std::optional<std::uint64_t> service) const {
    std::lock_guard lock(mutex_);
    if (!service) return system_;
    const auto found = services_.find(*service);
    // An unknown service gives an empty list, the same as a service with no mapping.
    return found == services_.end() ? HidKeyMappingList{} : found->second;
}

void SimulatedHidKeyMapping::setReadFails(std::uint64_t service, bool fails) {
    std::lock_guard lock(mutex_);
    include(readFails_, service, fails);
}

void SimulatedHidKeyMapping::setWriteFails(std::uint64_t service, bool fails) {
    std::lock_guard lock(mutex_);
    include(writeFails_, service, fails);
}

void SimulatedHidKeyMapping::setWriteIgnored(std::uint64_t service, bool ignored) {
    std::lock_guard lock(mutex_);
    include(writeIgnored_, service, ignored);
}

void SimulatedHidKeyMapping::reboot() {
    std::lock_guard lock(mutex_);
    // Clears the lists but keeps the map entries, the failure switches and the write count.
    for (auto& [id, mapping] : services_) mapping.clear();
    system_.clear();
}

std::uint64_t SimulatedHidKeyMapping::translate(std::uint64_t service, std::uint64_t usage) const {
    std::lock_guard lock(mutex_);
    const auto found = services_.find(service);
    if (found == services_.end()) return usage;
    // The first entry with a matching source wins and its destination is not looked up again. With
    // A to B and B to A, pressing A gives B rather than going round to A. Entries lacking either
    // key are skipped, and the system mapping is not consulted.
    for (const auto& entry : found->second) {
        const auto source = entry.find(hidKeyMappingSourceKey);
        const auto destination = entry.find(hidKeyMappingDestinationKey);
        if (source != entry.end() && destination != entry.end() && source->second == usage) return destination->second;
    }
    return usage;
}

std::size_t SimulatedHidKeyMapping::writeCount() const {
    std::lock_guard lock(mutex_);
    return writeCount_;
}

}  // namespace quillmar::platform
