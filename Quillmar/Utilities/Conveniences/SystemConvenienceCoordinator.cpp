/*
 * Holds the state the convenience cards show and carries the user's changes to the dock, the disk
 * warning, the shortcut, the rename action, the style sheet and the file manager's preferences. A
 * typical change updates state_, publishes, does its slow part on the work queue and comes back to
 * the main queue to record the outcome and publish again. state_ belongs to the main queue;
 * workers receive copies and return through a weak pointer, so an answer that arrives after the
 * coordinator is gone is dropped. Stored defaults follow confirmed results rather than wishes, and
 * a refused change is generally taken back in state_.
 */
#include "Quillmar/Utilities/Conveniences/SystemConvenienceCoordinator.h"

namespace quillmar::utilities::conveniences {

namespace {

// A value of another type counts as not stored.
std::optional<std::string> storedString(const platform::DefaultsStore& defaults, const char* key) {
    const auto value = defaults.value(key);
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

// The effective count (0 when hidden) and the configured count.
std::pair<int, int> dockCounts(DockRecentAppsPreference& dock) {
    const auto first = dock.readState();
    const auto second = dock.readState();
    // Hidden with 5 configured gives {0, 5}; shown gives {5, 5}.
    return {first.enabled ? first.count : 0, second.count};
}

}  // namespace

// An error does not drop the list: the entries that were kept reach the caller along with it.
FileManagerActionOutcome FileManagerRenameEntries::install() {
    auto installed = action_.install();
    FileManagerActionOutcome outcome{std::move(installed.error), {}};
    for (const auto& kept : installed.keptOwn) outcome.keptOwn.push_back(kept.string());
    return outcome;
}

// Only joins the path; nothing is created on disk.
std::filesystem::path SystemConvenienceCoordinator::safariDirectory(const std::filesystem::path& home) {
    return home / "Library/Application Support/Quillmar/Safari";
}

// Restores the switches from the defaults without touching the disk or the dock's settings. dock_
// is built from the member services_, because the parameter has been moved from by then.
SystemConvenienceCoordinator::SystemConvenienceCoordinator(Services services, std::function<void()> changed)
    : services_(std::move(services)),
      changed_(std::move(changed)),
      dock_(services_.dockTools),
      alive_(std::make_shared<SystemConvenienceCoordinator*>(this)) {
    auto& defaults = services_.defaults;
    // A missing value or one that is not Boolean reads as off.
    const auto flag = [&](const char* key) {
        const auto value = defaults.value(key);
        return value && value->is_boolean() && value->get<bool>();
    };
    state_.finderCommandTOpensWindow = flag(finderCommandTKey);
    state_.dockUnavailable = !services_.dockTools.available();
    // Without the service the switch starts off, whatever was stored.
    state_.renameActionEnabled = services_.renameAction && flag(renameActionKey);
    state_.safariStyleEnabled = flag(safariEnabledKey);
    const auto zoom = defaults.value(safariZoomKey);
    // Missing, non-integer and 0 all lead to the default zoom. Other numbers are clamped while
    // still long long, so a huge stored value cannot wrap when it is narrowed to int.
    const long long storedZoom = zoom && zoom->is_number_integer() ? zoom->get<long long>() : 0;
    state_.safariZoomPercent =
        storedZoom == 0
            ? UtilitySafariStyleSheet::defaultZoomPercent
            : static_cast<int>(std::clamp<long long>(storedZoom, UtilitySafariStyleSheet::minimumZoomPercent,
                                                     UtilitySafariStyleSheet::maximumZoomPercent));
    state_.safariCustomFontFileName = storedString(defaults, safariFontFileKey);
    state_.safariCustomFontDisplayName = storedString(defaults, safariFontDisplayNameKey);
    std::weak_ptr<SystemConvenienceCoordinator*> weakSelf = alive_;
    // The runtime may report long after this call, so the handler holds the coordinator weakly.
    services_.inputRuntime.setErrorHandler([weakSelf](std::optional<std::string> reasonKey) {
        if (const auto alive = weakSelf.lock()) (*alive)->commandTRefused(std::move(reasonKey));
    });
    // The sheet is written once the user changes it, never just because the app started.
    storedSheet_ = shownSheet();
}

SystemConvenienceCoordinator::~SystemConvenienceCoordinator() {
    services_.inputRuntime.setErrorHandler(nullptr);
}

// Both kinds of listener read state_ afresh, so call this after the last field of a change is set.
// The revision number goes up each time, which makes two calls in a row two separate notices.
void SystemConvenienceCoordinator::publish() {
    if (changed_) changed_();
    revision_.set(revision_.value() + 1);
}

// The revision number is dropped because it only signals that something changed; the handler has
// to look at the state itself.
base::Subscription SystemConvenienceCoordinator::observe(std::function<void()> handler) const {
    return revision_.subscribe([handler = std::move(handler)](std::uint64_t) { handler(); });
}

// Changes only the count on display, 25 becoming 20 and -3 becoming 0; applyDockRecent() is what
// writes it.
void SystemConvenienceCoordinator::setPendingDockRecentCount(int count) {
    state_.pendingDockRecentCount = std::clamp(count, 0, 20);
    publish();
}

// Gathers all readings on the work queue and applies them in one step, so listeners never see a
// half-refreshed state. A call during a running refresh is dropped rather than queued.
void SystemConvenienceCoordinator::refresh() {
    if (refreshInFlight_) return;
    refreshInFlight_ = true;
    services_.workQueue.async([weakSelf = weak(), &dock = dock_, &disk = services_.diskWarning,
                               &main = services_.mainQueue, &sheet = services_.safariFiles] {
        const auto counts = dockCounts(dock);
        const int effective = counts.first;
        const int configured = counts.second;
        const auto readback = disk.readback();
        auto sheetUnavailable = sheet.unavailableReason();
        main.async([weakSelf, effective, configured, readback, sheetUnavailable] {
            const auto alive = weakSelf.lock();
            if (!alive) return;
            State& s = (*alive)->state_;
            (*alive)->refreshInFlight_ = false;
            s.didRefresh = true;
            s.dockRecentEnabled = effective > 0;
            // The pending count is overwritten too, so a count chosen but not applied is lost when
            // a refresh comes in.
            s.dockRecentCount = s.pendingDockRecentCount = configured;
            s.safariStyleUnavailable = sheetUnavailable;
            // No browser reads the sheet here: the switch never shows it as in force.
            if (sheetUnavailable) s.safariStyleEnabled = false;
            // Without a state both flags read false, and the fields below mark the setting as
            // unavailable and the reading as failed.
            s.diskWarningSuppressed = readback.state && readback.state->suppressed;
            s.diskRestartRequired = readback.state && readback.state->restartRequired;
            s.diskSettingAvailable = readback.state.has_value();
            s.diskOperationFailed = !readback.state;
            s.diskFailureCode = readback.failureCode;
            (*alive)->publish();
        });
    });
}

// Does nothing until a refresh has found the setting, or while an earlier change is still on its
// way.
void SystemConvenienceCoordinator::setDiskWarningSuppressed(bool suppressed) {
    if (!state_.diskSettingAvailable || state_.diskApplying) return;
    state_.diskApplying = true;
    state_.diskOperationFailed = false;
    publish();
    services_.workQueue.async(
        [weakSelf = weak(), suppressed, &disk = services_.diskWarning, &main = services_.mainQueue] {
            const auto result = disk.setSuppressed(suppressed);
            main.async([weakSelf, suppressed, result] {
                const auto alive = weakSelf.lock();
                if (!alive) return;
                State& s = (*alive)->state_;
                s.diskApplying = false;
                // A result that differs from the request counts as a failure just as a missing one
                // does. The switch then keeps its earlier value, since only the other branch
                // assigns it.
                if (!result || result->suppressed != suppressed) {
                    s.diskOperationFailed = true;
                    s.diskFailureCode = "write_failed";
                } else {
                    s.diskWarningSuppressed = result->suppressed;
                    s.diskRestartRequired = result->restartRequired;
                    s.diskFailureCode.reset();
                }
                (*alive)->publish();
            });
        });
}

// A count outside 0 to 20 is refused here, not clamped as in setPendingDockRecentCount(). 0 asks
// for the recent apps to be hidden.
void SystemConvenienceCoordinator::applyDockRecent(int count) {
    if (count < 0 || count > 20 || state_.dockApplying || state_.dockUnavailable) return;
    state_.dockApplying = true;
    state_.dockOperationFailed = false;
    state_.dockRefreshPending = false;
    publish();
    services_.workQueue.async([weakSelf = weak(), count, &dock = dock_, &main = services_.mainQueue] {
        const auto result = dock.apply(count);
        // Read again after the write, so the state shows what the dock settings hold and not what
        // was asked for.
        const auto counts = dockCounts(dock);
        const int effective = counts.first;
        const int configured = counts.second;
        main.async([weakSelf, count, result, effective, configured] {
            const auto alive = weakSelf.lock();
            if (!alive) return;
            State& s = (*alive)->state_;
            s.dockApplying = false;
            s.dockRecentEnabled = effective > 0;
            s.dockRecentCount = s.pendingDockRecentCount = configured;
            // A saved write still fails if the read-back disagrees: asking for 5 and finding 3 is
            // a failure, while asking for 0 and finding the section hidden compares 0 with 0 and
            // passes.
            s.dockOperationFailed = !result.saved || effective != count;
            // Saved without a restart of the dock leaves the refresh outstanding.
            s.dockRefreshPending = result.saved && !result.dockRestarted;
            (*alive)->publish();
        });
    });
}

// The state is set first because activatePersistedUtilities() reads it to decide between
// installing and removing.
void SystemConvenienceCoordinator::setFinderCommandTOpensWindow(bool enabled) {
    if (enabled == state_.finderCommandTOpensWindow) return;
    state_.finderCommandTOpensWindow = enabled;
    // The second call's answer is not used; activatePersistedUtilities() asks again and acts on
    // what it finds.
    if (enabled && !services_.inputRuntime.isAccessibilityTrusted(false)) {
        services_.inputRuntime.isAccessibilityTrusted(true);
    }
    // Stored as it came out: a switch the runtime refused stays off.
    activatePersistedUtilities(
        [this] { services_.defaults.setValue(finderCommandTKey, state_.finderCommandTOpensWindow); });
}

// Brings the input runtime in line with the switch in state_. It ends in one of four ways:
// switched off, not trusted, already active, or newly configured. settled runs after publishing in
// each of them, so the caller can store the value as it finally stands.
void SystemConvenienceCoordinator::activatePersistedUtilities(std::function<void()> settled) {
    auto& runtime = services_.inputRuntime;
    state_.finderRuntimeFailureKey.reset();
    // Each answer counts only while the coordinator lives.
    const auto answer = [weakSelf = weak(), settled = std::move(settled)](auto update) {
        return [weakSelf, settled, update](auto result) {
            const auto alive = weakSelf.lock();
            if (!alive) return;
            update(**alive, result);
            (*alive)->publish();
            if (settled) settled();
        };
    };
    const auto removed =
        answer([](SystemConvenienceCoordinator& self, bool failed) { self.state_.finderRuntimeFailed = failed; });
    if (!state_.finderCommandTOpensWindow) {
        state_.finderPermissionRequired = false;
        return runtime.removeConfiguration(removed);
    }
    const bool trusted = runtime.isAccessibilityTrusted(false);
    // Without trust the configuration is removed but the switch stays on, so the user's choice is
    // kept and finderPermissionRequired explains why it has no effect.
    state_.finderPermissionRequired = !trusted;
    if (!trusted) return runtime.removeConfiguration(removed);
    // The runtime gives no answer on this path, so publishing and settling are done here.
    if (runtime.isConfigurationActive()) {
        publish();
        if (settled) settled();
        return;
    }
    runtime.setCommandTConfiguration(answer([](SystemConvenienceCoordinator& self, std::exception_ptr failure) {
        auto& runtime = self.services_.inputRuntime;
        // No exception is not enough: the configuration must also be active afterwards.
        self.state_.finderRuntimeFailed = failure || !runtime.isConfigurationActive();
        // Refused: never shown as on.
        if (self.state_.finderRuntimeFailed) {
            // Goes off before settled runs, so the default is stored as off. The removal gets an
            // empty callback because the surrounding answer already publishes.
            self.state_.finderCommandTOpensWindow = false;
            runtime.removeConfiguration([](bool) {});
        }
    }));
}

// Handles a failure the runtime reports by itself, outside a call to activatePersistedUtilities().
// The reason is kept even when the switch is already off.
void SystemConvenienceCoordinator::commandTRefused(std::optional<std::string> reasonKey) {
    state_.finderRuntimeFailed = true;
    state_.finderRuntimeFailureKey = std::move(reasonKey);
    // The hook no longer works (another program took the key, the runtime stopped): the switch
    // goes off with the reason, and its stored value with it once the user had switched it on.
    if (state_.finderCommandTOpensWindow) {
        state_.finderCommandTOpensWindow = false;
        services_.inputRuntime.removeConfiguration([](bool) {});
        services_.defaults.setValue(finderCommandTKey, false);
    }
    publish();
}

// Requests may overlap, and renameActionRequests_ counts those still out. If on is followed at
// once by off, the count is 2; the first answer lowers it to 1 and leaves the switch alone, and
// the second reaches 0 and settles it.
void SystemConvenienceCoordinator::setRenameActionEnabled(bool enabled) {
    if (!services_.renameAction) return;
    state_.renameActionEnabled = enabled;
    state_.renameActionApplying = true;
    state_.renameActionError.reset();
    state_.renameActionKeptOwn.clear();
    ++renameActionRequests_;
    publish();
    auto* files = services_.renameAction;
    services_.workQueue.async([weak = weak(), files, enabled, &mainQueue = services_.mainQueue] {
        // Removal reports only an error, so its list of kept entries is empty.
        auto outcome = enabled ? files->install() : FileManagerActionOutcome{files->remove(), {}};
        mainQueue.async([weak, enabled, outcome] {
            const auto alive = weak.lock();
            if (!alive) return;
            auto& self = **alive;
            // The switch shows what the disk holds: a change not made is taken back, unless a
            // later one is on its way.
            const bool last = --self.renameActionRequests_ == 0;
            self.state_.renameActionKeptOwn = outcome.keptOwn;
            if (outcome.error) {
                self.state_.renameActionError = outcome.error;
                if (last) self.state_.renameActionEnabled = !enabled;
            } else {
                // Stored for each change that worked, even if a later one is pending, so the
                // default follows the last success. After a failure the default stays as it was.
                self.services_.defaults.setValue(renameActionKey, enabled);
            }
            if (last) self.state_.renameActionApplying = false;
            self.publish();
        });
    });
}

// Installs the action again at start when it was stored as on. If that fails the switch goes off,
// but the stored value stays on and the next start tries once more.
void SystemConvenienceCoordinator::activatePersistedRenameAction() {
    if (state_.renameActionEnabled) setRenameActionEnabled(true);
}

// The setters copy this, change their part and pass it to writeSheet(). It reads what is shown,
// including changes still being written, so a zoom change right after a font change keeps the
// font.
SystemConvenienceCoordinator::SheetSettings SystemConvenienceCoordinator::shownSheet() const {
    return {state_.safariStyleEnabled, state_.safariZoomPercent, state_.safariCustomFontFileName,
            state_.safariCustomFontDisplayName};
}

// The reverse of shownSheet(); a field added to one must be added to the other, or a failed write
// would not be fully taken back.
void SystemConvenienceCoordinator::showSheet(const SheetSettings& settings) {
    state_.safariStyleEnabled = settings.enabled;
    state_.safariZoomPercent = settings.zoomPercent;
    state_.safariCustomFontFileName = settings.fontFileName;
    state_.safariCustomFontDisplayName = settings.fontDisplayName;
}

// Shows the wanted sheet before it is written and lets finishSheetWrite() confirm it or take it
// back. The request number tells that method whether a newer change has been made meanwhile.
void SystemConvenienceCoordinator::writeSheet(const SheetSettings& wanted, std::function<void()> written) {
    const std::uint64_t request = ++sheetRequests_;
    showSheet(wanted);
    publish();
    auto text = UtilitySafariStyleSheet::render(wanted.enabled, wanted.zoomPercent, wanted.fontFileName);
    services_.workQueue.async([weakSelf = weak(), request, wanted, text = std::move(text), done = std::move(written),
                               &files = services_.safariFiles, &main = services_.mainQueue] {
        const bool ok = files.writeSheet(text);
        main.async([weakSelf, request, wanted, ok, done] {
            const auto alive = weakSelf.lock();
            if (!alive) return;
            (*alive)->finishSheetWrite(request, wanted, ok);
            // Runs after finishSheetWrite() has stored and published the result, and not at all
            // when the write failed.
            if (ok && done) done();
        });
    });
}

// Settles one write. If request 1 fails while request 2 is waiting, the error is set but the
// display keeps the settings of 2; success of 2 clears the error, while its failure brings back
// storedSheet_, the last sheet that was written.
void SystemConvenienceCoordinator::finishSheetWrite(std::uint64_t request, const SheetSettings& wanted, bool written) {
    const bool latest = request == sheetRequests_;
    if (written) {
        // Copied before the assignment, because the old values decide which defaults change and
        // which font is dropped.
        const auto previous = storedSheet_;
        storedSheet_ = wanted;
        storeSheet(previous, wanted);
        // A font the sheet no longer names goes; no later change can name it again.
        if (previous.fontFileName && previous.fontFileName != wanted.fontFileName)
            removeFontLater(*previous.fontFileName);
        state_.safariStyleError.reset();
    } else {
        state_.safariStyleError = writeFailedKey;
        if (latest) {
            // A font imported for this sheet alone goes with it.
            if (wanted.fontFileName && wanted.fontFileName != storedSheet_.fontFileName)
                removeFontLater(*wanted.fontFileName);
            showSheet(storedSheet_);
        }
    }
    publish();
}

// Writes only what differs from the last sheet written. The font's two values are stored or
// removed together, and a font without a display name is stored under its file name.
void SystemConvenienceCoordinator::storeSheet(const SheetSettings& previous, const SheetSettings& now) {
    auto& defaults = services_.defaults;
    if (now.enabled != previous.enabled) defaults.setValue(safariEnabledKey, now.enabled);
    if (now.zoomPercent != previous.zoomPercent) defaults.setValue(safariZoomKey, now.zoomPercent);
    if (now.fontFileName == previous.fontFileName && now.fontDisplayName == previous.fontDisplayName) return;
    if (now.fontFileName) {
        defaults.setValue(safariFontFileKey, *now.fontFileName);
        defaults.setValue(safariFontDisplayNameKey, now.fontDisplayName.value_or(*now.fontFileName));
    } else {
        defaults.remove(safariFontFileKey);
        defaults.remove(safariFontDisplayNameKey);
    }
}

// Called once the sheet write has been answered, so a font file goes only after the sheet that
// dropped it is in place.
void SystemConvenienceCoordinator::removeFontLater(const std::string& fileName) {
    services_.workQueue.async([&files = services_.safariFiles, fileName] { files.removeFont(fileName); });
}

// Writes the sheet even when nothing changed, so there is a current file to show. The file's path
// is taken at the call, and a failed write reveals nothing.
void SystemConvenienceCoordinator::revealSafariStyleSheet(std::function<void(const std::filesystem::path&)> reveal) {
    writeSheet(shownSheet(), [reveal = std::move(reveal), file = safariStyleSheetFile()] {
        if (reveal) reveal(file);
    });
}

// The refusal still publishes, so a view that has already moved its switch can go back to off.
// Switching off is let through even when the sheet is unavailable.
void SystemConvenienceCoordinator::setSafariStyleEnabled(bool enabled) {
    if (enabled == state_.safariStyleEnabled) return;
    // Nothing is written where no browser would read it (the sheet's files refuse it too, for a
    // switch made before the refresh tells).
    if (enabled && state_.safariStyleUnavailable) return publish();
    auto wanted = shownSheet();
    wanted.enabled = enabled;
    writeSheet(wanted);
}

// Compared after clamping, so a request beyond the limit causes no new write when the limit is
// already set.
void SystemConvenienceCoordinator::setSafariZoomPercent(int percent) {
    const int clamped = UtilitySafariStyleSheet::clampedZoom(percent);
    if (clamped == state_.safariZoomPercent) return;
    auto wanted = shownSheet();
    wanted.zoomPercent = clamped;
    writeSheet(wanted);
}

// Imports first and writes a sheet only when that worked, so a rejected file leaves the current
// font in use. One import runs at a time, guarded by safariStyleApplying.
void SystemConvenienceCoordinator::chooseSafariFontFile(const std::filesystem::path& source) {
    if (state_.safariStyleApplying) return;
    state_.safariStyleApplying = true;
    state_.safariStyleError.reset();
    publish();
    services_.workQueue.async([weakSelf = weak(), source, &files = services_.safariFiles, &main = services_.mainQueue] {
        const auto staged = files.importFont(source);
        main.async([weakSelf, staged] {
            const auto alive = weakSelf.lock();
            if (!alive) return;
            SystemConvenienceCoordinator& self = **alive;
            State& s = self.state_;
            s.safariStyleApplying = false;
            if (const auto* failure = std::get_if<SafariFontImportError>(&staged)) {
                s.safariStyleError =
                    *failure == SafariFontImportError::writeFailed ? writeFailedKey : unsupportedFontKey;
                return self.publish();
            }
            const auto& font = std::get<StagedSafariFont>(staged);
            // Taken after the import and not before it, so a zoom or switch change made meanwhile
            // is kept.
            auto wanted = self.shownSheet();
            wanted.fontFileName = font.fileName;
            wanted.fontDisplayName = font.displayName;
            // Publishes the new state itself, which also covers the end of the import.
            self.writeSheet(wanted);
        });
    });
}

// The font file is not removed here: finishSheetWrite() does that once a sheet without it has been
// written, so a failed write still has its font.
void SystemConvenienceCoordinator::useDefaultSafariFont() {
    if (!state_.safariCustomFontFileName) return;
    auto wanted = shownSheet();
    wanted.fontFileName.reset();
    wanted.fontDisplayName.reset();
    writeSheet(wanted);
}

// The preferences a refresh reads; one missing here stays unchecked until it is itself changed.
const std::vector<UtilityInputFinderFeatureID>& SystemConvenienceCoordinator::fileManagerPreferenceFeatures() {
    static const std::vector<UtilityInputFinderFeatureID> features{UtilityInputFinderFeatureID::hidden,
                                                                   UtilityInputFinderFeatureID::statusBar};
    return features;
}

// Looks up with find, so asking adds no entry; a feature not read yet gives the default values.
SystemConvenienceCoordinator::State::FileManagerPreference SystemConvenienceCoordinator::fileManagerPreference(
    UtilityInputFinderFeatureID feature) const {
    const auto found = state_.fileManagerPreferences.find(feature);
    return found == state_.fileManagerPreferences.end() ? State::FileManagerPreference{} : found->second;
}

namespace {

// One display preference as the file manager keeps it now.
struct PreferenceReading {
    UtilityInputFinderFeatureID feature;
    bool shown = false;
    std::optional<workbench::UtilityWorkbenchText> unavailable;
};

// Turns an exception into an unavailable reason, so one failing preference does not stop the
// others from being read. shown stays false when the reading throws.
PreferenceReading readPreference(FinderPreferenceController& finder, UtilityInputFinderFeatureID feature) {
    PreferenceReading reading{feature, false, std::nullopt};
    try {
        // The value is read even when there is a reason; an exception from that reading then
        // replaces the reason found here.
        if (const auto reason = finder.preferenceUnavailableReason(feature)) reading.unavailable = reason->shown;
        reading.shown = finder.preferenceShown(feature);
    } catch (const std::exception& error) {
        reading.unavailable = workbench::UtilityWorkbenchText(UtilityErrorReport::of(error).shown());
    }
    return reading;
}

}  // namespace

// Reads the listed preferences and the target in one pass on the work queue and shows them
// together. Does nothing without the service or while a pass is running.
void SystemConvenienceCoordinator::refreshFileManagerPreferences() {
    if (!services_.fileManagerPreferences || fileManagerRefreshInFlight_) return;
    fileManagerRefreshInFlight_ = true;
    services_.workQueue.async(
        [weakSelf = weak(), &finder = *services_.fileManagerPreferences, &main = services_.mainQueue] {
            std::vector<PreferenceReading> readings;
            for (const auto feature : fileManagerPreferenceFeatures())
                readings.push_back(readPreference(finder, feature));
            std::optional<workbench::UtilityWorkbenchText> target;
            try {
                if (const auto reason = finder.preferenceTarget()) target = reason->shown;
            } catch (const std::exception&) {
                // Not knowing which one takes nothing from the rows, which say their own reasons.
            }
            main.async([weakSelf, readings = std::move(readings), target] {
                const auto alive = weakSelf.lock();
                if (!alive) return;
                auto& self = **alive;
                self.fileManagerRefreshInFlight_ = false;
                self.state_.fileManagerTarget = target;
                for (const auto& reading : readings) {
                    auto& preference = self.state_.fileManagerPreferences[reading.feature];
                    preference.checked = true;
                    preference.unavailable = reading.unavailable;
                    // A change on its way settles the switch itself.
                    if (!preference.applying) preference.shown = reading.shown;
                }
                self.publish();
            });
        });
}

// Publishes even when it refuses, so the view's switch returns to the value held. A preference
// that has not been checked yet is let through, as unavailable is still empty then.
void SystemConvenienceCoordinator::setFileManagerPreference(UtilityInputFinderFeatureID feature, bool enabled) {
    auto& preference = state_.fileManagerPreferences[feature];
    if (!services_.fileManagerPreferences || preference.applying || preference.unavailable) return publish();
    preference.applying = true;
    preference.error.reset();
    publish();
    services_.workQueue.async([weakSelf = weak(), &finder = *services_.fileManagerPreferences,
                               &main = services_.mainQueue, feature, enabled] {
        std::optional<workbench::UtilityWorkbenchText> failure;
        try {
            finder.setFinderPreference(feature, enabled);
        } catch (const std::exception& error) {
            failure = UtilityErrorReport::of(error).shown();
        }
        // Read back whether or not the change threw, so the switch ends on what the file manager
        // holds and the failure is shown beside it.
        const auto reading = readPreference(finder, feature);
        main.async([weakSelf, failure, reading] {
            const auto alive = weakSelf.lock();
            if (!alive) return;
            auto& self = **alive;
            auto& preference = self.state_.fileManagerPreferences[reading.feature];
            preference.applying = false;
            preference.checked = true;
            preference.shown = reading.shown;
            preference.unavailable = reading.unavailable;
            // An empty failure clears the error, so success leaves no old message behind.
            preference.error = failure;
            self.publish();
        });
    });
}

}  // namespace quillmar::utilities::conveniences
