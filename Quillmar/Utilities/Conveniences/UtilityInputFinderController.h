#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Quillmar/Utilities/Common/UtilityWorkbenchText.h"

namespace quillmar::utilities::conveniences {

// The file manager conveniences as the workbench reaches them. Calls block, so the workbench
// makes them on its read work queue; failures are thrown as UtilityError.
class UtilityInputFinderController {
public:
    virtual ~UtilityInputFinderController() = default;

    // Shows or hides the path bar of the front file manager window and returns the state read
    // back afterwards.
    virtual bool setLiveFinderPathBar(bool enabled) = 0;
    // The value stored under the key in the preferences domain ("com.apple.finder", or the
    // global domain); none when nothing is stored.
    virtual std::optional<nlohmann::json> copyPreferenceValue(const std::string& key, const std::string& domain) = 0;
    // Why the path bar cannot be switched here, known before anyone tries; none when it may be.
    virtual std::optional<workbench::UtilityWorkbenchText> pathBarUnavailableReason() { return std::nullopt; }
};

}  // namespace quillmar::utilities::conveniences
