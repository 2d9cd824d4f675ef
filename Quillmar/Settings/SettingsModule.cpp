/*
 * Builds settings pages from the app's services and owns the three queues their background work
 * runs on. The queues are made once with the module and shared by every page it makes, so they
 * carry on when a page is replaced. The module must stay alive while a page can still use them.
 */
#include "Quillmar/Settings/SettingsModule.h"

#include <utility>

#include "Quillmar/Settings/SettingsPage.h"

namespace quillmar::settings {

// services_ is declared before the queues and so is initialised first; they are made through it
// because the parameter has already been moved from.
SettingsModule::SettingsModule(SettingsServices services)
    : services_(std::move(services)),
      workQueue_(services_.queues.makeQueue("com.quillmar.ui.settings.launch-at-login")),
      installQueue_(services_.queues.makeQueue("com.quillmar.ui.update-install")),
      installationStateQueue_(services_.queues.makeQueue("com.quillmar.ui.update-installation-state")) {}

// Members go in reverse order of declaration, so the queues are destroyed before services_.
SettingsModule::~SettingsModule() = default;

QWidget* SettingsModule::makePage(const uikit::PageContext& context) {
    // The page is made without a parent, so the caller has to take it over. Nothing is moved out
    // of services_, since the next page is built from it again.
    return new SettingsPage({
        .model =
            {
                .mainQueue = services_.mainQueue,
                .workQueue = *workQueue_,
                .defaults = services_.defaults,
                .selectedLanguage = services_.selectedLanguage,
                .capabilities = services_.capabilities,
                .localizer = services_.localizer,
                .launchAtLogin = services_.launchAtLogin,
                .desktop = services_.desktop,
                .setActivityCollectionEnabled = services_.setActivityCollectionEnabled,
                .applyAppTheme = services_.applyAppTheme,
                .appVersion = services_.appVersion,
                .operatingSystemVersion = services_.operatingSystemVersion,
                .update =
                    {
                        .mainQueue = services_.mainQueue,
                        .preparation = services_.updatePreparation,
                        .installed = services_.installedVersion,
                        .startupUpdate = services_.startupUpdate,
                        .follower =
                            {
                                .daemon = services_.updateDaemon,
                                .mainQueue = services_.mainQueue,
                                .installQueue = *installQueue_,
                                .pollQueue = *installationStateQueue_,
                                .defaults = services_.defaults,
                            },
                        .recovery = services_.recovery,
                    },
            },
        .kit = context.kit,
    });
}

}  // namespace quillmar::settings
