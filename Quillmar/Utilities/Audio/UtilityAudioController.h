#pragma once

namespace quillmar::utilities::audio {

// The audio devices area as the workbench reaches it. Each call blocks on the device
// service, so the workbench makes it on its audio work queue; failures are thrown as
// UtilityError.
class UtilityAudioController {
public:
    virtual ~UtilityAudioController() = default;

    // Sets the default input device's mute, reads it back and rolls back on a mismatch.
    virtual void setMicrophoneMuted(bool muted) = 0;
    // The mute state of the default input device; throws when there is none or it cannot be read.
    virtual bool microphoneMuted() = 0;
};

}  // namespace quillmar::utilities::audio
