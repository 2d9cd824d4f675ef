/*
 * Gives the strict and the lenient reads one common shape, so that a template such as
 * decodePowerPolicy takes its conversion rules as a type parameter. The adapters store no values:
 * each call looks its key up again in the referenced object.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shared/DaemonLink/LenientReplyFields.h"
#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::shared {

// The members of one reply object under one reading, so that a decoder is written once for
// both readings (see ReplyReading).
struct StrictMembers {
    // Borrowed, not copied: the JSON object has to outlive the adapter.
    const nlohmann::json& object;

    std::optional<std::string> text(std::string_view key) const { return ReplyFields::text(object, key); }
    std::optional<std::int64_t> integer(std::string_view key) const { return ReplyFields::integer(object, key); }
    std::optional<double> number(std::string_view key) const { return ReplyFields::number(object, key); }
    std::optional<bool> boolean(std::string_view key) const { return ReplyFields::boolean(object, key); }
};

// A read that a shared decoder calls has to exist here and in StrictMembers under the same name,
// or the decoder does not compile for both.
struct LenientMembers {
    const nlohmann::json& object;

    std::optional<std::string> text(std::string_view key) const {
        return LenientReplyFields::text(LenientReplyFields::member(object, key));
    }
    std::optional<std::int64_t> integer(std::string_view key) const {
        return LenientReplyFields::integer(LenientReplyFields::member(object, key));
    }
    std::optional<double> number(std::string_view key) const {
        return LenientReplyFields::number(LenientReplyFields::member(object, key));
    }
    std::optional<bool> boolean(std::string_view key) const {
        return LenientReplyFields::boolean(LenientReplyFields::member(object, key));
    }
};

}  // namespace quillmar::shared
