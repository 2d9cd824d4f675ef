#pragma once

#include "platform/core/DefaultsStore.h"

namespace quillmar::settings {

// The user's consent to usage-activity collection, as the settings page stores it.
class QuillmarActivityPrivacy {
public:
    static constexpr const char* kCollectionEnabledKey = "privacy.activityTelemetryEnabled";

    // On only when the key is there and reads as true; an absent key means off.
    static bool isCollectionEnabled(const platform::DefaultsStore& defaults);
};

}  // namespace quillmar::settings
