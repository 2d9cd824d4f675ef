#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/Utilities/Audio/UtilityAudioTypes.h"
#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"

// The audio devices' section of the detail sheet and the output sample-rate card, without Qt:
// the rows in the user's working order and how they merge with what the model reads, the
// pending volumes, the drop rule, and what each row and the card offer.
namespace quillmar::utilities::views::presentation {

using AudioDirection = audio::UtilityAudioDirection;
using AudioDevice = audio::UtilityAudioDevice;

// The key of a pending volume: "output:<uid>" or "input:<uid>".
std::string audioDraftKey(AudioDirection direction, std::string_view uid);
// The device's own volume in `direction`, when it has one.
std::optional<double> deviceVolume(const AudioDevice& device, AudioDirection direction);

// The section's drafts: the direction shown, its rows in the order the user works in and the
// volumes the sliders hold until applied. They live as long as the sheet.
class UtilityAudioSectionState {
public:
    AudioDirection direction() const { return direction_; }
    const std::vector<AudioDevice>& rows() const { return rows_; }
    const std::map<std::string, double>& volumeDrafts() const { return drafts_; }

    // Merges a fresh list from the model: rows keep their on-screen place with fresh data,
    // vanished devices go, new ones are appended in the model's order.
    void synchronizeAudioRows(const std::vector<AudioDevice>& devices);
    // Every device with a volume in the current direction seeds its pending volume with it;
    // the others keep theirs. Nothing is removed.
    void synchronizeAudioVolumeDrafts(const std::vector<AudioDevice>& devices);
    // Another direction shows the model's order of it, not a merge.
    void switchDirection(AudioDirection direction, const std::vector<AudioDevice>& devices);
    // The model's list as it stands, dropping the on-screen order (after a device is forgotten).
    void replaceRows(const std::vector<AudioDevice>& devices) { rows_ = devices; }

    // The slider's value: the pending volume, else the device's, else 0.
    double audioVolume(const AudioDevice& device, AudioDirection direction) const;
    void setAudioVolume(const AudioDevice& device, AudioDirection direction, double value);
    // What the apply button sends: the pending volume, else the device's own.
    std::optional<float> volumeToApply(const AudioDevice& device, AudioDirection direction) const;

    // A row dropped on another lands right in front of it. False, and the rows as they were,
    // when source and target are one row or either is not listed.
    bool moveAudioDevice(std::string_view source, std::string_view target);
    // A row dropped between rows: `from` moves to before the row now at `to` (the row count
    // for the end). False when nothing moved.
    bool moveAudioRow(std::size_t from, std::size_t to);

private:
    AudioDirection direction_ = AudioDirection::output;
    std::vector<AudioDevice> rows_;
    std::map<std::string, double> drafts_;
};

// What one device row shows.
struct AudioRowView {
    enum class Control { none, makeDefault, disconnected, noVolume, volume };

    std::string_view statusKey{};
    const uikit::DynamicColor* statusColor = nullptr;
    double nameOpacity = 1.0;
    Control control = Control::none;
    // The slider and its label, for the volume control.
    double shownVolume = 0;
    std::string percentText;
};

struct AudioRowFacts {
    bool included = false;
    bool isDefault = false;
};

AudioRowView audioRowView(UtilityBackendFeatureID feature, const AudioDevice& device, AudioRowFacts facts,
                          const UtilityAudioSectionState& state);
// 0.567 reads "56%": truncated toward zero.
std::string volumePercentText(double value);

// --- Output sample rate ---------------------------------------------------------------------

// 48000 reads "48 kHz", 88200 "88.2 kHz".
std::string sampleRateLabel(double hertz);

struct SampleRateOption {
    std::string label;
    double rate = 0;
};

struct SampleRateCardState {
    const audio::UtilityOutputSampleRateSnapshot* snapshot = nullptr;
    double selected = 0;
    bool busy = false;
    std::optional<std::string> message{};
    bool hasError = false;
    bool canApply = false;
};

struct SampleRateCardView {
    std::optional<std::string> deviceLine;
    std::string deviceName;
    std::vector<SampleRateOption> options;
    bool pickerEnabled = false;
    bool applyEnabled = false;
    double applyOpacity = 0.45;
    bool showsProgress = false;
    std::optional<std::string> message;
    const uikit::DynamicColor* messageColor = nullptr;
};

// `deviceLineFormat` is the device line's text with its two "%s"; `placeholder` the one option
// shown without a device.
SampleRateCardView sampleRateCardView(const SampleRateCardState& state, std::string_view deviceLineFormat,
                                      std::string_view placeholder);

}  // namespace quillmar::utilities::views::presentation
