/*
 * Builds the utility journal and the workbench model along with the queues they work on, and
 * returns each set in a struct that owns it.
 */
#include "Quillmar/Utilities/Workbench/WorkbenchAssembly.h"

namespace quillmar::workbench {

UtilityJournalParts assembleUtilityJournal(platform::QueueFactory& queues, std::filesystem::path directory,
                                           const platform::Clock& clock, const platform::ConsoleLog& console) {
    UtilityJournalParts parts;
    // Made first because the log is built over it, though the struct declares the log first for
    // the teardown.
    parts.queue = queues.makeQueue("com.fernhollow.Quillmar.utility-log");
    parts.log = std::make_unique<utilities::UtilityActivityLog>(std::move(directory), *parts.queue, clock, console);
    return parts;
}

WorkbenchParts assembleWorkbench(const WorkbenchNeeds& needs) {
    WorkbenchParts parts;
    parts.readWorkQueue = needs.queues.makeQueue("com.fernhollow.Quillmar.utility-workbench.read");
    parts.lifecycleWorkQueue = needs.queues.makeQueue("com.fernhollow.Quillmar.utility-workbench.lifecycle");
    // The model is given references to the queues. They stay valid when the parts are returned,
    // because moving a unique_ptr leaves the queue it owns where it is.
    parts.model = std::make_unique<UtilityWorkbenchModel>(UtilityWorkbenchEnvironment{
        .mainQueue = needs.mainQueue,
        .defaults = needs.defaults,
        .localizer = needs.localizer,
        .selectedLanguage = needs.selectedLanguage,
        .activityLog = needs.activityLog,
        .aliases = needs.aliases,
        .readWorkQueue = *parts.readWorkQueue,
        .lifecycleWorkQueue = *parts.lifecycleWorkQueue,
        .languageChanges = needs.languageChanges,
        .areas = needs.areas,
    });
    return parts;
}

}  // namespace quillmar::workbench
