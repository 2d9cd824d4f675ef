#pragma once

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmar::controlcore {

// Makes a socket request or reply fit for a log line: values under keys that may carry
// secrets, paths or free text become "<redacted>". Only log lines use the copy; the wire
// always carries the original.
namespace QuillmarIPCLogRedactor {

inline constexpr std::array<std::string_view, 10> sensitiveKeyFragments = {
    "token", "secret", "password", "sha256", "webhook", "path", "message", "detail", "output", "email"};

// A copy of a dictionary with the sensitive values replaced at every nesting level.
nlohmann::json redact(const nlohmann::json& dictionary);

// True when the lower-cased key contains one of the fragments.
bool isSensitiveKey(std::string_view key);

}  // namespace QuillmarIPCLogRedactor
}  // namespace quillmar::controlcore
