#include "daemon/policy/ResourceDomain.h"

namespace quillmar::policy {

std::string rawValue(ResourceDomain domain) {
    switch (domain) {
        case ResourceDomain::smcFan:
            return "smcFan";
        case ResourceDomain::ioKitPower:
            return "ioKitPower";
        case ResourceDomain::systemState:
            return "systemState";
        case ResourceDomain::dataIO:
            return "dataIO";
    }
    return "smcFan";
}

std::optional<ResourceDomain> resourceDomainFromRaw(std::string_view text) {
    for (auto domain : kAllResourceDomains) {
        if (rawValue(domain) == text) return domain;
    }
    return std::nullopt;
}

}  // namespace quillmar::policy
