#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Quillmar/Utilities/Common/UtilityError.h"
#include "platform/core/DefaultsStore.h"

namespace quillmar::utilities::input {

enum class UtilityPeripheralAliasKind { keyboard, mouse };
std::string_view rawValue(UtilityPeripheralAliasKind kind);

// The keyboard or mouse whose user-given name is being edited: a snapshot taken when the
// rename was asked for.
struct UtilityDeviceAliasTarget {
    UtilityPeripheralAliasKind kind = UtilityPeripheralAliasKind::mouse;
    std::string deviceID;
    std::string originalName;
    std::optional<std::string> alias;

    // "keyboard:<id>" or "mouse:<id>", so a keyboard and a mouse with one id stay apart.
    std::string id() const;
    bool operator==(const UtilityDeviceAliasTarget&) const = default;
};

enum class UtilityPeripheralAliasErrorCode { invalidName, disconnected };

class UtilityPeripheralAliasError final : public UtilityError {
public:
    explicit UtilityPeripheralAliasError(UtilityPeripheralAliasErrorCode code);
    UtilityPeripheralAliasErrorCode reason() const { return reason_; }

private:
    UtilityPeripheralAliasErrorCode reason_;
};

// The names users give their keyboards and mice, by kind and device identity. Owned and used
// on the main thread.
class UtilityPeripheralAliasStore {
public:
    static constexpr const char* storeKey = "utility.peripheral-aliases.v1";
    // What could not be read: entries that are not names, or a whole record of another
    // version, kept here before the next save replaces the record.
    static constexpr const char* keptAsideKey = "utility.peripheral-aliases.kept-aside.v1";
    static constexpr std::size_t maximumCharacters = 40;

    explicit UtilityPeripheralAliasStore(platform::DefaultsStore& defaults);

    std::optional<std::string> alias(UtilityPeripheralAliasKind kind, const std::string& id) const;
    // Stores the trimmed name, or removes the alias when the name is absent, then saves.
    void setAlias(const std::optional<std::string>& name, UtilityPeripheralAliasKind kind, const std::string& id);

    // The trimmed name when it is one a user may give; none otherwise.
    static std::optional<std::string> validatedName(const std::string& name);

private:
    void save();

    platform::DefaultsStore& defaults_;
    std::map<std::string, std::map<std::string, std::string>> aliases_;
    std::optional<nlohmann::json> unread_;  // stored data not taken in, moved aside at the first save
};

}  // namespace quillmar::utilities::input
