/*
 * Drives the brightness, volume, calibration, brightness key and live peek controls of displays.
 * Slow calls to monitors go through the display work queue; their exceptions come back as values,
 * and the reply updates displayRows_, the feature's status and the log. Replies can arrive after
 * the user has moved on, so refreshes, key listening, key passes and live peeks carry a number
 * that is compared with the current one before a result is used. Calibrations sit in
 * displayCalibrations_ under a key made from the display's identity, and a row without such a key
 * is treated as uncalibrated.
 */
#include <cmath>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using utilities::UtilityErrorReport;
using utilities::displays::BrightnessCalibration;
using utilities::displays::BrightnessKeyAdjustment;
using utilities::displays::DDCValue;
using utilities::displays::DisplayControllerError;
using utilities::displays::UtilityDisplayController;
using F = UtilityBackendFeatureID;

constexpr std::string_view kNoDisplaysKey = "utility.ui.0bc86d96af";
constexpr std::string_view kReadableCountKey = "utility.ui.46f77ca304";
constexpr std::string_view kNoneReadableKey = "utility.ui.2e81dd7bcf";
constexpr std::string_view kReadingKey = "utility.ui.6ad684d5f3";
constexpr std::string_view kBrightnessUnreadableKey = "utility.ui.f1997f7765";
constexpr std::string_view kBrightnessReadKey = "utility.ui.7a222e9c6f";
constexpr std::string_view kVolumeUnreadableKey = "utility.ui.b4dde4a9a0";
constexpr std::string_view kVolumeReadKey = "utility.ui.91612ee426";
constexpr std::string_view kSettingKey = "utility.ui.4d2c14889e";
constexpr std::string_view kPreviewingKey = "utility.ui.51a83f9646";
constexpr std::string_view kPreviewedKey = "utility.ui.4eb7f950de";
constexpr std::string_view kNoCalibrationKeyKey = "utility.ui.1f27e0a815";
constexpr std::string_view kSavingCalibrationKey = "utility.ui.7141aa8919";
constexpr std::string_view kCalibrationSavedKey = "utility.ui.b3e81bbc3d";
constexpr std::string_view kKeysNoDisplaysKey = "utility.ui.5af1d5dd10";
constexpr std::string_view kKeysApplyingKey = "utility.ui.39b61da054";
constexpr std::string_view kKeysAdjustedKey = "utility.ui.cc4afcb623";
constexpr std::string_view kKeysUnsupportedKey = "utility.ui.fe1ff12284";
constexpr std::string_view kKeysFailedKey = "utility.ui.7dea8a2cc8";
constexpr std::string_view kKeysOnKey = "utility.ui.2e49ca0b05";
constexpr std::string_view kKeysUnavailableKey = "utility.ui.6ebb9355da";
constexpr std::string_view kSwitchedOffKey = "utility.ui.6609ccb10f";
constexpr std::string_view kPeekStartingKey = "utility.ui.922b40e3f9";
constexpr std::string_view kPeekRunningKey = "utility.ui.a2590d1984";
constexpr std::string_view kPeekStoppedKey = "utility.ui.1fc7b15841";

// Share of the monitor's own range: 35 of 70 gives 0.5. The floor of 1 keeps a reported maximum of
// 0 from dividing by zero, so 0 of 0 gives 0.
double plainNormalized(const DDCValue& value) {
    return double(value.current) / std::max<double>(value.maximum, 1);
}

// With a calibration the raw value is placed on the calibration's own scale, so the same reading
// can show another percentage than the plain share of the maximum.
double normalizedWith(const std::optional<BrightnessCalibration>& calibration, const DDCValue& value) {
    return calibration ? calibration->normalizedValue(value.current) : plainNormalized(value);
}

// "<name> <whole percent>%": truncated, with a margin for the binary fraction (0.29 × 100 is
// 28.999…, and the monitor said 29).
std::string percentText(const std::string& name, double normalized) {
    // Cutting instead of rounding means 0.999 shows as 99%, so 100% isn't shown early.
    return name + " " + std::to_string(static_cast<long>(std::trunc(normalized * 100 + 1e-9))) + "%";
}

std::string percentNumber(double normalized) {
    return std::to_string(static_cast<long>(std::trunc(normalized * 100 + 1e-9)));
}

// A DDC value read or written, or why not.
struct DDCOutcome {
    std::optional<DDCValue> value;
    std::exception_ptr error;
};

