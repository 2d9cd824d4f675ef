#include "Quillmar/Utilities/Conveniences/SystemConvenienceCoordinator.h"

#include <unistd.h>

#include "platform/core/AtomicFile.h"

namespace quillmar::utilities::conveniences {

namespace {

std::optional<std::string> storedString(const platform::DefaultsStore& defaults, const char* key) {
    const auto value = defaults.value(key);
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

// The effective count (0 when hidden) and the configured count.
std::pair<int, int> dockCounts(DockRecentAppsPreference& dock) {
    const auto first = dock.readState();
    const auto second = dock.readState();
    return {first.enabled ? first.count : 0, second.count};
}

}  // namespace

std::filesystem::path SystemConvenienceCoordinator::safariDirectory(const std::filesystem::path& home) {
    return home / "Library/Application Support/Quillmar/Safari";
}

SystemConvenienceCoordinator::SystemConvenienceCoordinator(Services services, std::function<void()> changed)
    : services_(std::move(services)),
      changed_(std::move(changed)),
      dock_(services_.dockTools),
      alive_(std::make_shared<SystemConvenienceCoordinator*>(this)) {
    auto& defaults = services_.defaults;
    const auto flag = [&](const char* key) {
        const auto value = defaults.value(key);
        return value && value->is_boolean() && value->get<bool>();
    };
    state_.finderCommandTOpensWindow = flag(finderCommandTKey);
    state_.safariStyleEnabled = flag(safariEnabledKey);
    const auto zoom = defaults.value(safariZoomKey);
    const long long storedZoom = zoom && zoom->is_number_integer() ? zoom->get<long long>() : 0;
    state_.safariZoomPercent =
        storedZoom == 0
            ? UtilitySafariStyleSheet::defaultZoomPercent
            : static_cast<int>(std::clamp<long long>(storedZoom, UtilitySafariStyleSheet::minimumZoomPercent,
                                                     UtilitySafariStyleSheet::maximumZoomPercent));
    state_.safariCustomFontFileName = storedString(defaults, safariFontFileKey);
    state_.safariCustomFontDisplayName = storedString(defaults, safariFontDisplayNameKey);
    std::weak_ptr<SystemConvenienceCoordinator*> weakSelf = alive_;
    services_.inputRuntime.setErrorHandler([weakSelf] {
        if (const auto alive = weakSelf.lock()) {
            (*alive)->state_.finderRuntimeFailed = true;
            (*alive)->publish();
        }
    });
    std::error_code ignored;
    if (!std::filesystem::exists(services_.safariDirectory / UtilitySafariStyleSheet::fileName, ignored)) {
        writeSafariStyleSheet();
    }
}

SystemConvenienceCoordinator::~SystemConvenienceCoordinator() {
    services_.inputRuntime.setErrorHandler(nullptr);
}

void SystemConvenienceCoordinator::publish() {
    if (changed_) changed_();
    revision_.set(revision_.value() + 1);
}

base::Subscription SystemConvenienceCoordinator::observe(std::function<void()> handler) const {
    return revision_.subscribe([handler = std::move(handler)](std::uint64_t) { handler(); });
}

void SystemConvenienceCoordinator::setPendingDockRecentCount(int count) {
    state_.pendingDockRecentCount = std::clamp(count, 0, 20);
    publish();
}

void SystemConvenienceCoordinator::refresh() {
    if (refreshInFlight_) return;
    refreshInFlight_ = true;
    services_.workQueue.async(
        [weakSelf = weak(), &dock = dock_, &disk = services_.diskWarning, &main = services_.mainQueue] {
            const auto counts = dockCounts(dock);
            const int effective = counts.first;
            const int configured = counts.second;
            const auto readback = disk.readback();
            main.async([weakSelf, effective, configured, readback] {
                const auto alive = weakSelf.lock();
                if (!alive) return;
                State& s = (*alive)->state_;
                (*alive)->refreshInFlight_ = false;
                s.didRefresh = true;
                s.dockRecentEnabled = effective > 0;
                s.dockRecentCount = s.pendingDockRecentCount = configured;
                s.diskWarningSuppressed = readback.state && readback.state->suppressed;
                s.diskRestartRequired = readback.state && readback.state->restartRequired;
                s.diskSettingAvailable = readback.state.has_value();
                s.diskOperationFailed = !readback.state;
                s.diskFailureCode = readback.failureCode;
                (*alive)->publish();
            });
        });
}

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

void SystemConvenienceCoordinator::applyDockRecent(int count) {
    if (count < 0 || count > 20 || state_.dockApplying) return;
    state_.dockApplying = true;
    state_.dockOperationFailed = false;
    state_.dockRefreshPending = false;
    publish();
    services_.workQueue.async([weakSelf = weak(), count, &dock = dock_, &main = services_.mainQueue] {
        const auto result = dock.apply(count);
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
            s.dockOperationFailed = !result.saved || effective != count;
            s.dockRefreshPending = result.saved && !result.dockRestarted;
            (*alive)->publish();
        });
    });
}

