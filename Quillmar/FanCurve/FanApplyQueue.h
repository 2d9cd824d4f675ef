#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/FanConfigurationAnswer.h"
#include "Quillmar/ControlCore/FanMode.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/FanCurve/FanApplyRequest.h"
#include "Quillmar/FanCurve/FanConfigurationSender.h"
#include "Quillmar/FanCurve/FanPageSelection.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::fanpage {

// Hands the page's fan configurations to the daemon one at a time. While one is in flight a
// new request waits, and a newer one replaces it: a drag of a hundred moves sends the first
// and then only the latest. Each send carries its configuration; the manager's fan state is
// given the same configuration (with the manager's own per-app flag) as it goes, and when the daemon does not take the
// last one, the configuration the daemon last accepted, so the stored settings never claim what the fans do not run.
// Main queue only.
class FanApplyQueue {
public:
    using ManagerConfiguration = controlcore::FanConfiguration;

    // What the daemon runs, as far as the page knows, and the selection that shows it.
    struct Confirmed {
        ManagerConfiguration configuration;
        FanPageSelection selection;
    };

    // Runs on the main queue for the last request of a run (one that nothing newer replaced),
    // after the manager was put back if the daemon did not take it.
    using Finished = std::function<void(const FanApplyRequest&, const controlcore::FanConfigurationAnswer&)>;

    static constexpr const char* kReason = "fan-page";

    FanApplyQueue(controlcore::FanState& fan, FanConfigurationSender& sender, Finished finished);

    FanApplyQueue(const FanApplyQueue&) = delete;
    FanApplyQueue& operator=(const FanApplyQueue&) = delete;

    void submit(FanApplyRequest request);
    bool isApplying() const { return inFlight_; }
    const Confirmed& confirmed() const { return confirmed_; }
    // Takes the manager's present configuration, with the page's selection, as confirmed;
    // ignored while a request is in flight or waiting, whose outcome decides.
    void confirmPresentState(const FanPageSelection& selection);

private:
    using Anchor = base::WeakAnchor<FanApplyQueue>;

    ManagerConfiguration configurationOf(const FanApplyRequest& request) const;
    void dispatch(FanApplyRequest request);
    void complete(const FanApplyRequest& request, const controlcore::FanConfigurationAnswer& answer);

    controlcore::FanState& fan_;
    FanConfigurationSender& sender_;
    Finished finished_;
    Confirmed confirmed_;
    ManagerConfiguration sentConfiguration_;  // the manager's side of the request in flight
    bool inFlight_ = false;
    std::optional<FanApplyRequest> waiting_;

    Anchor anchor_{this};  // last: a late answer stops reaching this once it goes
};

}  // namespace quillmar::fanpage
