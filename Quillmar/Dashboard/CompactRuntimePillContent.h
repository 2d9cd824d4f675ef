#pragma once

#include <string>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::dashboard {

// One pill of the runtime panel: a caption and a value, both shown as they are.
struct CompactRuntimePillContent {
    std::string title;
    std::string value;
    uikit::DynamicColor color;

    friend bool operator==(const CompactRuntimePillContent&, const CompactRuntimePillContent&) = default;
};

}  // namespace quillmar::dashboard
