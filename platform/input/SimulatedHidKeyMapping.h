#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/input/HidKeyMapping.h"

namespace quillmar::platform {

// Keyboard services and their key mappings kept in memory: the tests' keyboards and the
// demo's under a private host root. Failures are switched on per service.
class SimulatedHidKeyMapping final : public HidKeyMappingProperty {
public:
    std::vector<std::uint64_t> serviceIDs() override;
    HidKeyMappingList read(std::optional<std::uint64_t> service) override;
    void write(std::optional<std::uint64_t> service, const HidKeyMappingList& mapping) override;

    void addService(std::uint64_t service, HidKeyMappingList mapping = {});
    void removeService(std::uint64_t service);
    // Sets a mapping as other software would, past every failure switch.
    void setMapping(std::optional<std::uint64_t> service, HidKeyMappingList mapping);
    HidKeyMappingList mapping(std::optional<std::uint64_t> service) const;

    void setReadFails(std::uint64_t service, bool fails);
    void setWriteFails(std::uint64_t service, bool fails);
    // Writes to the service are accepted but not kept, so the read-back differs.
    void setWriteIgnored(std::uint64_t service, bool ignored);
    // A restart: every mapping is gone, the services stay.
    void reboot();

    // The usage a key of `service` sends once the service's mapping is applied.
    std::uint64_t translate(std::uint64_t service, std::uint64_t usage) const;
    std::size_t writeCount() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, HidKeyMappingList> services_;
    HidKeyMappingList system_;
    std::set<std::uint64_t> readFails_;
    std::set<std::uint64_t> writeFails_;
    std::set<std::uint64_t> writeIgnored_;
    std::size_t writeCount_ = 0;
};

}  // namespace quillmar::platform
