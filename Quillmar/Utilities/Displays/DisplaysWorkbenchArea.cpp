/*
 * Runs display brightness, volume, calibration, the brightness keys and live peek behind the
 * workbench's switches and rows. A request usually sets a status, sends the slow DDC or capture
 * work to the display queue with copies of what it needs, and lets a second callback apply the
 * result to the area. The rows, calibrations and peek state therefore stay off the display queue.
 * Work that can be overtaken carries a number, which the callback compares with the current one
 * before it changes anything. On activation, interrupted layouts are recovered before layout
 * maintenance starts.
 */
#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"

#include <array>
#include <cmath>
#include <span>

#include <nlohmann/json.hpp>

#include "Quillmar/Utilities/Common/AnchoredPost.h"
#include "Quillmar/Utilities/Common/StoredRecords.h"

namespace quillmar::utilities::displays {
namespace {

using F = UtilityBackendFeatureID;
using workbench::UtilityWorkbenchText;

// Keys that text() turns into the wording shown. Those passed to displayText take one value, a
// display name or a count; kPreviewedKey can take two, the name and the percentage.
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

// The value as a share of the monitor's own maximum: 40 of 80 gives 0.5. A reported maximum of 0
// is treated as 1, so there is no division by zero.
double plainNormalized(const DDCValue& value) {
    return double(value.current) / std::max<double>(value.maximum, 1);
}

// Callers look the calibration up before the DDC work and pass the same one here, so a level is
// set and shown on one scale even if another calibration is saved meanwhile.
double normalizedWith(const std::optional<BrightnessCalibration>& calibration, const DDCValue& value) {
    return calibration ? calibration->normalizedValue(value.current) : plainNormalized(value);
}

// "<name> <whole percent>%": truncated, with a margin for the binary fraction (0.29 × 100 is
// 28.999…, and the monitor said 29).
std::string percentText(const std::string& name, double normalized) {
    // Cut off, not rounded: 0.296 shows as 29, while the margin lifts 28.999… to 29 before the
    // cut.
    return name + " " + std::to_string(static_cast<long>(std::trunc(normalized * 100 + 1e-9))) + "%";
}

// The same truncated percentage as a bare number, for a template that supplies the words around
// it.
std::string percentNumber(double normalized) {
    return std::to_string(static_cast<long>(std::trunc(normalized * 100 + 1e-9)));
}

// A DDC value read or written, or why not.
struct DDCOutcome {
    // ddcOutcome fills exactly one of the two, so testing value is enough to know whether error is
    // set.
    std::optional<DDCValue> value;
    std::exception_ptr error;
};

// Whatever work throws on the display queue is caught here and carried to the area's callback as a
// value. There failDisplay can rethrow it to choose a message, or the caller can simply report the
// control as unreadable.
template <class Work>
DDCOutcome ddcOutcome(Work&& work) {
    try {
        return {work(), nullptr};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

}  // namespace

DisplaysWorkbenchArea::DisplaysWorkbenchArea(workbench::WorkbenchOperations& operations, Services services)
    : ops_(operations), services_(services) {
    auto& defaults = services_.defaults;
    // An absent key leaves the saved layout as it was constructed; a key whose data gives no
    // document sets it to none.
    if (defaults.contains(std::string(displayLayoutKey))) {
        const auto document = storedDocument(defaults, displayLayoutKey);
        savedLayout_.set(document ? DisplayLayout::fromJson(*document) : std::nullopt);
    }
    // Reads back what saveDisplayCalibration wrote: one document that maps each display's
    // calibration key to its record.
    if (defaults.contains(std::string(displayCalibrationKey)))
        displayCalibrations_ = storedRecords<BrightnessCalibration>(storedDocument(defaults, displayCalibrationKey));
}

// Queues a job that does nothing, so that then runs on the area's side once the work already
// waiting on the display queue is done. activate relies on this to come after the start-up
// recovery.
void DisplaysWorkbenchArea::afterDisplayQueue(std::function<void()> then) {
    onDisplayQueue([] { return true; }, [then = std::move(then)](DisplaysWorkbenchArea&, bool) { then(); });
}

// The observer goes first so that no new key steps are taken in; then the steps already gathered
// are discarded. The toggle stays as it is, unlike in switchDisplayBrightness(false).
void DisplaysWorkbenchArea::stopBrightnessKeys() {
    stopBrightnessKeyObserver();
    resetBrightnessKeys();
}

// Fills the single placeholder of a template with a display name or a number already turned into
// text.
UtilityWorkbenchText DisplaysWorkbenchArea::displayText(std::string_view key, std::string_view value) {
    return filledTemplate(text(key), {std::string(value)});
}

// Rethrowing gives the stored exception its type back, and the type decides how it is reported.
// The pointer must hold an exception, as std::rethrow_exception requires.
void DisplaysWorkbenchArea::failDisplay(UtilityBackendFeatureID id, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DisplayControllerError& display) {
        // The controller's errors have no texts of their own: each case has one in the pack.
        const std::string key = std::string("utility.display.error.") + display.what();
        // A key without an entry is shown as the key itself, so this comparison tells whether the
        // pack words this case. If it does not, the error's own short name is shown instead.
        const bool inPack = ops_.shown(text(key)) != key;
        ops_.reportStatusError(id, inPack ? text(key) : UtilityWorkbenchText(display.what()));
        ops_.log(id, "operation", "failed",
                 {{"error", "DisplayControllerError"},
                  {"error_code", std::to_string(static_cast<long>(display.errorCase()))}});
    } catch (const std::exception& other) {
        ops_.fail(id, UtilityErrorReport::of(other));
    } catch (...) {
        ops_.fail(id, {"unknown error", "unknown", 0});
    }
}

// Changes one row in a copy of the list and sets the whole list again. A display that disappeared
// while its DDC work ran has no row any more, and its late result is dropped without a trace.
void DisplaysWorkbenchArea::updateDisplayRow(std::uint32_t id, const std::function<void(UtilityDisplayRow&)>& change) {
    auto rows = displayRows_.value();
    const auto row = std::find_if(rows.begin(), rows.end(), [id](const auto& r) { return r.id == id; });
    if (row == rows.end()) return;
    change(*row);
    displayRows_.set(std::move(rows));
}

// Empty both for a display that has no calibration key and for one with nothing saved under its
// key; callers then use the monitor's plain scale.
std::optional<BrightnessCalibration> DisplaysWorkbenchArea::calibration(const UtilityDisplayRow& row) const {
    if (!row.calibrationKey) return std::nullopt;
    const auto found = displayCalibrations_.find(*row.calibrationKey);
    if (found == displayCalibrations_.end()) return std::nullopt;
    return found->second;
}

// A feature has one status for all displays, so it belongs to this row only if it begins with the
// row's name, as "Studio 40%" does for a display named Studio. Statuses that open with other
// words, or with another display's name, give nothing.
std::optional<std::string> DisplaysWorkbenchArea::displayReadbackStatus(UtilityBackendFeatureID id,
                                                                        const UtilityDisplayRow& row) const {
    if (id != F::displayBrightness && id != F::displayVolume) return std::nullopt;
    auto shown = ops_.shownStatus(id);
    if (!shown || !shown->starts_with(row.name)) return std::nullopt;
    return shown;
}

// Each refresh reads every external display's brightness over DDC, tens of milliseconds a
// display: requests that arrive while one runs (the desktop announces a change in bursts)
// become one more refresh after it, whose result replaces the one under way.
void DisplaysWorkbenchArea::refreshDisplays() {
    if (displayRefreshInFlight_) {
        displayRefreshAgain_ = true;
        return;
    }
    displayRefreshInFlight_ = true;
    const std::uint64_t generation = ++displayRefreshGeneration_;
    std::map<std::uint32_t, UtilityDisplayRow> previous;
    // The last known rows are copied here, before the job is queued, so that the display queue
    // does not read displayRows_ itself.
    for (const auto& row : displayRows_.value()) previous.emplace(row.id, row);
    onDisplayQueue(
        [&services = services_.displays, previous = std::move(previous)] {
            auto& controller = services.controller();
            const auto screens = services.externalScreens();
            std::map<std::uint32_t, DisplayIdentity> identities;
            for (const auto& screen : screens) identities.emplace(screen.id, screen.identity);
            const auto keys = calibrationIdentityKeys(identities);
            std::vector<UtilityDisplayRow> rows;
            for (const auto& screen : screens) {
                UtilityDisplayRow row{.id = screen.id, .name = screen.name};
                // A screen that gets no key keeps an empty calibrationKey: it is shown on the
                // plain scale, and saveDisplayCalibration refuses it.
                if (const auto key = keys.find(screen.id); key != keys.end()) row.calibrationKey = key->second;
                const auto before = previous.find(screen.id);
                // Start from the last known values. Volume is not read by a refresh at all, so
                // without this copy every refresh would blank it; brightness is overwritten below
                // if the monitor answers.
                if (before != previous.end()) {
                    row.brightness = before->second.brightness;
                    row.brightnessMaximum = before->second.brightnessMaximum;
                    row.volume = before->second.volume;
                }
                // Built-in panels are not asked over DDC. They are still listed, but without a
                // maximum of their own from this read.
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
        [generation](DisplaysWorkbenchArea& area, std::vector<UtilityDisplayRow>& rows) {
            area.finishDisplayRefresh(generation, std::move(rows));
        });
}

// Publishes the rows of a finished refresh, or discards them and starts over when another refresh
// was asked for meanwhile. Three notices during one run set the same flag three times and so lead
// to a single further refresh.
void DisplaysWorkbenchArea::finishDisplayRefresh(std::uint64_t generation, std::vector<UtilityDisplayRow> rows) {
    // This must be cleared before refreshDisplays is called again below, or that call would only
    // set the flag for another run and return.
    displayRefreshInFlight_ = false;
    if (displayRefreshAgain_) {
        // The displays changed after this refresh listed them.
        displayRefreshAgain_ = false;
        refreshDisplays();
        return;
    }
    if (generation != displayRefreshGeneration_) return;
    // A row counts as readable when it has a maximum, which may come from an earlier answer that
    // this refresh carried over.
    const auto readable = std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.brightnessMaximum; });
    // Noted before the rows are moved away, as they cannot be asked afterwards.
    const bool any = !rows.empty();
    displayRows_.set(std::move(rows));
    // The rows are kept up to date with the switch off too; only the status is left alone then, so
    // that it does not replace the switched-off text.
    if (!ops_.isOn(F::displayBrightness)) return;
    if (!any)
        ops_.setStatus(F::displayBrightness, text(kNoDisplaysKey));
    else if (readable > 0)
        ops_.setStatus(F::displayBrightness, displayText(kReadableCountKey, std::to_string(readable)));
    else
        ops_.setStatus(F::displayBrightness, text(kNoneReadableKey));
}

// Reads both controls of one display afresh in one job on the display queue. Either may fail on
// its own: a monitor with brightness but no volume updates its brightness and reports only the
// volume as unreadable.
void DisplaysWorkbenchArea::readDisplayControls(const UtilityDisplayRow& row) {
    ops_.setStatus(F::displayBrightness, displayText(kReadingKey, row.name));
    ops_.setStatus(F::displayVolume, displayText(kReadingKey, row.name));
    const auto calibration = this->calibration(row);
    struct Readings {
        DDCOutcome brightness;
        DDCOutcome volume;
    };
    onDisplayQueue(
        [&controller = services_.displays.controller(), id = row.id] {
            const auto read = [&](std::uint8_t code) {
                return ddcOutcome([&] {
                    // Thrown inside ddcOutcome, so a built-in display takes the same path as a
                    // monitor that does not answer, and no DDC read is tried.
                    if (controller.isBuiltInDisplay(id))
                        throw DisplayControllerError(DisplayControllerError::Case::builtInDisplay);
                    return controller.ddc().read(id, code);
                });
            };
            return Readings{read(UtilityDisplayController::brightnessCode), read(UtilityDisplayController::volumeCode)};
        },
        [row, calibration](DisplaysWorkbenchArea& area, const Readings& readings) {
            // The error itself is not shown here: a failed read gives a general message with the
            // display's name, and the row keeps its earlier value.
            if (const auto& value = readings.brightness.value) {
                area.updateDisplayRow(row.id, [&](UtilityDisplayRow& shown) {
                    shown.brightness = normalizedWith(calibration, *value);
                    shown.brightnessMaximum = value->maximum;
                });
                area.ops_.setStatus(F::displayBrightness, displayText(kBrightnessReadKey, row.name));
            } else {
                area.ops_.reportStatusError(F::displayBrightness, displayText(kBrightnessUnreadableKey, row.name));
            }
            if (const auto& value = readings.volume.value) {
                // Calibration applies to brightness only, so the volume is a plain share of the
                // monitor's maximum.
                area.updateDisplayRow(row.id,
                                      [&](UtilityDisplayRow& shown) { shown.volume = plainNormalized(*value); });
                area.ops_.setStatus(F::displayVolume, displayText(kVolumeReadKey, row.name));
            } else {
                area.ops_.reportStatusError(F::displayVolume, displayText(kVolumeUnreadableKey, row.name));
            }
            // Both reads are logged even when one or both failed; the supported field tells which
            // control answered.
            area.ops_.log(F::displayBrightness, "read", "verified",
                          {{"supported", readings.brightness.value ? "true" : "false"}});
            area.ops_.log(F::displayVolume, "read", "verified",
                          {{"supported", readings.volume.value ? "true" : "false"}});
        });
}

// Sets the brightness through the display's calibration, if it has one. The calibration is looked
// up before the job is queued, because the display queue must not touch the map.
void DisplaysWorkbenchArea::setDisplayBrightness(double value, const UtilityDisplayRow& row) {
    ops_.setStatus(F::displayBrightness, displayText(kSettingKey, row.name));
    const auto calibration = this->calibration(row);
    onDisplayQueue(
        [&controller = services_.displays.controller(), id = row.id, value, calibration] {
            return ddcOutcome([&] { return controller.setBrightness(id, value, calibration); });
        },
        [row, calibration](DisplaysWorkbenchArea& area, const DDCOutcome& outcome) {
            // On failure the row keeps its previous brightness, and the status names the error.
            if (!outcome.value) return area.failDisplay(F::displayBrightness, outcome.error);
            // The row follows the DDC value the controller returned, not the level asked for.
            // Without a calibration, 45 of 100 shows as 45% whatever was requested.
            const double shown = normalizedWith(calibration, *outcome.value);
            area.updateDisplayRow(row.id, [&](UtilityDisplayRow& r) {
                r.brightness = shown;
                r.brightnessMaximum = outcome.value->maximum;
            });
            area.ops_.setStatus(F::displayBrightness, percentText(row.name, shown));
            area.ops_.log(F::displayBrightness, "apply", "verified", {});
        });
}

// Works like setDisplayBrightness without a calibration. The row has no field for the volume's
// maximum, so only the share is kept.
void DisplaysWorkbenchArea::setDisplayVolume(double value, const UtilityDisplayRow& row) {
    ops_.setStatus(F::displayVolume, displayText(kSettingKey, row.name));
    onDisplayQueue([&controller = services_.displays.controller(), id = row.id,
                    value] { return ddcOutcome([&] { return controller.setVolume(id, value); }); },
                   [row](DisplaysWorkbenchArea& area, const DDCOutcome& outcome) {
                       if (!outcome.value) return area.failDisplay(F::displayVolume, outcome.error);
                       const double shown = plainNormalized(*outcome.value);
                       area.updateDisplayRow(row.id, [&](UtilityDisplayRow& r) { r.volume = shown; });
                       area.ops_.setStatus(F::displayVolume, percentText(row.name, shown));
                       area.ops_.log(F::displayVolume, "apply", "verified", {});
                   });
}

// Sends a draft level to the monitor with no calibration, even if one is saved. The draft's points
// are shares of the hardware maximum, so going through the old calibration would show the user a
// different level from the one being chosen.
void DisplaysWorkbenchArea::previewDisplayCalibration(double value, const UtilityDisplayRow& row) {
    ops_.setStatus(F::displayBrightness, displayText(kPreviewingKey, row.name));
    onDisplayQueue([&controller = services_.displays.controller(), id = row.id,
                    value] { return ddcOutcome([&] { return controller.setBrightness(id, value, std::nullopt); }); },
                   [row](DisplaysWorkbenchArea& area, const DDCOutcome& outcome) {
                       if (!outcome.value) return area.failDisplay(F::displayBrightness, outcome.error);
                       const double shown = plainNormalized(*outcome.value);
                       area.updateDisplayRow(row.id, [&](UtilityDisplayRow& r) {
                           r.brightness = shown;
                           r.brightnessMaximum = outcome.value->maximum;
                       });
                       // The percentage only goes where the name went.
                       const auto format = text(kPreviewedKey);
                       // The shown wording is checked, not the key, since a text in the pack may
                       // have no placeholders; such a text is used without either value.
                       const bool named = area.ops_.shown(format).find("%s") != std::string::npos;
                       area.ops_.setStatus(F::displayBrightness,
                                           named ? filledTemplate(format, {row.name, percentNumber(shown)})
                                                 : filledTemplate(format, {}));
                   });
}

// Turns the draft's three shares into a calibration in the monitor's own units, puts it in the map
// and writes the whole map to the defaults. Nothing is stored if the display cannot be read or the
// draft is refused.
void DisplaysWorkbenchArea::saveDisplayCalibration(const UtilityCalibrationDraft& draft, const UtilityDisplayRow& row) {
    if (!row.calibrationKey) return ops_.reportStatusError(F::displayBrightness, text(kNoCalibrationKeyKey));
    ops_.setStatus(F::displayBrightness, displayText(kSavingCalibrationKey, row.name));
    struct Made {
        std::optional<BrightnessCalibration> calibration;
        // Carried back with the calibration so that the row can show the maximum just read.
        std::uint16_t hardwareMaximum = 0;
        std::exception_ptr error;
    };
    onDisplayQueue(
        [&controller = services_.displays.controller(), id = row.id, draft] {
            try {
                if (controller.isBuiltInDisplay(id))
                    throw DisplayControllerError(DisplayControllerError::Case::builtInDisplay);
                // The maximum is read from the monitor now, not taken from the row, because the
                // calibration is tied to this value and the row's may be old or empty.
                const auto value = controller.ddc().read(id, UtilityDisplayController::brightnessCode);
                auto made =
                    BrightnessCalibration::fromNormalized(draft.minimum, draft.midpoint, draft.maximum, value.maximum);
                // fromNormalized gives nothing for points it does not accept; that becomes an
                // ordinary display error and reaches the user through failDisplay.
                if (!made) throw DisplayControllerError(DisplayControllerError::Case::invalidValue);
                return Made{made, value.maximum, nullptr};
            } catch (...) {
                return Made{std::nullopt, 0, std::current_exception()};
            }
        },
        [row, key = *row.calibrationKey](DisplaysWorkbenchArea& area, const Made& made) {
            // The key was copied out of the row before queuing, and the check at the top made sure
            // there is one.
            if (!made.calibration) return area.failDisplay(F::displayBrightness, made.error);
            // In use from here on, before the write below: later readings and key steps in this
            // run find it in the map.
            area.displayCalibrations_[key] = *made.calibration;
            area.updateDisplayRow(row.id, [&](UtilityDisplayRow& r) { r.brightnessMaximum = made.hardwareMaximum; });
            // All calibrations share one stored document, so each save writes every one of them.
            // Writing only the new one would drop those of other displays.
            nlohmann::json stored = nlohmann::json::object();
            for (const auto& [storedKey, calibration] : area.displayCalibrations_)
                stored[storedKey] = calibration.toJson();
            const std::string bytes = stored.dump();
            if (!area.services_.defaults.setData(std::string(displayCalibrationKey),
                                                 std::vector<std::uint8_t>(bytes.begin(), bytes.end())))
                return area.ops_.fail(F::displayBrightness,
                                      {area.services_.defaults.lastError(), "DefaultsStoreError", 0});
            area.ops_.setStatus(F::displayBrightness, displayText(kCalibrationSavedKey, row.name));
        });
}

// --- Brightness keys.

void DisplaysWorkbenchArea::resetBrightnessKeys() {
    // A drain on the display queue may hold the same coalescer at this moment, so it is reset in
    // place and not replaced by a new one.
    brightnessKeyCoalescer_->reset();
}

void DisplaysWorkbenchArea::switchDisplayBrightness(bool enabled) {
    if (enabled) {
        // Set before the observer starts, because the start's callback switches it off again when
        // the keys turn out to be unavailable.
        ops_.setToggleValue(F::displayBrightness, true);
        resetBrightnessKeys();
        // Queued first, so the displays' count the refresh finds is the status that stays.
        startBrightnessKeyObserver();
        refreshDisplays();
    } else {
        ops_.setToggleValue(F::displayBrightness, false);
        // The same order as in stopBrightnessKeys: no new steps first, then the gathered ones are
        // discarded.
        stopBrightnessKeyObserver();
        resetBrightnessKeys();
        ops_.setStatus(F::displayBrightness, text(kSwitchedOffKey));
    }
    ops_.saveToggles();
}

// Listening opens a connection to the display server, so it starts and stops on the display
// queue; the switch is busy until the keys are heard or found unavailable.
void DisplaysWorkbenchArea::startBrightnessKeyObserver() {
    // Already listening, or a start is still under way: a second observer would report each key
    // press twice.
    if (brightnessKeyObserver_) return;
    std::shared_ptr<UtilityBrightnessKeyObserver> observer =
        services_.displays.makeKeyObserver([weak = anchor_.weak()](int step) {
            // The observer may outlast the area, so the area is reached through a weak anchor and
            // the step is dropped once it is gone.
            base::WeakAnchor<DisplaysWorkbenchArea>::with(
                weak, [step](DisplaysWorkbenchArea& area) { area.applyBrightnessKeyStep(step); });
        });
    // Each start and each stop takes a new number, so a start's callback can tell whether it is
    // still the latest word.
    const std::uint64_t start = ++brightnessKeyStart_;
    if (observer) {
        brightnessKeyObserver_ = observer;
        ops_.setBusy(F::displayBrightness, true);
    }
    // The job holds its own share of the observer, which keeps it alive while it starts even if
    // the area lets go of it. No observer at all counts as a failed start and ends in the
    // unavailable branch.
    onDisplayQueue([observer] { return observer && observer->start(); },
                   [start](DisplaysWorkbenchArea& area, bool started) {
                       // Stopped since: the stop went to the display queue after this start.
                       if (area.brightnessKeyStart_ != start) return;
                       area.ops_.setBusy(F::displayBrightness, false);
                       if (started) return area.ops_.setStatus(F::displayBrightness, text(kKeysOnKey));
                       // Everything the switch set up is undone and saved, so the toggle does not
                       // stay on without keys behind it.
                       area.brightnessKeyObserver_.reset();
                       area.resetBrightnessKeys();
                       area.ops_.setToggleValue(F::displayBrightness, false);
                       area.ops_.reportStatusError(F::displayBrightness, text(kKeysUnavailableKey));
                       area.ops_.saveToggles();
                   });
}

void DisplaysWorkbenchArea::stopBrightnessKeyObserver() {
    // Makes the callback of a start still under way out of date, so it cannot announce keys that
    // are about to stop.
    ++brightnessKeyStart_;
    // Cleared here because that outdated callback returns before it would clear the busy mark
    // itself.
    ops_.setBusy(F::displayBrightness, false);
    // The observer is handed to the display queue, so its stop runs after a start queued earlier,
    // and the area is free to make a new one at once.
    if (auto observer = std::move(brightnessKeyObserver_))
        services_.displayQueue.async([observer = std::move(observer)] { observer->stop(); });
}

// Gathers key steps and keeps one drain on the display queue. DDC is slow and a held key repeats
// quickly; a job for each step would leave the monitor changing long after the key is released.
void DisplaysWorkbenchArea::applyBrightnessKeyStep(int step) {
    // A step sent before the switch went off can still arrive afterwards.
    if (!ops_.isOn(F::displayBrightness)) return;
    if (displayRows_.value().empty()) return ops_.setStatus(F::displayBrightness, text(kKeysNoDisplaysKey));
    const auto generation = brightnessKeyCoalescer_->enqueue(step);
    // A drain already runs: it takes this step with its next pass.
    if (!generation) return;
    // Rows and calibrations are copied once per drain: a display added or a calibration saved
    // while it runs counts from the next drain on.
    std::vector<BrightnessKeyTarget> targets;
    for (const auto& row : displayRows_.value()) targets.push_back({row.id, calibration(row)});
    ops_.setStatus(F::displayBrightness, text(kKeysApplyingKey));
    services_.displayQueue.async([coalescer = brightnessKeyCoalescer_, generation = *generation, targets,
                                  &controller = services_.displays.controller(), weak = anchor_.weak(),
                                  &mainQueue = services_.mainQueue] {
        // Each pass takes the steps that gathered during the one before, and the loop ends when
        // nothing is pending. The job uses the coalescer directly, so it can finish its passes
        // even if the area has gone.
        while (const auto delta = coalescer->takePending(generation)) {
            auto results = applyBrightnessKeySteps(controller, targets, *delta);
            // Published after each pass, not at the end, so the rows keep up while the key is
            // still held.
            mainQueue.async([weak, generation, results = std::move(results)] {
                base::WeakAnchor<DisplaysWorkbenchArea>::with(
                    weak, [&](DisplaysWorkbenchArea& area) { area.publishBrightnessKeyPass(generation, results); });
            });
        }
    });
}

void DisplaysWorkbenchArea::publishBrightnessKeyPass(std::uint64_t generation,
                                                     const std::map<std::uint32_t, BrightnessKeyAdjustment>& results) {
    // Passes queued before a reset or a switch-off arrive late and must not bring back a status
    // that has since been replaced.
    if (brightnessKeyCoalescer_->generation() != generation || !ops_.isOn(F::displayBrightness)) return;
    long adjusted = 0, unsupported = 0, failed = 0;
    for (const auto& [id, result] : results) {
        switch (result.kind) {
            case BrightnessKeyAdjustment::Kind::adjusted:
                ++adjusted;
                // Only adjusted displays change their row; the others keep the last value known.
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
    // The adjusted count is shown even when it is 0, the other two only when they are above 0.
    // With 2 adjusted and 1 failed the status is the adjusted text, the separator and the failed
    // text.
    auto status = displayText(kKeysAdjustedKey, std::to_string(adjusted));
    if (unsupported > 0) {
        status += " · ";
        status += displayText(kKeysUnsupportedKey, std::to_string(unsupported));
    }
    if (failed > 0) {
        status += " · ";
        status += displayText(kKeysFailedKey, std::to_string(failed));
    }
    ops_.setStatus(F::displayBrightness, std::move(status));
}

// --- Live peek.

void DisplaysWorkbenchArea::startLivePeek(const UtilityDisplayRow& row) {
    // One peek at a time for all displays: a second request is ignored, not queued, until the
    // first is stopped or has ended.
    if (livePeekRunning_.value() || livePeekStarting_.value()) return;
    // The counter only grows, while livePeekRequestID_ is emptied when no peek is wanted. A
    // callback from an earlier request can therefore not match a later one.
    const std::uint64_t request = ++lastLivePeekRequest_;
    livePeekRequestID_ = request;
    livePeekStarting_.set(true);
    ops_.setStatus(F::displayLivePeek, text(kPeekStartingKey));
    struct Started {
        std::shared_ptr<LivePeekSession> session;
        std::exception_ptr error;
    };
    const auto weak = anchor_.weak();
    platform::DispatchQueue& mainQueue = services_.mainQueue;
    // Frames and the stream's own end come on the capture's thread: only the main queue
    // touches the model, and only for this request.
    auto frames = [weak, &mainQueue, request](platform::CaptureFrame frame) {
        // Mutable so that the frame can be moved on into the image instead of being copied.
        auto show = [request, frame = std::move(frame)](DisplaysWorkbenchArea& area) mutable {
            if (area.livePeekRequestID_ != request) return;
            // Starting counts as well, since the first frames can arrive before the callback that
            // marks the peek as running.
            if (!area.livePeekRunning_.value() && !area.livePeekStarting_.value()) return;
            area.livePeekImage_.set(std::move(frame));
        };
        postOnce<DisplaysWorkbenchArea>(mainQueue, weak, std::move(show));
    };
    auto stopped = [weak, &mainQueue, request](const std::string& error) {
        base::WeakAnchor<DisplaysWorkbenchArea>::post(mainQueue, weak, [request, error](DisplaysWorkbenchArea& area) {
            if (area.livePeekRequestID_ != request) return;
            // With the request gone, frames still waiting on the main queue are dropped and cannot
            // bring the image back. The session is released without a stop, as its stream has
            // already ended.
            area.livePeekRequestID_.reset();
            area.livePeekSession_.reset();
            area.livePeekImage_.set(std::nullopt);
            area.livePeekStarting_.set(false);
            area.livePeekRunning_.set(false);
            area.ops_.reportStatusError(F::displayLivePeek, error);
        });
    };
    onDisplayQueue(
        [&services = services_.displays, id = row.id, frames = std::move(frames), stopped = std::move(stopped)] {
            try {
                return Started{services.startLivePeek(id, frames, stopped), nullptr};
            } catch (...) {
                return Started{nullptr, std::current_exception()};
            }
        },
        [request, name = row.name](DisplaysWorkbenchArea& area, const Started& started) {
            // A stream that ended by itself before this callback has also cleared the request, so
            // it takes this branch too.
            if (area.livePeekRequestID_ != request) {
                // Stopped or restarted meanwhile: this session is nobody's.
                if (started.session)
                    area.services_.displayQueue.async([session = started.session] {
                        // A failed stop is dropped here: the user has moved on, and an error would
                        // overwrite the status of the peek that replaced this one.
                        try {
                            session->stop();
                        } catch (const std::exception&) {
                        }
                    });
                return;
            }
            area.livePeekStarting_.set(false);
            if (!started.session) {
                area.livePeekRequestID_.reset();
                return area.failDisplay(F::displayLivePeek, started.error);
            }
            // Kept so that stopLivePeek has something to stop; until here a stop can only cancel
            // the request.
            area.livePeekSession_ = started.session;
            area.livePeekRunning_.set(true);
            area.ops_.setStatus(F::displayLivePeek, displayText(kPeekRunningKey, name));
            area.ops_.log(F::displayLivePeek, "start", "verified", {});
        });
}

// Clears what is shown at once and leaves the slow stop to the display queue. It also works while
// a peek is starting or when none runs, as deactivate may call it at any time.
void DisplaysWorkbenchArea::stopLivePeek() {
    // Cancels a start still under way: its callback finds another request, or none, and stops the
    // session it was given.
    livePeekRequestID_.reset();
    livePeekStarting_.set(false);
    auto session = std::move(livePeekSession_);
    livePeekSession_.reset();
    livePeekRunning_.set(false);
    livePeekImage_.set(std::nullopt);
    ops_.setStatus(F::displayLivePeek, text(kPeekStoppedKey));
    // Nothing was running, or the session is still being made and its own callback will stop it.
    if (!session) return;
    onDisplayQueue(
        [session = std::move(session)]() -> std::exception_ptr {
            try {
                session->stop();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        },
        [](DisplaysWorkbenchArea& area, const std::exception_ptr& error) {
            // A failed stop replaces the stopped status with the error, but the peek counts as
            // stopped either way.
            if (error) area.failDisplay(F::displayLivePeek, error);
        });
}

namespace {

using workbench::WorkbenchControl;
using workbench::WorkbenchDetailKind;
using workbench::WorkbenchFeatureRow;
using Section = UtilityWorkbenchCategory;

// What the workbench shows for this area's features. The layout row sets its section, control,
// texts and place itself; the other three name only their title, detail and explanation and leave
// the rest at the defaults.
constexpr std::array<WorkbenchFeatureRow, 4> kDisplayRows{{
    {.id = UtilityBackendFeatureID::displayLayout,
     .section = Section::display,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.cc08f6d990",
     .summaryKey = "utility.ui.c758095ebc",
     .conditionKey = "utility.ui.2e340c2389",
     .detail = WorkbenchDetailKind::displayLayout,
     .approvedCopy = 7,
     .explanationKey = "utility.ui.654baafc7b",
     .place = 50},
    {.id = UtilityBackendFeatureID::displayBrightness,
     .titleKey = "utility.views.title.display_brightness",
     .detail = WorkbenchDetailKind::displayRows,
     .explanationKey = "utility.ui.2b887c8728"},
    {.id = UtilityBackendFeatureID::displayVolume,
     .titleKey = "utility.views.title.display_volume",
     .detail = WorkbenchDetailKind::displayRows,
     .explanationKey = "utility.ui.ac0ade2830"},
    {.id = UtilityBackendFeatureID::displayLivePeek,
     .titleKey = "utility.views.title.live_peek",
     .detail = WorkbenchDetailKind::livePeek,
     .explanationKey = "utility.ui.ae7d7f3604"},
}};

}  // namespace

// The span points at a constant table that lasts as long as the program, so callers may keep it.
std::span<const WorkbenchFeatureRow> DisplaysWorkbenchArea::rows() {
    return kDisplayRows;
}

// True means the id was handled here. Volume and live peek give false, as this area has no switch
// for them.
bool DisplaysWorkbenchArea::setToggle(bool enabled, UtilityBackendFeatureID id) {
    if (id == UtilityBackendFeatureID::displayLayout) {
        switchDisplayLayout(enabled);
        return true;
    }
    if (id != UtilityBackendFeatureID::displayBrightness) return false;
    switchDisplayBrightness(enabled);
    return true;
}

// True tells the caller that a toggle was changed. Nothing is saved here, and the layout switch
// keeps its stored value, which activate then follows.
bool DisplaysWorkbenchArea::settleStoredSwitches() {
    // The brightness keys start only on the user's request, never from a stored switch.
    if (!ops_.isOn(UtilityBackendFeatureID::displayBrightness)) return false;
    ops_.setToggleValue(UtilityBackendFeatureID::displayBrightness, false);
    return true;
}

void DisplaysWorkbenchArea::configureCallbacks() {
    // Each notice asks for a refresh; one asked for while another runs becomes one more.
    screenObserver_ = services_.displays.notices().observe(
        UtilityDisplayNotices::Kind::screenParameters, [weak = anchor_.weak(), &mainQueue = services_.mainQueue] {
            // The refresh touches the rows, so the notice is passed on to the main queue whatever
            // thread it came on. The weak anchor covers an area that is gone by then.
            mainQueue.async([weak] {
                base::WeakAnchor<DisplaysWorkbenchArea>::with(
                    weak, [](DisplaysWorkbenchArea& area) { area.refreshDisplays(); });
            });
        });
}

void DisplaysWorkbenchArea::activate() {
    // Once the display queue has run the start-up recovery queued on it before the workbench
    // existed: what that put back silently is not put back a second time, and the maintenance
    // never applies the saved arrangement over an interrupted one.
    afterDisplayQueue([this] {
        // Recovery comes before maintenance, so that an interrupted layout is dealt with before
        // the saved one is looked after.
        ops_.lifecycleStep("activate", "display-recovery", [this] { recoverInterruptedDisplayLayoutIfNeeded(); });
        // The switch is read once the display queue has caught up, not when activate is called, so
        // one turned off in between starts no maintenance.
        if (ops_.isOn(UtilityBackendFeatureID::displayLayout))
            ops_.lifecycleStep("activate", "display-maintenance", [this] { startDisplayLayoutMaintenance(); });
    });
}

// Stops what may still be running, each part as a step of its own. The toggles are not changed by
// stopping the keys or the peek.
void DisplaysWorkbenchArea::deactivate() {
    ops_.lifecycleStep("deactivate", "display-maintenance", [this] { stopDisplayLayoutMaintenance(); });
    ops_.lifecycleStep("deactivate", "brightness-keys", [this] { stopBrightnessKeys(); });
    ops_.lifecycleStep("deactivate", "live-peek", [this] { stopLivePeek(); });
}

// Covers the layout only. The brightness switch reports its busy state through ops_.setBusy while
// the key observer starts.
bool DisplaysWorkbenchArea::isBusy(UtilityBackendFeatureID id) const {
    return id == UtilityBackendFeatureID::displayLayout && displayLayoutBusy().value();
}

}  // namespace quillmar::utilities::displays