// Runs the work at once, on the calling queue, and packs its result or its exception. One of the
// two fields is set, so replies test value and can hand error to failDisplay when it is empty.
template <class Work>
DDCOutcome ddcOutcome(Work&& work) {
    try {
        return {work(), nullptr};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

}  // namespace

UtilityWorkbenchText UtilityWorkbenchModel::displayText(std::string_view key, std::string_view value) {
    return filledTemplate(text(key), {std::string(value)});
}

// Reports through one of three paths: controller errors by their case, other standard exceptions
// through fail with their report, and anything else with a fixed text. The pointer must not be
// null, as it is rethrown to find its type.
void UtilityWorkbenchModel::failDisplay(UtilityBackendFeatureID id, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DisplayControllerError& display) {
        // The controller's errors have no texts of their own: each case has one in the pack.
        const std::string key = std::string("utility.display.error.") + display.what();
        // A key the pack lacks comes back unchanged, so equality means there is no text and the
        // bare what() is shown.
        const bool inPack = shown(text(key)) != key;
        reportStatusError(id, inPack ? text(key) : UtilityWorkbenchText(display.what()));
        log(id, "operation", "failed",
            {{"error", "DisplayControllerError"},
             {"error_code", std::to_string(static_cast<long>(display.errorCase()))}});
    } catch (const std::exception& other) {
        fail(id, UtilityErrorReport::of(other));
    } catch (...) {
        fail(id, {"unknown error", "unknown", 0});
    }
}

// Edits a copy of the list and sets it whole, so the change reaches displayRows_ in one step.
// Replies carry the id of a row seen earlier; if a refresh has dropped that display since, nothing
// happens and change isn't called.
void UtilityWorkbenchModel::updateDisplayRow(std::uint32_t id, const std::function<void(UtilityDisplayRow&)>& change) {
    auto rows = displayRows_.value();
    const auto row = std::find_if(rows.begin(), rows.end(), [id](const auto& r) { return r.id == id; });
    if (row == rows.end()) return;
    change(*row);
    displayRows_.set(std::move(rows));
}

// Empty both for a display without an identity key and for one without a stored calibration;
// normalizedWith then falls back to the plain share of the maximum.
std::optional<BrightnessCalibration> UtilityWorkbenchModel::calibration(const UtilityDisplayRow& row) const {
    if (!row.calibrationKey) return std::nullopt;
    const auto found = displayCalibrations_.find(*row.calibrationKey);
    if (found == displayCalibrations_.end()) return std::nullopt;
    return found->second;
}

// The brightness and volume features each have one status for all displays, and messages such as
// percentText's begin with the display's name. After "Desk 40%" the row named Desk gets that text
// and a row named Lamp gets nothing.
std::optional<std::string> UtilityWorkbenchModel::displayReadbackStatus(UtilityBackendFeatureID id,
                                                                        const UtilityDisplayRow& row) const {
    if (id != F::displayBrightness && id != F::displayVolume) return std::nullopt;
    const TextMap status = status_.value();
    const auto found = status.find(id);
    if (found == status.end() || !found->second.starts_with(row.name)) return std::nullopt;
    return found->second;
}

