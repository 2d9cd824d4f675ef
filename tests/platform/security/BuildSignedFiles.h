#pragma once

#include <filesystem>

namespace quillmar::platform {

// Built and signed by the build with its development key (tests/platform/security).
inline const std::filesystem::path kProbe = QUILLMAR_TEST_PEER_PROBE;
inline const std::filesystem::path kBuildPublicKey = QUILLMAR_TEST_BUILD_PUBLIC_KEY;

}  // namespace quillmar::platform
