#include "Quillmar/Utilities/Workbench/WorkbenchAssembly.h"

#include "Quillmar/Utilities/Workbench/UtilityDisplayLayoutRecovery.h"

namespace quillmar::workbench {

UtilityJournalParts assembleUtilityJournal(platform::QueueFactory& queues, std::filesystem::path directory,
                                           const platform::Clock& clock, const platform::ConsoleLog& console) {
    UtilityJournalParts parts;
    parts.queue = queues.makeQueue("com.fernhollow.Quillmar.utility-log");
    parts.log = std::make_unique<utilities::UtilityActivityLog>(std::move(directory), *parts.queue, clock, console);
    return parts;
}

WorkbenchParts assembleWorkbench(const WorkbenchNeeds& needs) {
    WorkbenchParts parts;
    parts.audioWorkQueue = needs.queues.makeQueue("com.fernhollow.Quillmar.utility-workbench.audio");
    parts.displayWorkQueue = needs.queues.makeQueue("com.fernhollow.Quillmar.utility-workbench.display");
    parts.readWorkQueue = needs.queues.makeQueue("com.fernhollow.Quillmar.utility-workbench.read");
    parts.lifecycleWorkQueue = needs.queues.makeQueue("com.fernhollow.Quillmar.utility-workbench.lifecycle");
    // Displays: an arrangement left unconfirmed by the last run goes back before the model exists;
    // queued first on the display queue, so the window never waits for the displays and every
    // display operation of the model follows it.
    parts.displayWorkQueue->async([&defaults = needs.defaults, &displays = needs.areas.displays] {
        recoverPendingUtilityDisplayLayoutAtStartup(defaults, displays);
    });
    parts.model = std::make_unique<UtilityWorkbenchModel>(UtilityWorkbenchEnvironment{
        .mainQueue = needs.mainQueue,
        .defaults = needs.defaults,
        .localizer = needs.localizer,
        .selectedLanguage = needs.selectedLanguage,
        .activityLog = needs.activityLog,
        .audioWorkQueue = *parts.audioWorkQueue,
        .displayWorkQueue = *parts.displayWorkQueue,
        .readWorkQueue = *parts.readWorkQueue,
        .lifecycleWorkQueue = *parts.lifecycleWorkQueue,
        .areas = needs.areas,
        .languageChanges = needs.languageChanges,
        .moreAreas = needs.moreAreas,
    });
    return parts;
}

}  // namespace quillmar::workbench
