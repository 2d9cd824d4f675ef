#pragma once

#include <string>

namespace quillmar::uikit {

// One page of a feature's explanation: the interface keys of its heading and its body.
struct FeatureModalPage {
    std::string heading;
    std::string content;

    bool operator==(const FeatureModalPage&) const = default;
};

}  // namespace quillmar::uikit
