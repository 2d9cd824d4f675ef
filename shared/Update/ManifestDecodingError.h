#pragma once

#include <string>

namespace quillmar::shared {

// A manifest that is not the expected JSON document at all (not JSON, a key missing or of the
// wrong type). Kept apart from the release rules' refusal, as the decoder's own error.
struct ManifestDecodingError {
    std::string message;

    bool operator==(const ManifestDecodingError&) const = default;
};

}  // namespace quillmar::shared
