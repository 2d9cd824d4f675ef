#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Storage/UtilityDiskTemperatureModel.h"
#include "Quillmar/Utilities/Storage/UtilityStorageTypes.h"
#include "platform/core/DispatchQueue.h"
#include "platform/storage/DepartureProcesses.h"

namespace quillmar::utilities::storage {

// How safe departure talks to the user. Both are called on the main queue and answer there, once
// the user has closed the alert; the run waits meanwhile without holding the main queue.
class UtilityDepartureAlerts {
public:
    struct Note {
        std::string title;
        std::string message;
        std::string button;
        // Closes itself after `autoCloseSeconds`, its button counting down through
        // `countdownTitle(seconds left)`.
        bool autoClose = false;
        std::function<std::string(int secondsLeft)> countdownTitle;
    };
    struct Question {
        std::string title;
        std::string message;
        std::string detail;                // a scrolling list: which process holds which file
        std::vector<std::string> buttons;  // the first is the default, which changes nothing
    };

    static constexpr int autoCloseSeconds = 3;

    virtual ~UtilityDepartureAlerts() = default;
    virtual void inform(const Note& note, std::function<void()> closed) = 0;
    virtual void ask(const Question& question, std::function<void(int button)> answered) = 0;
};

// What the run reaches; all of it outlives the controller. The storage calls block and run on
// `workQueue` (serial), as do the looks into /proc and the signals.
struct UtilityDepartureEnvironment {
    platform::DispatchQueue& mainQueue;
    platform::DispatchQueue& workQueue;
    const l10n::Localizer& localizer;
    // The language stored under "selectedLanguage"; empty when none is stored.
    std::function<std::string()> selectedLanguage;
    UtilityDiskTemperatureModel& diskModel;
    std::function<std::vector<UtilityExternalVolume>()> externalVolumes;
    std::function<std::vector<UtilityEjectResult>(const std::vector<UtilityExternalVolume>&)> ejectAll;
    std::function<std::optional<UtilityVolumeUses>(const std::vector<UtilityExternalVolume>&)> inspectUses;
    platform::ProcessInspector& processes;
    const platform::RunningApplications& applications;
    UtilityDepartureAlerts& alerts;
};

// Gets every external disk off the machine in one step: ejects them all; when some are held
// open, shows which processes hold which files and offers to quit the user's own applications
// among them, asks those to quit, asks once more before forcing any that would not, then ejects
// again and reports. Lives on the main queue.
class UtilityDepartureController {
public:
    // An application offered for quitting, as it was when the user saw it.
    struct Candidate {
        platform::ProcessIdentity process;
        std::optional<std::string> name;
    };

    // How long applications have to quit, once asked and once forced, checked every 100 ms.
    static constexpr int waitRounds = 30;
    static constexpr std::chrono::milliseconds waitStep{100};
    // File managers draw the desktop and are never offered, like this application itself; their
    // window classes, compared in any case.
    static const std::vector<std::string>& fileManagerIDs();

    explicit UtilityDepartureController(UtilityDepartureEnvironment environment);
    ~UtilityDepartureController();

    UtilityDepartureController(const UtilityDepartureController&) = delete;
    UtilityDepartureController& operator=(const UtilityDepartureController&) = delete;

    // Starts a run unless one is under way (then nothing) or another disk operation holds the
    // disks (then a note says so). Returns at once.
    void begin();
    bool busy() const { return busy_; }

private:
    struct Run;
    using Weak = base::WeakAnchor<UtilityDepartureController>::Weak;
    // Runs `work` on the main queue with the controller, while it exists.
    template <class F>
    static void onMain(const UtilityDepartureEnvironment& env, Weak weak, F work);
    static void ejectAgain(std::shared_ptr<const UtilityDepartureEnvironment> env, Weak weak, std::shared_ptr<Run> run);

    std::string text(std::string_view key) const;
    void inform(std::string_view title, std::string_view message, bool autoClose, std::function<void()> closed);
    void finish();
    void afterFirstEject(std::shared_ptr<Run> run, std::vector<UtilityEjectResult> results,
                         std::vector<UtilityExternalVolume> remaining, std::optional<UtilityVolumeUses> uses,
                         std::vector<Candidate> candidates);
    void askToQuit(std::shared_ptr<Run> run);
    void quitCandidates(std::shared_ptr<Run> run);
    void offerForce(std::shared_ptr<Run> run, std::vector<Candidate> stubborn);
    void reportCompletion(std::vector<UtilityExternalVolume> listed);

    // Shared with the work queue's tasks, which may outlive the controller.
    std::shared_ptr<const UtilityDepartureEnvironment> env_;
    bool busy_ = false;
    base::WeakAnchor<UtilityDepartureController> anchor_{this};
};

}  // namespace quillmar::utilities::storage
