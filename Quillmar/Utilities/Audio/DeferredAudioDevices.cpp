/*
 * Passes the audio-controller calls on, arguments and results unchanged, to a controller that the
 * first of them causes to be built. The forwarding methods reach it through the private devices(),
 * which makes the system and its parts once and then keeps handing back the same controller. There
 * is no caching and no error handling here, so each call costs what the real one costs and throws
 * what it throws.
 */
#include "Quillmar/Utilities/Audio/DeferredAudioDevices.h"

namespace quillmar::utilities::audio {

// When no call was ever made, built_ is still empty and nothing has to be torn down.
DeferredAudioDevices::~DeferredAudioDevices() = default;

UtilityAudioController& DeferredAudioDevices::devices() {
    // Callers that arrive during the build wait for it here. If build_ throws, the exception
    // reaches the caller and the flag stays unset, so the next call tries the build again. The
    // build has to supply a controller, because the pointer is dereferenced unchecked.
    std::call_once(once_, [this] { built_ = build_(); });
    return *built_.parts.controller;
}

void DeferredAudioDevices::setOnChange(ChangeCallback callback) {
    devices().setOnChange(std::move(callback));
}
void DeferredAudioDevices::setOnAutomationError(AutomationErrorCallback callback) {
    devices().setOnAutomationError(std::move(callback));
}
std::vector<UtilityAudioDevice> DeferredAudioDevices::devices(UtilityAudioDirection d) {
    return devices().devices(d);
}
void DeferredAudioDevices::setAutomation(bool priorityEnabled, bool volumeMemoryEnabled) {
    devices().setAutomation(priorityEnabled, volumeMemoryEnabled);
}
DeferredAudioDevices::AutomationState DeferredAudioDevices::automationState() {
    return devices().automationState();
}
std::map<UtilityAudioDirection, std::string> DeferredAudioDevices::automationFailures() {
    return devices().automationFailures();
}
void DeferredAudioDevices::setOrder(const std::vector<std::string>& order, UtilityAudioDirection d) {
    devices().setOrder(order, d);
}
bool DeferredAudioDevices::isIncluded(const std::string& uid, UtilityAudioDirection d) {
    return devices().isIncluded(uid, d);
}
void DeferredAudioDevices::setIncluded(bool included, const std::string& uid, UtilityAudioDirection d) {
    devices().setIncluded(included, uid, d);
}
void DeferredAudioDevices::forget(const std::string& uid, UtilityAudioDirection d) {
    devices().forget(uid, d);
}
void DeferredAudioDevices::select(const std::string& uid, UtilityAudioDirection d) {
    devices().select(uid, d);
}
std::string DeferredAudioDevices::currentDefaultUID(UtilityAudioDirection d) {
    return devices().currentDefaultUID(d);
}
void DeferredAudioDevices::setVolume(float volume, const std::string& uid, UtilityAudioDirection d) {
    devices().setVolume(volume, uid, d);
}
void DeferredAudioDevices::setMicrophoneMuted(bool muted) {
    devices().setMicrophoneMuted(muted);
}
bool DeferredAudioDevices::microphoneMuted() {
    return devices().microphoneMuted();
}
float DeferredAudioDevices::balance() {
    return devices().balance();
}
void DeferredAudioDevices::setBalance(float value) {
    devices().setBalance(value);
}
UtilityOutputSampleRateSnapshot DeferredAudioDevices::outputSampleRate() {
    return devices().outputSampleRate();
}
UtilityOutputSampleRateSnapshot DeferredAudioDevices::setOutputSampleRate(
    double rate, const UtilityOutputSampleRateSnapshot& expected) {
    return devices().setOutputSampleRate(rate, expected);
}
// Even a plain question like this counts as a first use, so it can run the whole build and throw
// whatever the build throws.
bool DeferredAudioDevices::reconnecting() {
    return devices().reconnecting();
}

}  // namespace quillmar::utilities::audio