// Each refresh reads every external display's brightness over DDC, tens of milliseconds a
// display: requests that arrive while one runs (the desktop announces a change in bursts)
// become one more refresh after it, whose result replaces the one under way.
void UtilityWorkbenchModel::refreshDisplays() {
    if (displayRefreshInFlight_) {
        displayRefreshAgain_ = true;
        return;
    }
    displayRefreshInFlight_ = true;
    const std::uint64_t generation = ++displayRefreshGeneration_;
    // The rows are copied for the work on the display queue, which does not read displayRows_
    // itself. They supply the last known values for displays that are still there.
    std::map<std::uint32_t, UtilityDisplayRow> previous;
    for (const auto& row : displayRows_.value()) previous.emplace(row.id, row);
    onDisplayQueue(
        [&services = env_.areas.displays, previous = std::move(previous)] {
            auto& controller = services.controller();
            const auto screens = services.externalScreens();
            std::map<std::uint32_t, utilities::displays::DisplayIdentity> identities;
            for (const auto& screen : screens) identities.emplace(screen.id, screen.identity);
            // Worked out from all the screens' identities in one call. A screen that gets no key
            // here can be controlled but not calibrated.
            const auto keys = utilities::displays::calibrationIdentityKeys(identities);
            std::vector<UtilityDisplayRow> rows;
            for (const auto& screen : screens) {
                UtilityDisplayRow row{.id = screen.id, .name = screen.name};
                if (const auto key = keys.find(screen.id); key != keys.end()) row.calibrationKey = key->second;
                const auto before = previous.find(screen.id);
                // Volume is not read during a refresh, so without this copy a refresh would lose
                // it.
                if (before != previous.end()) {
                    row.brightness = before->second.brightness;
                    row.brightnessMaximum = before->second.brightnessMaximum;
                    row.volume = before->second.volume;
                }
                if (!controller.isBuiltInDisplay(screen.id)) {
                    try {
                        const auto value = controller.ddc().read(screen.id, UtilityDisplayController::brightnessCode);
                        row.brightness = plainNormalized(value);
                        row.brightnessMaximum = value.maximum;
                    } catch (const std::exception&) {
                        // A monitor that does not answer keeps what it last said.
                    }
                }
                rows.push_back(std::move(row));
            }
            return rows;
        },
        [generation](UtilityWorkbenchModel& model, std::vector<UtilityDisplayRow>& rows) {
            model.finishDisplayRefresh(generation, std::move(rows));
        });
}

void UtilityWorkbenchModel::finishDisplayRefresh(std::uint64_t generation, std::vector<UtilityDisplayRow> rows) {
    // Has to fall before refreshDisplays is called below, which would otherwise only note another
    // request and not run it.
    displayRefreshInFlight_ = false;
    if (displayRefreshAgain_) {
        // The displays changed after this refresh listed them.
        displayRefreshAgain_ = false;
        refreshDisplays();
        return;
    }
    if (generation != displayRefreshGeneration_) return;
    // Counts rows with a known maximum, which includes a monitor that answered in an earlier
    // refresh and is silent now.
    const auto readable = std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.brightnessMaximum; });
    const bool any = !rows.empty();
    displayRows_.set(std::move(rows));
    // The rows are published whether or not brightness control is on; only the status text depends
    // on the toggle.
    if (!isOn(F::displayBrightness)) return;
    if (!any)
        setStatus(F::displayBrightness, text(kNoDisplaysKey));
    else if (readable > 0)
        setStatus(F::displayBrightness, displayText(kReadableCountKey, std::to_string(readable)));
    else
        setStatus(F::displayBrightness, text(kNoneReadableKey));
}

// Reads brightness and volume in one trip to the queue but keeps two outcomes, because a monitor
// may answer one and refuse the other. Each feature then gets its own status, row update and log
// entry.
void UtilityWorkbenchModel::readDisplayControls(const UtilityDisplayRow& row) {
    setStatus(F::displayBrightness, displayText(kReadingKey, row.name));
    setStatus(F::displayVolume, displayText(kReadingKey, row.name));
    const auto calibration = this->calibration(row);
    struct Readings {
        DDCOutcome brightness;
        DDCOutcome volume;
    };
    onDisplayQueue(
        [&controller = env_.areas.displays.controller(), id = row.id] {
            const auto read = [&](std::uint8_t code) {
                return ddcOutcome([&] {
                    if (controller.isBuiltInDisplay(id))
                        throw DisplayControllerError(DisplayControllerError::Case::builtInDisplay);
                    return controller.ddc().read(id, code);
                });
            };
            return Readings{read(UtilityDisplayController::brightnessCode), read(UtilityDisplayController::volumeCode)};
        },
        [row, calibration](UtilityWorkbenchModel& model, const Readings& readings) {
            if (const auto& value = readings.brightness.value) {
                model.updateDisplayRow(row.id, [&](UtilityDisplayRow& shown) {
                    shown.brightness = normalizedWith(calibration, *value);
                    shown.brightnessMaximum = value->maximum;
                });
                model.setStatus(F::displayBrightness, model.displayText(kBrightnessReadKey, row.name));
            } else {
                model.reportStatusError(F::displayBrightness, model.displayText(kBrightnessUnreadableKey, row.name));
            }
            if (const auto& value = readings.volume.value) {
                model.updateDisplayRow(row.id,
                                       [&](UtilityDisplayRow& shown) { shown.volume = plainNormalized(*value); });
                model.setStatus(F::displayVolume, model.displayText(kVolumeReadKey, row.name));
            } else {
                model.reportStatusError(F::displayVolume, model.displayText(kVolumeUnreadableKey, row.name));
            }
            model.log(F::displayBrightness, "read", "verified",
                      {{"supported", readings.brightness.value ? "true" : "false"}});
            model.log(F::displayVolume, "read", "verified", {{"supported", readings.volume.value ? "true" : "false"}});
        });
}

