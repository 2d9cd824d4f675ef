#pragma once

#include <string>
#include <utility>

namespace quillmar::platform {

// The key and signature calls say why they failed through an optional text: a null pointer means
// the caller does not want it.
inline void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace quillmar::platform
