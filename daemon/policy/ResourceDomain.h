#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::policy {

// The resource a feature request competes for; one winner per domain. In JSON: the name.
enum class ResourceDomain { smcFan, ioKitPower, systemState, dataIO };

inline constexpr std::array<ResourceDomain, 4> kAllResourceDomains{ResourceDomain::smcFan, ResourceDomain::ioKitPower,
                                                                   ResourceDomain::systemState, ResourceDomain::dataIO};

std::string rawValue(ResourceDomain domain);
std::optional<ResourceDomain> resourceDomainFromRaw(std::string_view text);

}  // namespace quillmar::policy