// The row ends up with what the controller returns, not with the value asked for, so a monitor
// that settles elsewhere is shown as it is. The same calibration goes into the write and into the
// conversion back, or the two would be on different scales.
void UtilityWorkbenchModel::setDisplayBrightness(double value, const UtilityDisplayRow& row) {
    setStatus(F::displayBrightness, displayText(kSettingKey, row.name));
    const auto calibration = this->calibration(row);
    onDisplayQueue(
        [&controller = env_.areas.displays.controller(), id = row.id, value, calibration] {
            return ddcOutcome([&] { return controller.setBrightness(id, value, calibration); });
        },
        [row, calibration](UtilityWorkbenchModel& model, const DDCOutcome& outcome) {
            if (!outcome.value) return model.failDisplay(F::displayBrightness, outcome.error);
            const double shown = normalizedWith(calibration, *outcome.value);
            model.updateDisplayRow(row.id, [&](UtilityDisplayRow& r) {
                r.brightness = shown;
                r.brightnessMaximum = outcome.value->maximum;
            });
            model.setStatus(F::displayBrightness, percentText(row.name, shown));
            model.log(F::displayBrightness, "apply", "verified", {});
        });
}

void UtilityWorkbenchModel::setDisplayVolume(double value, const UtilityDisplayRow& row) {
    setStatus(F::displayVolume, displayText(kSettingKey, row.name));
    onDisplayQueue([&controller = env_.areas.displays.controller(), id = row.id,
                    value] { return ddcOutcome([&] { return controller.setVolume(id, value); }); },
                   [row](UtilityWorkbenchModel& model, const DDCOutcome& outcome) {
                       if (!outcome.value) return model.failDisplay(F::displayVolume, outcome.error);
                       // If the controller returns 12 with a maximum of 50, the row gets 0.24 and
                       // the status ends in 24%.
                       const double shown = plainNormalized(*outcome.value);
                       model.updateDisplayRow(row.id, [&](UtilityDisplayRow& r) { r.volume = shown; });
                       model.setStatus(F::displayVolume, percentText(row.name, shown));
                       model.log(F::displayVolume, "apply", "verified", {});
                   });
}

// Passes no calibration even when the display has one. The points of a draft are shares of the raw
// range, so the preview has to show the raw level, not one already shifted by the stored
// calibration.
void UtilityWorkbenchModel::previewDisplayCalibration(double value, const UtilityDisplayRow& row) {
    setStatus(F::displayBrightness, displayText(kPreviewingKey, row.name));
    onDisplayQueue([&controller = env_.areas.displays.controller(), id = row.id,
                    value] { return ddcOutcome([&] { return controller.setBrightness(id, value, std::nullopt); }); },
                   [row](UtilityWorkbenchModel& model, const DDCOutcome& outcome) {
                       if (!outcome.value) return model.failDisplay(F::displayBrightness, outcome.error);
                       const double shown = plainNormalized(*outcome.value);
                       model.updateDisplayRow(row.id, [&](UtilityDisplayRow& r) {
                           r.brightness = shown;
                           r.brightnessMaximum = outcome.value->maximum;
                       });
                       // The percentage only goes where the name went.
                       const auto format = model.text(kPreviewedKey);
                       const bool named = model.shown(format).find("%s") != std::string::npos;
                       model.setStatus(F::displayBrightness,
                                       named ? filledTemplate(format, {row.name, percentNumber(shown)})
                                             : filledTemplate(format, {}));
                   });
}

