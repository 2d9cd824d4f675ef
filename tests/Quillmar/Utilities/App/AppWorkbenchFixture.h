#pragma once

#include <QApplication>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/AppNotificationCenter.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/QtSupport/QtMainQueue.h"
#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"
#include "platform/core/QueueFactory.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/support/FakeProcessEnvironment.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/GuiThreadGuard.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// The app's own workbench, offscreen, with the shipped texts: every backend from the app's
// factory below a private root in a session of no display at all, every wait it makes checked
// against the GUI thread (the thread that builds the fixture), no daemon behind its socket.
struct AppWorkbenchFixture {
    AppWorkbenchFixture() {
        runner.setHandler([](const platform::ProcessRequest&) { return RecordingProcessRunner::notLaunched(); });
    }
    ~AppWorkbenchFixture() {
        // Going away waits for the areas' queues to hand everything back, as the app's last
        // step does once its window is gone: no longer the guard's business.
        gui.reset();
        workbench.reset();
        QApplication::processEvents();
    }

    TempDir folder;
    platform::HostRoot root{folder.path()};
    qtsupport::QtMainQueue mainQueue;
    platform::SerialQueueFactory queues;
    platform::InMemoryDefaultsStore defaults;
    // A program run on the GUI thread fails the test.
    RecordingProcessRunner runner;
    FakeUserNotificationCenter notifications;
    KitTestEnvironment kit{l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)), "en"};
    std::unique_ptr<platform::DispatchQueue> commandLane = queues.makeQueue("commands");
    std::unique_ptr<platform::DispatchQueue> heartbeatLane = queues.makeQueue("heartbeat");
    controlcore::AppNotificationCenter daemonNotices;
    controlcore::CapturedConsole console;
    controlcore::DaemonClient daemon{{.socketPath = folder.path() / "no-daemon.sock",
                                      .updateStatusPath = folder.path() / "status.json",
                                      .updateStatusGroups = {},
                                      .timeoutOverride = {}},
                                     {*commandLane, *heartbeatLane},
                                     mainQueue,
                                     daemonNotices,
                                     console.console()};
    std::vector<std::string> opened;
    // From here on, the thread that runs the alerts is the GUI thread.
    std::optional<GuiThreadGuard::Scope> gui{std::in_place};
    // Every backend from the private root and a session of no display at all: nothing in the
    // workbench learns either elsewhere. Its simulations announce the waits they stand for.
    utilities::app::WorkbenchBackendFactory backends{root, environmentOf({})};
    std::unique_ptr<utilities::app::AppWorkbench> workbench =
        std::make_unique<utilities::app::AppWorkbench>(utilities::app::AppWorkbenchServices{
            .backends = backends,
            .mainQueue = mainQueue,
            .queues = queues,
            .defaults = defaults,
            .clock = platform::SystemClock::shared(),
            .runner = runner,
            .notifications = notifications,
            .openAddress = [this](const std::string& address) { opened.push_back(address); },
            .kit = kit.environment,
            .daemon = daemon,
        });
};

}  // namespace quillmar::testing
