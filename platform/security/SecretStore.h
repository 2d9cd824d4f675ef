#pragma once

#include <optional>
#include <string>

namespace quillmar::platform {

// Secrets by service and account (the keychain's generic-password items). Values are never
// logged and never leave the process except to the place that needs them.
class SecretStore {
public:
    enum class Status { ok, notFound, failed };

    struct ReadResult {
        Status status = Status::notFound;
        std::string value;  // set when status is ok
        std::string error;  // set when status is failed; never contains the value
    };

    virtual ~SecretStore() = default;

    // A missing item is Status::notFound, not a failure.
    virtual ReadResult read(const std::string& service, const std::string& account) const = 0;
    // Adds or replaces the item; false with `error` set on failure.
    virtual bool write(const std::string& service, const std::string& account, const std::string& value,
                       std::string* error = nullptr) = 0;
    // Removing a missing item succeeds.
    virtual bool remove(const std::string& service, const std::string& account, std::string* error = nullptr) = 0;
};

}  // namespace quillmar::platform
