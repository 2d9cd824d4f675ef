/*
 * Holds the audio section's row order and volume drafts, and turns devices and sample rates into
 * plain values for the widgets to show. The drafts are keyed by direction and UID, and they take
 * precedence over the reported volume both when a row is drawn and when a volume is applied.
 * Device updates pass through the two synchronize methods, which keep the user's row order but
 * overwrite drafts with reported volumes. The view functions below change no state, so they can be
 * called again on each redraw.
 */
#include "Quillmar/Utilities/Audio/Views/WorkbenchAudioPresentation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"

namespace quillmar::utilities::views::presentation {

using uikit::DS;

// The direction prefix keeps a device that has both input and output from sharing one draft: UID
// "A1" gives "output:A1" and "input:A1".
std::string audioDraftKey(AudioDirection direction, std::string_view uid) {
    return std::string(audio::rawValue(direction)) + ":" + std::string(uid);
}

// An empty result means the device reports no volume in this direction, which differs from a
// reported volume of 0.
std::optional<double> deviceVolume(const AudioDevice& device, AudioDirection direction) {
    const auto& volume = direction == AudioDirection::output ? device.outputVolume : device.inputVolume;
    if (!volume) return std::nullopt;
    return static_cast<double>(*volume);
}

// --- The section's drafts ---------------------------------------------------------------------

void UtilityAudioSectionState::synchronizeAudioRows(const std::vector<AudioDevice>& devices) {
    // The index points into the caller's list and is used only during this call. If a UID occurs
    // twice, emplace keeps the first entry.
    std::unordered_map<std::string, const AudioDevice*> index;
    for (const auto& device : devices) index.emplace(device.uid, &device);
    std::set<std::string> shown;
    std::vector<AudioDevice> merged;
    // Rows already shown keep their order but take the fresh device data, and those no longer
    // listed drop out. New devices then follow at the end: rows A, B, C with devices C, D, A
    // become A, C, D.
    for (const auto& row : rows_) {
        shown.insert(row.uid);
        if (const auto found = index.find(row.uid); found != index.end()) merged.push_back(*found->second);
    }
    for (const auto& device : devices)
        if (!shown.contains(device.uid)) merged.push_back(device);
    rows_ = std::move(merged);
}

void UtilityAudioSectionState::synchronizeAudioVolumeDrafts(const std::vector<AudioDevice>& devices) {
    // A device that reports no volume, or is not in the list, keeps the draft it had.
    for (const auto& device : devices)
        if (const auto volume = deviceVolume(device, direction_))
            drafts_[audioDraftKey(direction_, device.uid)] = *volume;
}

void UtilityAudioSectionState::switchDirection(AudioDirection direction, const std::vector<AudioDevice>& devices) {
    // The direction must change first, because the draft synchronization below builds its keys
    // from it. The rows are replaced, not merged, so the order of the other direction does not
    // carry over.
    direction_ = direction;
    rows_ = devices;
    synchronizeAudioVolumeDrafts(devices);
}

double UtilityAudioSectionState::audioVolume(const AudioDevice& device, AudioDirection direction) const {
    if (const auto found = drafts_.find(audioDraftKey(direction, device.uid)); found != drafts_.end())
        return found->second;
    return deviceVolume(device, direction).value_or(0);
}

void UtilityAudioSectionState::setAudioVolume(const AudioDevice& device, AudioDirection direction, double value) {
    drafts_[audioDraftKey(direction, device.uid)] = value;
}

// Looks up the draft and then the reported volume, as audioVolume does, but returns nothing where
// that falls back to 0, so a missing volume cannot be applied as silence.
std::optional<float> UtilityAudioSectionState::volumeToApply(const AudioDevice& device,
                                                             AudioDirection direction) const {
    if (const auto found = drafts_.find(audioDraftKey(direction, device.uid)); found != drafts_.end())
        return static_cast<float>(found->second);
    const auto own = deviceVolume(device, direction);
    if (!own) return std::nullopt;
    return static_cast<float>(*own);
}

// Places the source row directly before the target row. With A, B, C, moving A onto C gives B, A,
// C, and moving C onto A gives C, A, B. False means the order is as it was.
bool UtilityAudioSectionState::moveAudioDevice(std::string_view source, std::string_view target) {
    if (source == target) return false;
    const auto byUID = [](std::string_view uid) { return [uid](const AudioDevice& row) { return row.uid == uid; }; };
    const auto from = std::find_if(rows_.begin(), rows_.end(), byUID(source));
    if (from == rows_.end()) return false;
    // The index is saved because erasing invalidates the iterator, and the row may have to go back
    // to its place.
    const auto at = static_cast<std::size_t>(from - rows_.begin());
    AudioDevice moved = std::move(*from);
    rows_.erase(from);
    // The target is searched for after the erase, so the iterator is valid for the insert.
    const auto to = std::find_if(rows_.begin(), rows_.end(), byUID(target));
    if (to == rows_.end()) {
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(std::min(at, rows_.size())), std::move(moved));
        return false;
    }
    rows_.insert(to, std::move(moved));
    return true;
}