void SystemConvenienceCoordinator::setFinderCommandTOpensWindow(bool enabled) {
    if (enabled == state_.finderCommandTOpensWindow) return;
    state_.finderCommandTOpensWindow = enabled;
    services_.defaults.setValue(finderCommandTKey, enabled);
    if (enabled && !services_.inputRuntime.isAccessibilityTrusted(false)) {
        services_.inputRuntime.isAccessibilityTrusted(true);
    }
    activatePersistedUtilities();
}

void SystemConvenienceCoordinator::activatePersistedUtilities() {
    auto& runtime = services_.inputRuntime;
    if (state_.finderCommandTOpensWindow) {
        const bool trusted = runtime.isAccessibilityTrusted(false);
        state_.finderPermissionRequired = !trusted;
        if (trusted) {
            if (runtime.isConfigurationActive()) return publish();
            try {
                runtime.setCommandTConfiguration();
                state_.finderRuntimeFailed = !runtime.isConfigurationActive();
            } catch (const std::exception&) {
                state_.finderRuntimeFailed = true;
            }
        } else {
            state_.finderRuntimeFailed = runtime.removeConfiguration();
        }
    } else {
        state_.finderRuntimeFailed = runtime.removeConfiguration();
        state_.finderPermissionRequired = false;
    }
    publish();
}

bool SystemConvenienceCoordinator::writeSafariStyleSheet() {
    std::error_code error;
    std::filesystem::create_directories(services_.safariDirectory, error);
    bool written = !error;
    if (written) {
        const auto text = UtilitySafariStyleSheet::render(state_.safariStyleEnabled, state_.safariZoomPercent,
                                                          state_.safariCustomFontFileName);
        written =
            platform::writeFileAtomically(services_.safariDirectory / UtilitySafariStyleSheet::fileName, text).ok();
    }
    if (written) {
        state_.safariStyleError.reset();
    } else {
        state_.safariStyleError = writeFailedKey;
    }
    publish();
    return written;
}

void SystemConvenienceCoordinator::setSafariStyleEnabled(bool enabled) {
    if (enabled == state_.safariStyleEnabled) return;
    const bool previous = state_.safariStyleEnabled;
    state_.safariStyleEnabled = enabled;
    if (writeSafariStyleSheet()) {
        services_.defaults.setValue(safariEnabledKey, enabled);
    } else {
        state_.safariStyleEnabled = previous;
        publish();
    }
}

void SystemConvenienceCoordinator::setSafariZoomPercent(int percent) {
    const int clamped = UtilitySafariStyleSheet::clampedZoom(percent);
    if (clamped == state_.safariZoomPercent) return;
    const int previous = state_.safariZoomPercent;
    state_.safariZoomPercent = clamped;
    if (writeSafariStyleSheet()) {
        services_.defaults.setValue(safariZoomKey, clamped);
    } else {
        state_.safariZoomPercent = previous;
        publish();
    }
}

void SystemConvenienceCoordinator::chooseSafariFontFile(const std::filesystem::path& source) {
    if (state_.safariStyleApplying) return;
    state_.safariStyleApplying = true;
    state_.safariStyleError.reset();
    publish();
    services_.workQueue.async([weakSelf = weak(), source, directory = services_.safariDirectory,
                               &main = services_.mainQueue, &work = services_.workQueue] {
        const auto staged = SafariFontStager::stage(source, directory);
        main.async([weakSelf, staged, &work] {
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
            const auto previousFile = s.safariCustomFontFileName;
            const auto previousDisplay = s.safariCustomFontDisplayName;
            s.safariCustomFontFileName = font.fileName;
            s.safariCustomFontDisplayName = font.displayName;
            if (self.writeSafariStyleSheet()) {
                self.services_.defaults.setValue(safariFontFileKey, font.fileName);
                self.services_.defaults.setValue(safariFontDisplayNameKey, font.displayName);
                self.removeOwnedSafariFont(previousFile);
            } else {
                s.safariCustomFontFileName = previousFile;
                s.safariCustomFontDisplayName = previousDisplay;
                work.async([destination = font.destination] { ::unlink(destination.c_str()); });
                self.publish();
            }
        });
    });
}

void SystemConvenienceCoordinator::useDefaultSafariFont() {
    if (!state_.safariCustomFontFileName) return;
    const auto previousFile = state_.safariCustomFontFileName;
    const auto previousDisplay = state_.safariCustomFontDisplayName;
    state_.safariCustomFontFileName.reset();
    state_.safariCustomFontDisplayName.reset();
    if (writeSafariStyleSheet()) {
        services_.defaults.remove(safariFontFileKey);
        services_.defaults.remove(safariFontDisplayNameKey);
        removeOwnedSafariFont(previousFile);
    } else {
        state_.safariCustomFontFileName = previousFile;
        state_.safariCustomFontDisplayName = previousDisplay;
        publish();
    }
}

void SystemConvenienceCoordinator::removeOwnedSafariFont(const std::optional<std::string>& name) {
    if (!name || !name->starts_with("CustomFont-") || name->find_first_of("/:") != std::string::npos) return;
    ::unlink((services_.safariDirectory / *name).c_str());
}

}  // namespace quillmar::utilities::conveniences
