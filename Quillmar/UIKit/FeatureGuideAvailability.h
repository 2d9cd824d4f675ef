#pragma once

namespace quillmar::uikit {

// Whether a feature's explanation is ready to be shown.
enum class FeatureGuideAvailability {
    copyReady,    // the approved explanation pages exist
    hold,         // withheld: the row and the detail modal show the common on-hold texts
    unsupported,  // the feature is not supported: only the first explanation page is shown
};

}  // namespace quillmar::uikit
