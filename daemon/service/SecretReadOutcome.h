#pragma once

#include <cstdint>
#include <string>

namespace quillmar::service {

// The detailed result of reading a keychain entry, for callers that must tell a locked or
// broken keychain from a missing entry.
struct SecretReadOutcome {
    enum class Kind { found, temporarilyUnavailable, fatal, notFound };

    Kind kind = Kind::notFound;
    std::string text;         // set for `found`
    std::int32_t status = 0;  // set for `temporarilyUnavailable` and `fatal`

    static SecretReadOutcome found(std::string text) { return {Kind::found, std::move(text), 0}; }
    static SecretReadOutcome temporarilyUnavailable(std::int32_t status) {
        return {Kind::temporarilyUnavailable, {}, status};
    }
    static SecretReadOutcome fatal(std::int32_t status) { return {Kind::fatal, {}, status}; }
    static SecretReadOutcome notFound() { return {Kind::notFound, {}, 0}; }
};

}  // namespace quillmar::service
