/*
 * Recognises the equaliser's private route names by prefix and describes 32-bit float PCM streams.
 */
#include "platform/audio/route/EqualiserRoute.h"

namespace quillmar::platform::audio {

bool isPrivateRouteName(const std::string& name) {
    return name.rfind(kPrivateRoutePrefix, 0) == 0 || name.rfind(kPrivateLabRoutePrefix, 0) == 0;
}

StreamFormat StreamFormat::float32(double rate, std::uint32_t channels, bool interleaved) {
    StreamFormat format;
    format.sampleRate = rate;
    format.formatID = kLinearPCM;
    format.formatFlags = kFloat | (interleaved ? 0 : kNonInterleaved);
    // Interleaved stereo takes 8 bytes a frame; otherwise each buffer holds one channel, so a
    // frame there is 4 bytes.
    format.bytesPerFrame = interleaved ? 4 * channels : 4;
    format.framesPerPacket = 1;
    format.channels = channels;
    format.bitsPerChannel = 32;
    return format;
}

}  // namespace quillmar::platform::audio
