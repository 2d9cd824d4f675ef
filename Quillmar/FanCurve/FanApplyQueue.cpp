/*
 * Runs fan configurations through a cycle of submit, dispatch, send and complete. inFlight_ marks
 * the busy phase and waiting_ holds at most one successor, which complete dispatches when the
 * answer arrives. The confirmed configuration is what the fan state falls back to when the last
 * request is not accepted.
 */
#include "Quillmar/FanCurve/FanApplyQueue.h"

#include <utility>

namespace quillmar::fanpage {

using controlcore::FanConfigurationAnswer;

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
        // A request overwritten here was not sent, so its onAnswer does not run.
        waiting_ = std::move(request);
        return;
    }
    dispatch(std::move(request));
}

void FanApplyQueue::dispatch(FanApplyRequest request) {
    const ManagerConfiguration wire = configurationOf(request);
    // The per-app flag a request carries is that request's alone: the manager keeps its own,
    // so the applies that follow do not go on sending it.
    sentConfiguration_ = wire;
    sentConfiguration_.smartAppPreset = fan_.smartAppPresetEnabled;
    sentConfiguration_.writeTo(fan_);
    // Set before the send, so that an answer arriving during the call can clear it; set
    // afterwards, it would stay true with nothing in flight.
    inFlight_ = true;
    const bool sent =
        sender_.send(kReason, wire, [weak = anchor_.weak(), request](const FanConfigurationAnswer& answer) {
            Anchor::with(weak, [&](FanApplyQueue& self) { self.complete(request, answer); });
        });
    // A failed send completes with a default answer. The sender must not also run the callback
    // then, or the request would complete twice.
    if (!sent) complete(request, FanConfigurationAnswer{});
}

void FanApplyQueue::complete(const FanApplyRequest& request, const FanConfigurationAnswer& answer) {
    inFlight_ = false;
    // Recorded before the next dispatch overwrites sentConfiguration_. If A is accepted and the
    // waiting B is refused, the fan state returns to A.
    if (answer.accepted()) confirmed_ = {sentConfiguration_, request.selection};
    if (request.onAnswer) request.onAnswer(answer);
    if (waiting_) {
        // A newer request replaces this one; its outcome is the one the page reports.
        auto next = std::move(*waiting_);
        // Moving out of an optional leaves it engaged, so without the reset the same slot would be
        // dispatched again.
        waiting_.reset();
        dispatch(std::move(next));
        return;
    }
    if (!answer.accepted()) confirmed_.configuration.writeTo(fan_);
    if (finished_) finished_(request, answer);
}

}  // namespace quillmar::fanpage
