/*
 * Builds a copy of a JSON message for logging in which values under sensitive keys are replaced.
 * The two functions call each other to walk nested objects and arrays, and the input stays
 * unchanged.
 */
#include "Quillmar/ControlCore/QuillmarIPCLogRedactor.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace quillmar::controlcore::QuillmarIPCLogRedactor {
namespace {

// A value that sits under a harmless key, or in an array (elements have no key, so a text
// element is never replaced).
nlohmann::json redactValue(const nlohmann::json& value) {
    if (value.is_object()) return redact(value);
    if (value.is_array()) {
        nlohmann::json result = nlohmann::json::array();
        for (const auto& element : value) result.push_back(redactValue(element));
        return result;
    }
    return value;
}

}  // namespace

bool isSensitiveKey(std::string_view key) {
    // Only the key is lowered, so the fragments must be lowercase to match. A fragment counts
    // anywhere inside the key.
    std::string lowered(key);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(sensitiveKeyFragments.begin(), sensitiveKeyFragments.end(),
                       [&](std::string_view fragment) { return lowered.find(fragment) != std::string::npos; });
}

nlohmann::json redact(const nlohmann::json& dictionary) {
    // No endless recursion: redactValue calls back only for objects.
    if (!dictionary.is_object()) return redactValue(dictionary);
    nlohmann::json result = nlohmann::json::object();
    // A sensitive key hides its whole value, nested objects and arrays included, without
    // descending into it.
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
        result[it.key()] = isSensitiveKey(it.key()) ? nlohmann::json("<redacted>") : redactValue(it.value());
    return result;
}

}  // namespace quillmar::controlcore::QuillmarIPCLogRedactor
