#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/QueueFactory.h"

namespace quillmar::workbench {

// The utility journal with the queue it writes on. Every area writes to it, so it is made
// before them and goes after them.
struct UtilityJournalParts {
    // Declared before its queue, so the queue finishes the lines already queued and stops
    // before the journal goes.
    std::unique_ptr<utilities::UtilityActivityLog> log;
    std::unique_ptr<platform::DispatchQueue> queue;
};

UtilityJournalParts assembleUtilityJournal(platform::QueueFactory& queues, std::filesystem::path directory,
                                           const platform::Clock& clock, const platform::ConsoleLog& console);

// What the workbench model is built from. Everything referred to outlives the parts.
struct WorkbenchNeeds {
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    platform::DefaultsStore& defaults;
    const l10n::Localizer& localizer;
    std::function<std::string()> selectedLanguage;
    utilities::UtilityActivityLog& activityLog;
    // The names users give their keyboards and mice.
    utilities::input::UtilityPeripheralAliasStore& aliases;
    // The areas the workbench makes for itself, in activation order; each brings its own backends
    // and the queues of its own work.
    std::vector<WorkbenchAreaMaker> areas;
    // Each change of the selected language, which the model's texts follow.
    const base::Published<std::string>* languageChanges = nullptr;
};

// The workbench model with the serial work queues it lends every area. The model goes first;
// then each queue runs what is already due (its outcomes no longer reach the model) and stops,
// before the areas' parts their work reaches go.
struct WorkbenchParts {
    std::unique_ptr<platform::DispatchQueue> readWorkQueue;
    std::unique_ptr<platform::DispatchQueue> lifecycleWorkQueue;
    std::unique_ptr<UtilityWorkbenchModel> model;
};

WorkbenchParts assembleWorkbench(const WorkbenchNeeds& needs);

}  // namespace quillmar::workbench
