/*
 * Converts the two speeds between their stored and typed forms, and merges saved profiles into the
 * editor's drafts without losing unsaved speeds.
 */
#include "Quillmar/Utilities/Pointer/Views/MouseProfileDrafts.h"

#include <algorithm>

namespace quillmar::utilities::views::presentation {

double pointerFieldValue(double pointerSpeed) {
    return pointerSpeed - 1.5;
}

// Typing 0.5 gives 2.0; typing 2 gives 3.5, held to 3.0, and -2 gives -0.5, held to 0.
double pointerSpeedFromField(double typed) {
    return std::max(std::min(typed + 1.5, 3.0), 0.0);
}

double scrollFieldValue(double scrollSpeed) {
    return scrollSpeed * 100.0;
}

// Typing 45 gives 0.45, and 250 gives 2.5, held to 1.
double scrollSpeedFromField(double typed) {
    return std::max(std::min(typed / 100.0, 1.0), 0.0);
}

void synchronizeMouseProfileDrafts(
    std::map<std::string, input::UtilityMouseProfile>& drafts,
    std::map<std::string, input::UtilityMouseProfile>& lastSaved, const std::vector<input::UtilityMouseDevice>& devices,
    const std::map<std::string, input::UtilityMouseProfile>& saved,
    const std::function<input::UtilityMouseProfile(const input::UtilityMouseDevice&)>& fallback) {
    for (const auto& device : devices) {
        const auto stored = saved.find(device.id);
        const auto draft = drafts.find(device.id);
        if (stored != saved.end()) {
            const auto seen = lastSaved.find(device.id);
            // With 1.5 seen, 1.5 saved and 2.0 in the draft, the draft stays; once 2.0 is saved it
            // differs from the 1.5 seen, and the draft takes the saved profile.
            const bool speedsChanged = seen == lastSaved.end() ||
                                       seen->second.pointerSpeed != stored->second.pointerSpeed ||
                                       seen->second.scrollSpeed != stored->second.scrollSpeed;
            if (draft == drafts.end() || speedsChanged) {
                drafts[device.id] = stored->second;
            } else {
                // The switches and the offset follow the saved profile; the edited speeds stay.
                auto kept = stored->second;
                kept.pointerSpeed = draft->second.pointerSpeed;
                kept.scrollSpeed = draft->second.scrollSpeed;
                draft->second = kept;
            }
            lastSaved[device.id] = stored->second;
        } else {
            // Forgetting the mouse makes a profile saved for it later count as changed, so that
            // profile replaces the draft.
            lastSaved.erase(device.id);
            if (draft == drafts.end()) drafts[device.id] = fallback(device);
        }
    }
}

}  // namespace quillmar::utilities::views::presentation
