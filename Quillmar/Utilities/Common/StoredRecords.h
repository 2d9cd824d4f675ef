#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/DefaultsStore.h"

namespace quillmar::utilities {

// The JSON document stored as data under the key; nothing when absent or unreadable.
inline std::optional<nlohmann::json> storedDocument(const platform::DefaultsStore& defaults, std::string_view key) {
    const auto bytes = defaults.data(std::string(key));
    if (!bytes) return std::nullopt;
    auto document = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

// The strings of an array, every element a string; nothing for anything else.
inline std::optional<std::vector<std::string>> stringElements(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& element : value) {
        if (!element.is_string()) return std::nullopt;
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

inline std::optional<std::vector<std::string>> stringElements(const std::optional<nlohmann::json>& value) {
    return value ? stringElements(*value) : std::nullopt;
}

// The records of a stored object by their keys, all of them readable or none at all: a record
// `Record::fromJson` cannot read leaves the whole set as the user would not expect it.
template <class Record>
std::map<std::string, Record> storedRecords(const std::optional<nlohmann::json>& document) {
    std::map<std::string, Record> records;
    if (!document || !document->is_object()) return records;
    for (const auto& [key, value] : document->items()) {
        auto record = Record::fromJson(value);
        if (!record) return {};
        records.emplace(key, std::move(*record));
    }
    return records;
}

}  // namespace quillmar::utilities