// Turns the three points of a draft into a calibration and stores it. That needs the monitor's
// maximum, so the display is read first, and a monitor that does not answer can't be calibrated.
void UtilityWorkbenchModel::saveDisplayCalibration(const UtilityCalibrationDraft& draft, const UtilityDisplayRow& row) {
    if (!row.calibrationKey) return reportStatusError(F::displayBrightness, text(kNoCalibrationKeyKey));
    setStatus(F::displayBrightness, displayText(kSavingCalibrationKey, row.name));
    struct Made {
        std::optional<BrightnessCalibration> calibration;
        std::uint16_t hardwareMaximum = 0;
        std::exception_ptr error;
    };
    onDisplayQueue(
        [&controller = env_.areas.displays.controller(), id = row.id, draft] {
            try {
                if (controller.isBuiltInDisplay(id))
                    throw DisplayControllerError(DisplayControllerError::Case::builtInDisplay);
                const auto value = controller.ddc().read(id, UtilityDisplayController::brightnessCode);
                auto made =
                    BrightnessCalibration::fromNormalized(draft.minimum, draft.midpoint, draft.maximum, value.maximum);
                // An empty result means the three points were not accepted for this maximum; it is
                // raised as invalidValue so that it takes the same error path as a failed read.
                if (!made) throw DisplayControllerError(DisplayControllerError::Case::invalidValue);
                return Made{made, value.maximum, nullptr};
            } catch (...) {
                return Made{std::nullopt, 0, std::current_exception()};
            }
        },
        [row, key = *row.calibrationKey](UtilityWorkbenchModel& model, const Made& made) {
            if (!made.calibration) return model.failDisplay(F::displayBrightness, made.error);
            model.displayCalibrations_[key] = *made.calibration;
            model.updateDisplayRow(row.id, [&](UtilityDisplayRow& r) { r.brightnessMaximum = made.hardwareMaximum; });
            // The store holds all calibrations in one JSON object keyed by display, so a save
            // rewrites the whole map, including entries for displays that are not connected now.
            nlohmann::json stored = nlohmann::json::object();
            for (const auto& [storedKey, calibration] : model.displayCalibrations_)
                stored[storedKey] = calibration.toJson();
            const std::string bytes = stored.dump();
            if (!model.env_.defaults.setData(std::string(displayCalibrationKey),
                                             std::vector<std::uint8_t>(bytes.begin(), bytes.end())))
                return model.fail(F::displayBrightness, {model.env_.defaults.lastError(), "DefaultsStoreError", 0});
            model.setStatus(F::displayBrightness, model.displayText(kCalibrationSavedKey, row.name));
        });
}

// --- Brightness keys.

void UtilityWorkbenchModel::resetBrightnessKeys() {
    // Called when the feature is switched on or off and when listening fails, so steps gathered
    // under the old state do not carry over.
    brightnessKeyCoalescer_->reset();
}

void UtilityWorkbenchModel::switchDisplayBrightness(bool enabled) {
    if (enabled) {
        // The toggle is set before anything starts, because key steps are ignored and a refresh
        // sets no status while it is off.
        setToggleValue(F::displayBrightness, true);
        resetBrightnessKeys();
        // Queued first, so the displays' count the refresh finds is the status that stays.
        startBrightnessKeyObserver();
        refreshDisplays();
    } else {
        setToggleValue(F::displayBrightness, false);
        stopBrightnessKeyObserver();
        resetBrightnessKeys();
        setStatus(F::displayBrightness, text(kSwitchedOffKey));
    }
    saveToggles();
}

// Listening opens a connection to the display server, so it starts and stops on the display
// queue; the switch is busy until the keys are heard or found unavailable.
void UtilityWorkbenchModel::startBrightnessKeyObserver() {
    if (brightnessKeyObserver_) return;
    std::shared_ptr<utilities::displays::UtilityBrightnessKeyObserver> observer =
        env_.areas.displays.makeKeyObserver([weak = anchor_.weak()](int step) {
            base::WeakAnchor<UtilityWorkbenchModel>::with(
                weak, [step](UtilityWorkbenchModel& model) { model.applyBrightnessKeyStep(step); });
        });
    // Names this attempt. stopBrightnessKeyObserver raises the number too, so with start 3 and a
    // stop that makes it 4, the reply to 3 leaves the busy flag and the toggle alone.
    const std::uint64_t start = ++brightnessKeyStart_;
    if (observer) {
        brightnessKeyObserver_ = observer;
        setBusy(F::displayBrightness, true);
    }
    // The lambda's shared pointer keeps the observer alive while it starts. With no observer at
    // all the result is false, which leads to the same outcome as keys that can't be heard.
    onDisplayQueue([observer] { return observer && observer->start(); },
                   [start](UtilityWorkbenchModel& model, bool started) {
                       // Stopped since: the stop went to the display queue after this start.
                       if (model.brightnessKeyStart_ != start) return;
                       model.setBusy(F::displayBrightness, false);
                       if (started) return model.setStatus(F::displayBrightness, text(kKeysOnKey));
                       model.brightnessKeyObserver_.reset();
                       model.resetBrightnessKeys();
                       model.setToggleValue(F::displayBrightness, false);
                       model.reportStatusError(F::displayBrightness, text(kKeysUnavailableKey));
                       model.saveToggles();
                   });
}

