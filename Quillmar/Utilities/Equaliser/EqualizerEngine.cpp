/*
 * Forwards each call of the engine interface to the matching qmeq_ function and keeps no state of
 * its own. Text comes back through fixed, zeroed buffers or directly, and is mended to valid UTF-8
 * before a caller gets it.
 */
#include "Quillmar/Utilities/Equaliser/EqualizerEngine.h"

#include <array>
#include <cstring>

#include "Quillmar/Utilities/Equaliser/AudioEngine.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::utilities::equaliser {
namespace {

constexpr int kTextBuffer = 1024;
// Both sides compare as text, so the build stops if one wording is changed without the other.
static_assert(EqualizerEngine::kOutputChangedError == std::string_view(quillmar_eq::AudioEngine::kRouteChanged));

// A zeroed buffer's text up to its first zero byte, with invalid UTF-8 mended.
std::string bufferText(const std::array<char, kTextBuffer>& buffer) {
    // The bounded length keeps the read inside the array even when no zero byte is found; all 1024
    // bytes are then taken as text.
    return shared::Utf8Text::repairing(std::string_view(buffer.data(), ::strnlen(buffer.data(), buffer.size())));
}

}  // namespace

std::optional<std::string> QmeqEqualizerEngine::unsupportedReason() {
    std::array<char, kTextBuffer> reason{};
    if (qmeq_supported(reason.data(), kTextBuffer)) return std::nullopt;
    return bufferText(reason);
}

EqualizerOutputDevice QmeqEqualizerEngine::defaultOutput() {
    std::array<char, kTextBuffer> uid{};
    std::array<char, kTextBuffer> name{};
    // A failed query drops whatever the buffers hold and returns the empty uid that stands for no
    // output.
    if (!qmeq_default_output(uid.data(), kTextBuffer, name.data(), kTextBuffer)) return {};
    return {bufferText(uid), bufferText(name)};
}

bool QmeqEqualizerEngine::start(const std::string& expectedOutputUID, std::string* error) {
    std::array<char, kTextBuffer> buffer{};
    const bool started = qmeq_start(expectedOutputUID.c_str(), buffer.data(), kTextBuffer);
    // The caller's string is written only on failure, so after a successful start it still holds
    // its earlier text. A null `error` is accepted.
    if (!started && error) *error = bufferText(buffer);
    return started;
}

void QmeqEqualizerEngine::stop() {
    qmeq_stop();
}

void QmeqEqualizerEngine::setBand(int index, float gainDB) {
    qmeq_set_band(index, gainDB);
}

void QmeqEqualizerEngine::setOutputGain(float gainDB) {
    qmeq_set_output_gain(gainDB);
}

void QmeqEqualizerEngine::setAutoClipping(bool on) {
    qmeq_set_auto_clipping(on);
}

void QmeqEqualizerEngine::setBypass(bool on) {
    qmeq_set_bypass(on);
}

bool QmeqEqualizerEngine::running() {
    return qmeq_running();
}

bool QmeqEqualizerEngine::cleanupPending() {
    return qmeq_cleanup_pending();
}

std::uint64_t QmeqEqualizerEngine::clippedFrames() {
    return qmeq_clipped_frames();
}

float QmeqEqualizerEngine::effectiveOutputGainDB() {
    return qmeq_effective_output_gain_db();
}

std::uint32_t QmeqEqualizerEngine::takeOverloadBands() {
    return qmeq_take_overload_bands();
}

std::string QmeqEqualizerEngine::lastError() {
    return shared::Utf8Text::repairing(qmeq_last_error());
}

}  // namespace quillmar::utilities::equaliser
