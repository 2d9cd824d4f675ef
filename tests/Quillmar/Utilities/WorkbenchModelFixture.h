#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "tests/support/TempDir.h"

namespace quillmar::workbench::testing {

// The status texts the model shows, rendered as "<language>:<key>" so a test reads which text
// was chosen and in which language.
inline l10n::LanguagePack markedStatusPack() {
    l10n::LanguagePack::Strings strings;
    for (const char* key :
         {"utility.ui.414f13ede8", "utility.ui.6609ccb10f", "utility.ui.0619d3235c", "utility.ui.f4a53b277b",
          "utility.ui.2c00ee0d65", "utility.ui.de79c1008a", "utility.ui.d98e5af4c5"})
        strings[key] = {{"en", std::string("en:") + key}, {"ko", std::string("ko:") + key}};
    return l10n::LanguagePack(std::move(strings));
}

inline std::string en(std::string_view key) {
    return "en:" + std::string(key);
}

// A model over in-memory defaults, hand-run queues and a journal in a private folder.
class WorkbenchModelFixture : public ::testing::Test {
protected:
    UtilityWorkbenchEnvironment environment() {
        return UtilityWorkbenchEnvironment{
            .mainQueue = mainQueue,
            .defaults = defaults,
            .localizer = localizer,
            .selectedLanguage = [this] { return language; },
            .activityLog = activityLog,
            .audioWorkQueue = audioQueue,
            .displayWorkQueue = displayQueue,
            .readWorkQueue = readQueue,
            .lifecycleWorkQueue = lifecycleQueue,
        };
    }
    UtilityWorkbenchModel& makeModel() {
        model = std::make_unique<UtilityWorkbenchModel>(environment());
        return *model;
    }

    quillmar::testing::TempDir temp;
    platform::ManualClock clock;
    platform::InMemoryDefaultsStore defaults;
    l10n::Localizer localizer{markedStatusPack()};
    std::string language;
    platform::CapturedLog console;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue audioQueue{"com.fernhollow.Quillmar.utility-workbench.audio", clock};
    platform::ManualQueue displayQueue{"com.fernhollow.Quillmar.utility-workbench.display", clock};
    platform::ManualQueue readQueue{"com.fernhollow.Quillmar.utility-workbench.read", clock};
    platform::ManualQueue lifecycleQueue{"com.fernhollow.Quillmar.utility-workbench.lifecycle", clock};
    platform::ManualQueue logQueue{"com.fernhollow.Quillmar.utility-log", clock};
    utilities::UtilityActivityLog activityLog{temp.path() / "Utilities", logQueue, clock, console.log()};
    std::unique_ptr<UtilityWorkbenchModel> model;
};

}  // namespace quillmar::workbench::testing