// Here the target is a gap between rows, from 0 to the row count. The gaps just before and just
// after the row leave it in place and count as no move. With A, B, C, moving row 0 to gap 3
// inserts at index 2 and gives B, C, A.
bool UtilityAudioSectionState::moveAudioRow(std::size_t from, std::size_t to) {
    if (from >= rows_.size() || to > rows_.size() || to == from || to == from + 1) return false;
    AudioDevice moved = std::move(rows_[from]);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(from));
    // Offsets count the rows before the move: past the moved row they shift up by one.
    const std::size_t at = to > from ? to - 1 : to;
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
    return true;
}

// --- What a row shows -------------------------------------------------------------------------

std::string volumePercentText(double value) {
    // The fraction is cut off, not rounded, so 0.999 shows as 99% and 100% appears only at full
    // volume.
    return std::to_string(static_cast<long>(std::trunc(value * 100))) + "%";
}

AudioRowView audioRowView(UtilityBackendFeatureID feature, const AudioDevice& device, AudioRowFacts facts,
                          const UtilityAudioSectionState& state) {
    AudioRowView view;
    // Being the default outranks the connection state, which is shown only for the other devices.
    if (facts.isDefault) {
        view.statusKey = "utility.ui.b8c3080b25";
        view.statusColor = &DS::green();
    } else {
        view.statusKey = device.isConnected ? "utility.ui.90704df749" : "utility.ui.85426a6889";
        view.statusColor = &DS::textSec();
    }
    view.nameOpacity = facts.included ? 1.0 : 0.5;
    const auto direction = state.direction();
    if (feature == UtilityBackendFeatureID::audioPriority) {
        // The button is offered only where it would change something: the device is connected,
        // included and not yet the default.
        if (device.isConnected && facts.included && !facts.isDefault) view.control = AudioRowView::Control::makeDefault;
    } else if (feature == UtilityBackendFeatureID::audioVolume) {
        // Connection is tested before volume, so a disconnected device shows as such even if it
        // still carries a volume.
        if (!device.isConnected) {
            view.control = AudioRowView::Control::disconnected;
        } else if (!deviceVolume(device, direction)) {
            view.control = AudioRowView::Control::noVolume;
        } else {
            view.control = AudioRowView::Control::volume;
            // Taken from the draft if there is one, so that slider and percentage agree during a
            // drag.
            view.shownVolume = state.audioVolume(device, direction);
            view.percentText = volumePercentText(view.shownVolume);
        }
    }
    return view;
}

// --- Output sample rate -----------------------------------------------------------------------

std::string sampleRateLabel(double hertz) {
    // Whole kilohertz values get no decimals and others up to six significant digits: 48000 gives
    // "48 kHz", 44100 gives "44.1 kHz".
    const double k = hertz / 1000;
    char text[64];
    // std::round rounds halves away from zero, as the label's rule asks.
    std::snprintf(text, sizeof text, std::round(k) == k ? "%.0f kHz" : "%.6g kHz", k);
    return text;
}

SampleRateCardView sampleRateCardView(const SampleRateCardState& state, std::string_view deviceLineFormat,
                                      std::string_view placeholder) {
    SampleRateCardView view;
    const auto* snapshot = state.snapshot;
    if (snapshot) {
        view.deviceName = snapshot->deviceName;
        view.deviceLine = filled(deviceLineFormat, {snapshot->deviceName, sampleRateLabel(snapshot->currentRate)});
        // The match is exact. A current rate of 96000 with 44100 and 48000 supported gives three
        // options, 96 kHz first.
        const auto& rates = snapshot->supportedRates;
        // A device may report a rate outside its own list: it is still shown, first, so the
        // picker can show what holds; it cannot be applied.
        if (std::find(rates.begin(), rates.end(), snapshot->currentRate) == rates.end())
            view.options.push_back({sampleRateLabel(snapshot->currentRate), snapshot->currentRate});
        for (const double rate : rates) view.options.push_back({sampleRateLabel(rate), rate});
    } else {
        // Without a snapshot the picker still has one entry, the placeholder with rate 0, and
        // stays disabled.
        view.options.push_back({std::string(placeholder), 0});
    }
    view.pickerEnabled = snapshot && snapshot->isSettable && !state.busy;
    // Whether a rate may be applied is decided by whoever fills the state; here it only sets the
    // button and its opacity.
    view.applyEnabled = state.canApply;
    view.applyOpacity = state.canApply ? 1.0 : 0.45;
    view.showsProgress = state.busy;
    view.message = state.message;
    view.messageColor = state.hasError ? &DS::red() : &DS::textSec();
    return view;
}

}  // namespace quillmar::utilities::views::presentation
