/*
 * Reads the consent afresh from the store at each call and caches nothing.
 */
#include "Quillmar/Telemetry/QuillmarActivityPrivacy.h"

namespace quillmar::settings {

bool QuillmarActivityPrivacy::isCollectionEnabled(const platform::DefaultsStore& defaults) {
    return defaults.boolean(kCollectionEnabledKey).value_or(false);
}

}  // namespace quillmar::settings
