#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace quillmar::shared {

// An absent value crosses the socket and goes into files as JSON null, never as a made-up default.
template <typename T>
nlohmann::json orNull(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace quillmar::shared