void UtilityWorkbenchModel::stopBrightnessKeyObserver() {
    // Raised first so that a start still in flight is ignored by its own reply; as that reply then
    // won't clear the busy flag, it is cleared here.
    ++brightnessKeyStart_;
    setBusy(F::displayBrightness, false);
    // Moving the pointer out leaves the member empty, so a new observer can be made at once while
    // the old one waits for its stop on the queue.
    if (auto observer = std::move(brightnessKeyObserver_))
        env_.displayWorkQueue.async([observer = std::move(observer)] { observer->stop(); });
}

// Collects a key step and starts a drain if none is running. A held key can give steps faster than
// monitors take writes, so they are gathered and applied together instead of queued one by one.
void UtilityWorkbenchModel::applyBrightnessKeyStep(int step) {
    if (!isOn(F::displayBrightness)) return;
    if (displayRows_.value().empty()) return setStatus(F::displayBrightness, text(kKeysNoDisplaysKey));
    const auto generation = brightnessKeyCoalescer_->enqueue(step);
    // A drain already runs: it takes this step with its next pass.
    if (!generation) return;
    // Fixed for the whole drain: steps that arrive while it runs go to the same displays with the
    // same calibrations.
    std::vector<utilities::displays::BrightnessKeyTarget> targets;
    for (const auto& row : displayRows_.value()) targets.push_back({row.id, calibration(row)});
    setStatus(F::displayBrightness, text(kKeysApplyingKey));
    env_.displayWorkQueue.async([coalescer = brightnessKeyCoalescer_, generation = *generation, targets,
                                 &controller = env_.areas.displays.controller(), weak = anchor_.weak(),
                                 &mainQueue = env_.mainQueue] {
        // Each pass takes what has gathered since the last one, so two steps made during a slow
        // pass are handled by one further pass. The loop ends when takePending has nothing for
        // this generation.
        while (const auto delta = coalescer->takePending(generation)) {
            auto results = utilities::displays::applyBrightnessKeySteps(controller, targets, *delta);
            mainQueue.async([weak, generation, results = std::move(results)] {
                base::WeakAnchor<UtilityWorkbenchModel>::with(
                    weak, [&](UtilityWorkbenchModel& model) { model.publishBrightnessKeyPass(generation, results); });
            });
        }
    });
}

void UtilityWorkbenchModel::publishBrightnessKeyPass(std::uint64_t generation,
                                                     const std::map<std::uint32_t, BrightnessKeyAdjustment>& results) {
    // A pass from before a reset, or one that ends after switching off, must not overwrite newer
    // rows or status.
    if (brightnessKeyCoalescer_->generation() != generation || !isOn(F::displayBrightness)) return;
    long adjusted = 0, unsupported = 0, failed = 0;
    for (const auto& [id, result] : results) {
        switch (result.kind) {
            case BrightnessKeyAdjustment::Kind::adjusted:
                ++adjusted;
                updateDisplayRow(id, [&](UtilityDisplayRow& row) {
                    row.brightness = result.normalized;
                    row.brightnessMaximum = result.hardwareMaximum;
                });
                break;
            case BrightnessKeyAdjustment::Kind::unsupported:
                ++unsupported;
                break;
            case BrightnessKeyAdjustment::Kind::failed:
                ++failed;
                break;
        }
    }
    // The adjusted count appears even when it is 0; the others join it when they are not. Two
    // adjusted and one failed give two parts with a dot between, and no part for unsupported.
    auto status = displayText(kKeysAdjustedKey, std::to_string(adjusted));
    if (unsupported > 0) {
        status += " · ";
        status += displayText(kKeysUnsupportedKey, std::to_string(unsupported));
    }
    if (failed > 0) {
        status += " · ";
        status += displayText(kKeysFailedKey, std::to_string(failed));
    }
    setStatus(F::displayBrightness, std::move(status));
}

