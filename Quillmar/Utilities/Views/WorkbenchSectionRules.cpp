#include <algorithm>

#include "Quillmar/Utilities/Storage/UtilityStorageController.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"

namespace quillmar::utilities::views::presentation {
namespace {

// The storage area's own reasons, said in the user's language; a reason the system gave (a
// disk service's refusal) is shown as it came.
std::string ejectReason(const std::optional<std::string>& message, const Translate& tr) {
    using Controller = storage::UtilityStorageController;
    if (!message || *message == Controller::unconfirmedMessage) return tr(ejectUnconfirmedKey);
    if (*message == Controller::inUseMessage) return tr("utility.views.eject_in_use");
    if (*message == Controller::unverifiedMessage) return tr("utility.views.eject_unverified");
    if (*message == Controller::goneMessage) return tr("utility.views.eject_gone");
    return *message;
}

}  // namespace

std::vector<EjectResultLine> ejectResultLines(const std::vector<storage::UtilityEjectResult>& results,
                                              const Translate& tr) {
    std::vector<EjectResultLine> lines;
    lines.reserve(results.size());
    for (const auto& result : results) {
        EjectResultLine line{.volumeID = result.volume.id, .text = {}, .ejected = result.ejected};
        if (result.ejected)
            line.text = filled(tr("utility.ui.19ee7be8ca"), {result.volume.name});
        else
            line.text = result.volume.name + ": " + ejectReason(result.message, tr);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string dropLogHeader(network::UtilityNetworkState state, const Translate& tr) {
    // The state's own name, untranslated, as the log records it.
    return filled(tr("utility.ui.87a068c099"), {network::rawValue(state)});
}

std::vector<DropLogRow> dropLogRows(const std::vector<network::UtilityConnectionDrop>& drops,
                                    const std::function<std::string(platform::Clock::WallTime)>& formatDate) {
    std::vector<DropLogRow> rows;
    rows.reserve(drops.size());
    for (std::size_t at = drops.size(); at-- > 0;) {
        const auto& drop = drops[at];
        rows.push_back({.id = "drop-" + std::to_string(at),
                        .text = std::string(network::rawValue(drop.state)) + " · " + formatDate(drop.startedAt)});
    }
    return rows;
}

double pointerFieldValue(double pointerSpeed) {
    return pointerSpeed - 1.5;
}

double pointerSpeedFromField(double typed) {
    return std::max(std::min(typed + 1.5, 3.0), 0.0);
}

double scrollFieldValue(double scrollSpeed) {
    return scrollSpeed * 100.0;
}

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
            lastSaved.erase(device.id);
            if (draft == drafts.end()) drafts[device.id] = fallback(device);
        }
    }
}

}  // namespace quillmar::utilities::views::presentation
