#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Utilities/Common/UtilityError.h"

namespace quillmar::utilities::audio {

enum class UtilityAudioDirection { output, input };

inline constexpr std::array<UtilityAudioDirection, 2> kUtilityAudioDirections = {UtilityAudioDirection::output,
                                                                                 UtilityAudioDirection::input};

// "output" or "input".
std::string_view rawValue(UtilityAudioDirection direction);

// Volume per element: 0 is the main element, 1 to n the channels.
using UtilityAudioElementMap = std::map<std::uint32_t, float>;

// One audio device as the workbench shows it.
struct UtilityAudioDevice {
    std::string uid;
    std::string name;
    std::uint32_t transport = 0;
    bool supportsOutput = false;
    bool supportsInput = false;
    bool isConnected = false;
    bool isAlive = false;
    std::optional<float> outputVolume;
    std::optional<float> inputVolume;
    std::optional<UtilityAudioElementMap> outputVolumeElements;
    std::optional<UtilityAudioElementMap> inputVolumeElements;

    bool operator==(const UtilityAudioDevice&) const = default;

    bool supports(UtilityAudioDirection direction) const {
        return direction == UtilityAudioDirection::output ? supportsOutput : supportsInput;
    }
};

// The default output's sample rate at one moment; `generation` ties it to the device
// situation it was read in.
struct UtilityOutputSampleRateSnapshot {
    std::string deviceUID;
    std::string deviceName;
    double currentRate = 0;
    std::vector<double> supportedRates;
    bool isSettable = false;
    std::uint64_t generation = 0;

    bool operator==(const UtilityOutputSampleRateSnapshot&) const = default;
};

// The failures of the audio device controls, each with its text for the user.
class UtilityAudioError : public UtilityError {
public:
    enum class Kind {
        propertyReadFailed,
        propertyWriteFailed,
        deviceNotFound,
        directionUnavailable,
        propertyUnavailable,
        readbackMismatch,
        rollbackFailed,
        outputChanged,
        sampleRateUnavailable,
    };

    explicit UtilityAudioError(Kind kind, std::int32_t status = 0);

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }
    // The case name, with the status in parentheses for the two status cases: what the journal
    // records.
    std::string caseDescription() const;

    bool operator==(const UtilityAudioError& other) const { return kind_ == other.kind_ && status_ == other.status_; }

private:
    Kind kind_;
    std::int32_t status_;
};

// The read or write failed only because the sound server is away and being reached again: not
// a fault of the device or of the request, and gone once the server is back.
bool isServerAway(const UtilityAudioError& error);

[[noreturn]] inline void raiseAudioError(UtilityAudioError::Kind kind, std::int32_t status = 0) {
    throw UtilityAudioError(kind, status);
}

// Everything the device controller remembers across launches, stored under
// "utility.audio.state.v1".
struct UtilityAudioState {
    static constexpr std::string_view defaultsKey = "utility.audio.state.v1";

    std::vector<std::string> outputOrder;
    std::vector<std::string> inputOrder;
    std::set<std::string> excludedOutput;
    std::set<std::string> excludedInput;
    std::map<std::string, UtilityAudioDevice> remembered;
    std::map<std::string, float> outputVolumes;
    std::map<std::string, float> inputVolumes;
    std::optional<std::map<std::string, UtilityAudioElementMap>> outputVolumeElements;
    std::optional<std::map<std::string, UtilityAudioElementMap>> inputVolumeElements;

    bool operator==(const UtilityAudioState&) const = default;

    std::vector<std::string>& order(UtilityAudioDirection direction) {
        return direction == UtilityAudioDirection::output ? outputOrder : inputOrder;
    }
    std::set<std::string>& excluded(UtilityAudioDirection direction) {
        return direction == UtilityAudioDirection::output ? excludedOutput : excludedInput;
    }
    std::map<std::string, float>& volumes(UtilityAudioDirection direction) {
        return direction == UtilityAudioDirection::output ? outputVolumes : inputVolumes;
    }
    std::optional<std::map<std::string, UtilityAudioElementMap>>& volumeElements(UtilityAudioDirection direction) {
        return direction == UtilityAudioDirection::output ? outputVolumeElements : inputVolumeElements;
    }

    // The JSON bytes as stored.
    std::string encoded() const;
    // Nothing when the bytes are not a whole state (a required key missing, a wrong type, an
    // element list of odd length).
    static std::optional<UtilityAudioState> decode(std::string_view bytes);

    // Drops every trace of the equaliser's private devices.
    void removePrivateEQHistory();
};

// The equaliser's own devices carry these UID prefixes; nothing here lists, remembers, orders
// or chooses them.
bool isPrivateEQDevice(std::string_view uid);

// Names compared as a file browser sorts them: case-insensitive, digit runs by their value.
int compareDeviceNames(std::string_view a, std::string_view b);

}  // namespace quillmar::utilities::audio
