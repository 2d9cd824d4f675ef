/*
 * Maps resource domains to their names and back through one shared table.
 */
#include "daemon/policy/ResourceDomain.h"

#include "shared/Text/RawValues.h"

namespace quillmar::policy {
namespace {

// A new enumerator needs a row here and a larger array size; without its row, rawValue would
// report it as "smcFan".
constexpr shared::RawValues<ResourceDomain, 4> kRawValues{{
    {ResourceDomain::smcFan, "smcFan"},
    {ResourceDomain::ioKitPower, "ioKitPower"},
    {ResourceDomain::systemState, "systemState"},
    {ResourceDomain::dataIO, "dataIO"},
}};

}  // namespace

std::string rawValue(ResourceDomain domain) {
    return std::string(shared::rawValueIn(kRawValues, domain).value_or("smcFan"));
}

std::optional<ResourceDomain> resourceDomainFromRaw(std::string_view text) {
    return shared::caseOfRawValue(kRawValues, text);
}

}  // namespace quillmar::policy
