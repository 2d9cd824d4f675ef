#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace quillmar::shared {

// The texts that stand for an enumeration's cases in files, logs and replies, one row a case,
// read both ways.
template <class Enum, std::size_t N>
using RawValues = std::array<std::pair<Enum, std::string_view>, N>;

// The case's text; nothing for a value the table does not hold.
template <class Enum, std::size_t N>
constexpr std::optional<std::string_view> rawValueIn(const RawValues<Enum, N>& table, Enum value) {
    for (const auto& [candidate, raw] : table) {
        if (candidate == value) return raw;
    }
    return std::nullopt;
}

// The case of this exact text; nothing for any other text.
template <class Enum, std::size_t N>
constexpr std::optional<Enum> caseOfRawValue(const RawValues<Enum, N>& table, std::string_view raw) {
    for (const auto& [value, candidate] : table) {
        if (candidate == raw) return value;
    }
    return std::nullopt;
}

}  // namespace quillmar::shared
