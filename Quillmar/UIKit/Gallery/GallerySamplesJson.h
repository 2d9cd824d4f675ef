#pragma once

#include <string_view>

namespace quillmar::uikit::gallery {

// The gallery's sample texts (GallerySamples.json), compiled in.
std::string_view gallerySamplesJson();

}  // namespace quillmar::uikit::gallery
