#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"
#include "Quillmar/Utilities/Common/UtilityError.h"
#include "Quillmar/Utilities/Common/UtilityWorkbenchText.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::workbench {

// What the workbench lends each of its areas: the stored switches and the one bookkeeping every
// operation shares (busy marks, per-feature generations, status and error texts, the activity
// journal). An area reaches the rest of the workbench only through this; main queue.
class WorkbenchOperations {
public:
    virtual ~WorkbenchOperations() = default;

    // A switch as its row shows it: off when it has no entry.
    virtual bool isOn(utilities::UtilityBackendFeatureID id) const = 0;
    virtual void setToggleValue(utilities::UtilityBackendFeatureID id, bool value) = 0;
    // Writes every switch under "utility.workbench.toggles.v1".
    virtual void saveToggles() = 0;

    virtual bool isBusy(utilities::UtilityBackendFeatureID id) const = 0;
    virtual void setBusy(utilities::UtilityBackendFeatureID id, bool busy) = 0;
    // Raises the feature's generation, shows the text and journals the request; the generation.
    virtual std::uint64_t beginQueuedOperation(utilities::UtilityBackendFeatureID id,
                                               UtilityWorkbenchText statusText) = 0;
    // Whether no newer operation of the feature began since the one with that generation.
    virtual bool isCurrent(utilities::UtilityBackendFeatureID id, std::uint64_t generation) const = 0;
    // Clears the busy mark when the generation is still the newest; whether it was.
    virtual bool finishBusyOperation(utilities::UtilityBackendFeatureID id, std::uint64_t generation) = 0;
    // The queued switch: shows it flipped and busy at once, runs `work` on `queue` and settles
    // the switch with the value it reads back (or `previous` and an error mark when it throws),
    // unless a newer operation of the feature began meanwhile.
    virtual void runQueuedToggle(bool enabled, bool previous, utilities::UtilityBackendFeatureID id,
                                 platform::DispatchQueue& queue, std::function<bool()> work) = 0;
    // A switch read back from the system: its value and the status that says so; nothing is
    // saved or journalled.
    virtual void showReadback(utilities::UtilityBackendFeatureID id, bool enabled) = 0;

    // A status text; a feature's error mark goes as soon as it shows any other text.
    virtual void setStatus(utilities::UtilityBackendFeatureID id, UtilityWorkbenchText text) = 0;
    // Marks the feature as failed with that message.
    virtual void reportStatusError(utilities::UtilityBackendFeatureID id, UtilityWorkbenchText message) = 0;
    // Takes the feature's error mark away; its status stays as shown.
    virtual void clearStatusError(utilities::UtilityBackendFeatureID id) = 0;
    // Why the feature cannot work here, known before anyone tries: its row says so from the
    // start and its switch cannot be flipped; none: it can, as far as is known.
    virtual void setUnavailableReason(utilities::UtilityBackendFeatureID id,
                                      std::optional<UtilityWorkbenchText> reason) = 0;
    // The failure as an error mark and a journal line.
    virtual void fail(utilities::UtilityBackendFeatureID id, const utilities::UtilityErrorReport& error) = 0;
    // One journal line, stamped with the feature's current generation unless the details give one.
    virtual void log(utilities::UtilityBackendFeatureID id, std::string action, std::string result,
                     std::map<std::string, std::string> details) = 0;
    // Registers the workbench's input runtime configuration, built afresh from the switches and
    // the areas' values; `done` is told on the main queue what the runtime threw, if anything.
    virtual void applyInputRuntimeConfiguration(std::function<void(std::exception_ptr failure)> done) = 0;
    // The status the feature shows now; none when it has none.
    virtual std::optional<std::string> shownStatus(utilities::UtilityBackendFeatureID id) const = 0;
    // A text in the language selected now.
    virtual std::string shown(const UtilityWorkbenchText& text) const = 0;
    // One step of activation ("activate") or teardown ("deactivate"): a step that throws is
    // journalled under its name and the caller goes on with the next, so one broken utility never
    // keeps the others from starting or from handing their devices back.
    virtual void lifecycleStep(const char* phase, const char* name, const std::function<void()>& step) = 0;

protected:
    WorkbenchOperations() = default;
    WorkbenchOperations(const WorkbenchOperations&) = default;
    WorkbenchOperations& operator=(const WorkbenchOperations&) = default;
};

}  // namespace quillmar::workbench