// --- Live peek.

void UtilityWorkbenchModel::startLivePeek(const UtilityDisplayRow& row) {
    if (livePeekRunning_.value() || livePeekStarting_.value()) return;
    // lastLivePeekRequest_ counts up with each start, while livePeekRequestID_ names the current
    // request or is empty, so a peek started after a stop can't be mistaken for the one before it.
    const std::uint64_t request = ++lastLivePeekRequest_;
    livePeekRequestID_ = request;
    livePeekStarting_.set(true);
    setStatus(F::displayLivePeek, text(kPeekStartingKey));
    struct Started {
        std::shared_ptr<utilities::displays::LivePeekSession> session;
        std::exception_ptr error;
    };
    const auto weak = anchor_.weak();
    platform::DispatchQueue& mainQueue = env_.mainQueue;
    // Frames and the stream's own end come on the capture's thread: only the main queue
    // touches the model, and only for this request.
    auto frames = [weak, &mainQueue, request](platform::CaptureFrame frame) {
        mainQueue.async([weak, request, frame = std::move(frame)]() mutable {
            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                if (model.livePeekRequestID_ != request) return;
                // Frames may come before the start's reply has set livePeekRunning_, so a peek
                // that is still starting takes them as well.
                if (!model.livePeekRunning_.value() && !model.livePeekStarting_.value()) return;
                model.livePeekImage_.set(std::move(frame));
            });
        });
    };
    auto stopped = [weak, &mainQueue, request](const std::string& error) {
        mainQueue.async([weak, request, error] {
            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                if (model.livePeekRequestID_ != request) return;
                // The stream ended by itself, so the session is released without a stop. Clearing
                // the id also makes a start reply still on its way count as stale.
                model.livePeekRequestID_.reset();
                model.livePeekSession_.reset();
                model.livePeekImage_.set(std::nullopt);
                model.livePeekStarting_.set(false);
                model.livePeekRunning_.set(false);
                model.reportStatusError(F::displayLivePeek, error);
            });
        });
    };
    onDisplayQueue(
        [&services = env_.areas.displays, id = row.id, frames = std::move(frames), stopped = std::move(stopped)] {
            try {
                return Started{services.startLivePeek(id, frames, stopped), nullptr};
            } catch (...) {
                return Started{nullptr, std::current_exception()};
            }
        },
        [request, name = row.name](UtilityWorkbenchModel& model, const Started& started) {
            if (model.livePeekRequestID_ != request) {
                // Stopped or restarted meanwhile: this session is nobody's.
                if (started.session)
                    model.env_.displayWorkQueue.async([session = started.session] {
                        // A failure here has nobody to go to: the request is over, and the status
                        // may by now belong to a newer one.
                        try {
                            session->stop();
                        } catch (const std::exception&) {
                        }
                    });
                return;
            }
            model.livePeekStarting_.set(false);
            if (!started.session) {
                model.livePeekRequestID_.reset();
                return model.failDisplay(F::displayLivePeek, started.error);
            }
            model.livePeekSession_ = started.session;
            model.livePeekRunning_.set(true);
            model.setStatus(F::displayLivePeek, model.displayText(kPeekRunningKey, name));
            model.log(F::displayLivePeek, "start", "verified", {});
        });
}

void UtilityWorkbenchModel::stopLivePeek() {
    // Cleared first: from here on frames, the stream's own end and a start reply still under way
    // no longer count as current.
    livePeekRequestID_.reset();
    livePeekStarting_.set(false);
    auto session = std::move(livePeekSession_);
    livePeekSession_.reset();
    livePeekRunning_.set(false);
    livePeekImage_.set(std::nullopt);
    setStatus(F::displayLivePeek, text(kPeekStoppedKey));
    // No session means nothing to stop here; if a start is still under way, its reply finds the id
    // gone and stops the session itself.
    if (!session) return;
    // Stopping can throw, so it runs on the display queue after the controls are already reset,
    // and an error then replaces the stopped message.
    onDisplayQueue(
        [session = std::move(session)]() -> std::exception_ptr {
            try {
                session->stop();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        },
        [](UtilityWorkbenchModel& model, const std::exception_ptr& error) {
            if (error) model.failDisplay(F::displayLivePeek, error);
        });
}

}  // namespace quillmar::workbench
