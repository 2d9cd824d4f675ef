#include "Quillmar/FanCurve/FanApplyQueue.h"

#include <utility>

namespace quillmar::fanpage {

using controlcore::FanConfigurationAnswer;

FanApplyQueue::ManagerConfiguration FanApplyQueue::ManagerConfiguration::of(const controlcore::FanState& fan) {
    return {fan.fanMode,        fan.currentCurve,         fan.currentCurveRight, fan.isUnifiedFanControl,
            fan.currentProfile, fan.smartAppPresetEnabled};
}

void FanApplyQueue::ManagerConfiguration::writeTo(controlcore::FanState& fan) const {
    fan.currentProfile.set(profile);
    fan.currentCurve.set(curve);
    fan.currentCurveRight.set(curveRight);
    fan.isUnifiedFanControl.set(unified);
    fan.smartAppPresetEnabled.set(smartAppPreset);
    fan.fanMode.set(mode);
}

FanApplyQueue::FanApplyQueue(controlcore::FanState& fan, FanConfigurationSender& sender, Finished finished)
    : fan_(fan), sender_(sender), finished_(std::move(finished)), confirmed_{ManagerConfiguration::of(fan), {}} {}

void FanApplyQueue::confirmPresentState(const FanPageSelection& selection) {
    if (inFlight_ || waiting_) return;
    confirmed_ = {ManagerConfiguration::of(fan_), selection};
}

FanApplyQueue::ManagerConfiguration FanApplyQueue::configurationOf(const FanApplyRequest& request) const {
    return {request.mode,
            request.curve,
            request.rightCurve.value_or(request.curve),
            !request.rightCurve.has_value(),
            request.presetName,
            request.smartAppPreset.value_or(fan_.smartAppPresetEnabled)};
}

void FanApplyQueue::submit(FanApplyRequest request) {
    if (inFlight_) {
        waiting_ = std::move(request);
        return;
    }
    dispatch(std::move(request));
}

void FanApplyQueue::dispatch(FanApplyRequest request) {
    sentConfiguration_ = configurationOf(request);
    sentConfiguration_.writeTo(fan_);
    inFlight_ = true;
    const bool sent = sender_.send(kReason, request.presetName,
                                   [weak = anchor_.weak(), request](const FanConfigurationAnswer& answer) {
                                       Anchor::with(weak, [&](FanApplyQueue& self) { self.complete(request, answer); });
                                   });
    if (!sent) complete(request, FanConfigurationAnswer{});
}

void FanApplyQueue::complete(const FanApplyRequest& request, const FanConfigurationAnswer& answer) {
    inFlight_ = false;
    // What was sent is what the manager held at dispatch, as written then.
    if (answer.accepted()) confirmed_ = {sentConfiguration_, request.selection};
    if (request.onAnswer) request.onAnswer(answer);
    if (waiting_) {
        // A newer request replaces this one; its outcome is the one the page reports.
        auto next = std::move(*waiting_);
        waiting_.reset();
        dispatch(std::move(next));
        return;
    }
    if (!answer.accepted()) confirmed_.configuration.writeTo(fan_);
    if (finished_) finished_(request, answer);
}

}  // namespace quillmar::fanpage
