#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Pointer/UtilityMouseProfile.h"
#include "Quillmar/Utilities/Pointer/UtilityMouseProfileMonitor.h"

namespace quillmar::utilities::views::presentation {

// The speed fields: the pointer shown as its offset from the default 1.5, the scroll speed in
// percent; a typed value is held to the slider's range (upper bound first, then lower).
double pointerFieldValue(double pointerSpeed);
double pointerSpeedFromField(double typed);
double scrollFieldValue(double scrollSpeed);
double scrollSpeedFromField(double typed);

// The editor's drafts brought up to the model. A mouse whose saved speeds changed since the
// last synchronisation (or that has no draft yet) takes its saved profile; otherwise its
// edited speeds are kept (the rest follows the saved profile), so saving one mouse, or a
// switch saved with the settings, never discards unsaved speeds. Mice without a saved profile
// keep their draft or start from `fallback`. Drafts of mice no longer listed stay.
void synchronizeMouseProfileDrafts(
    std::map<std::string, input::UtilityMouseProfile>& drafts,
    std::map<std::string, input::UtilityMouseProfile>& lastSaved, const std::vector<input::UtilityMouseDevice>& devices,
    const std::map<std::string, input::UtilityMouseProfile>& saved,
    const std::function<input::UtilityMouseProfile(const input::UtilityMouseDevice&)>& fallback);

}  // namespace quillmar::utilities::views::presentation
