/*
 * Reads, normalises and writes the settings file, with each public load or save running as one
 * turn of the store's queue. A load reads, parses, decodes and then calls sanitized(). A save
 * loads the stored file first to learn whether it may go on, then passes through stampAndPersist()
 * and persist() to the writer. The private helpers do not enter the queue themselves, so they must
 * be called from inside a turn. The status reply and the permission text are made outside the
 * queue.
 */
#include "daemon/store/QuillmarUserSettingsStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "daemon/store/SleepBatteryCutoff.h"
#include "platform/core/InternetDate.h"
#include "shared/Json/JsonNumbers.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::store {
namespace {

using shared::UnicodeText;

// The policy engine's own option lists; a stored value outside them is brought back to one
// the engine can act on.
constexpr std::array<std::int64_t, 4> kSafetyDrainFixedTargets{50, 60, 70, 80};

platform::FileResult writeOwnerOnly(const std::filesystem::path& path, std::string_view data) {
    return platform::writeFileAtomically(path, data, platform::FileWriteOptions::ownerOnly());
}

}  // namespace

// An empty `writer` selects writeOwnerOnly. The clock and the log are kept as references, so both
// must outlive the store.
QuillmarUserSettingsStore::QuillmarUserSettingsStore(std::filesystem::path fileURL, const platform::Clock& clock,
                                                     FileWriter writer, const platform::ConsoleLog& log)
    : fileURL_(std::move(fileURL)),
      clock_(clock),
      writer_(writer ? std::move(writer) : FileWriter(writeOwnerOnly)),
      log_(log),
      queue_(kQueueLabel) {}

std::string QuillmarUserSettingsStore::nowText() const {
    return platform::InternetDate::format(clock_.now());
}

QuillmarUserSettingsLoadResult QuillmarUserSettingsStore::loadResult() {
    return queue_.sync([this] { return loadResultUnlocked(); });
}

// A missing file gives the defaults here, just like a loaded record; use loadResult() where the
// difference matters.
std::optional<QuillmarUserSettings> QuillmarUserSettingsStore::load() {
    return loadResult().settings();
}

QuillmarUserSettingsLoadResult QuillmarUserSettingsStore::loadResultUnlocked() const {
    platform::FileReadResult read = platform::readFileLimited(fileURL_, kMaxFileBytes);
    // Tested before ok(), so an absent file gives defaults and not a read failure. Unlike a loaded
    // record, these defaults pass through sanitized() only when they are saved.
    if (read.missing) return QuillmarUserSettingsLoadResult::missing(QuillmarUserSettings::defaults(nowText()));
    if (!read.ok()) return QuillmarUserSettingsLoadResult::readFailed(read.error);

    nlohmann::json document;
    try {
        document = nlohmann::json::parse(*read.data);
    } catch (const nlohmann::json::parse_error& error) {
        return QuillmarUserSettingsLoadResult::decodeFailed(std::string("user settings file is not valid JSON: ") +
                                                            error.what());
    }
    std::string error;
    auto settings = QuillmarUserSettings::fromFileJson(document, &error);
    if (!settings) return QuillmarUserSettingsLoadResult::decodeFailed("user settings document is invalid: " + error);
    // The normalised record is not written back; the file keeps its old values until the next
    // save.
    return QuillmarUserSettingsLoadResult::loaded(sanitized(std::move(*settings)));
}

QuillmarUserSettingsStore::SaveResult QuillmarUserSettingsStore::save(QuillmarUserSettings settings) {
    return queue_.sync([&]() -> SaveResult {
        // A plain save does not need anything of the stored file, but a file that cannot be
        // read is kept for inspection rather than replaced and lost.
        if (auto refused = setAsideUnreadableUnlocked(loadResultUnlocked())) return *refused;
        return stampAndPersist(std::move(settings));
    });
}

QuillmarUserSettingsStore::SaveResult QuillmarUserSettingsStore::update(
    const std::function<QuillmarUserSettings(const QuillmarUserSettingsLoadResult&)>& merge) {
    return queue_.sync([&]() -> SaveResult {
        const QuillmarUserSettingsLoadResult stored = loadResultUnlocked();
        // `stored` keeps its failed status after the move, so `merge` must check for a record
        // before it dereferences settings().
        if (auto refused = setAsideUnreadableUnlocked(stored)) return *refused;
        // Runs inside the queue turn, so a slow `merge` holds up every other load and save of this
        // store.
        QuillmarUserSettings settings = merge(stored);
        // Overrides whatever fleet `merge` returned. When the file was missing or has been moved
        // aside, the fleet from `merge` stands.
        if (stored.status() == QuillmarUserSettingsLoadResult::Status::loaded)
            settings.fleet = stored.settings()->fleet;
        return stampAndPersist(std::move(settings));
    });
}

// An empty result means the save may go on, either because there was nothing to move or because
// the move worked. A SaveResult is a refusal to hand straight to the caller.
std::optional<QuillmarUserSettingsStore::SaveResult> QuillmarUserSettingsStore::setAsideUnreadableUnlocked(
    const QuillmarUserSettingsLoadResult& stored) {
    if (!stored.failed()) return std::nullopt;
    std::filesystem::path aside = platform::moveAside(fileURL_, "corrupt");
    // Going on would write over the very file that is to be kept, so the save ends here.
    if (aside.empty()) {
        return SaveResult{std::nullopt, QuillmarUserSettingsError::persistenceFailed(
                                            "cannot move the unreadable settings file aside: " + fileURL_.string())};
    }
    log_.log("QuillmarUserSettingsStore", "kept unreadable settings file as " + aside.string());
    return std::nullopt;
}

QuillmarUserSettingsStore::SaveResult QuillmarUserSettingsStore::saveFleetDevices(
    std::vector<FleetDeviceSetting> devices) {
    return queue_.sync([&]() -> SaveResult {
        QuillmarUserSettingsLoadResult stored = loadResultUnlocked();
        // A missing file passes, since it brings the defaults. An unreadable one cannot, because
        // its fan, battery and sleep choices would be lost; it is left in place, not moved aside.
        if (stored.failed()) return {std::nullopt, QuillmarUserSettingsError::sourceIntegrityFailed()};
        QuillmarUserSettings settings = *stored.settings();
        settings.fleet.devices = std::move(devices);
        return stampAndPersist(std::move(settings));
    });
}

QuillmarUserSettingsStore::SaveResult QuillmarUserSettingsStore::stampAndPersist(QuillmarUserSettings settings) {
    settings = sanitized(std::move(settings));
    settings.schemaVersion = QuillmarUserSettings::kSchemaVersion;
    // Replaces any time the caller set, so the returned record carries the time of this save.
    settings.updatedAt = nowText();
    return persist(std::move(settings));
}

QuillmarUserSettingsStore::SaveResult QuillmarUserSettingsStore::persist(QuillmarUserSettings settings) {
    nlohmann::json document = settings.toFileJson();
    // A non-finite number would be written as null and the file would never load again.
    if (!shared::holdsOnlyFiniteNumbers(document)) {
        return {std::nullopt, QuillmarUserSettingsError::persistenceFailed("a number in the settings is not finite")};
    }
    std::string data;
    try {
        // dump() throws when a string, such as a device name, is not valid UTF-8; the save then
        // fails before the writer is called.
        data = document.dump(2);
    } catch (const nlohmann::json::exception& error) {
        return {std::nullopt, QuillmarUserSettingsError::persistenceFailed(error.what())};
    }
    // The writer creates missing folders and gives the file mode 0600 before it becomes visible.
    if (platform::FileResult written = writer_(fileURL_, data); !written) {
        return {std::nullopt, QuillmarUserSettingsError::persistenceFailed(written.error)};
    }
    return {std::move(settings), std::nullopt};
}

nlohmann::json QuillmarUserSettingsStore::response(const QuillmarUserSettingsLoadResult& result,
                                                   bool includeSettings) const {
    // `exists` is false only for a missing result, so an unreadable file counts as existing. It
    // comes from `result`, while the permissions are read now, so the two can differ if the file
    // changed in between.
    nlohmann::json reply = {{"path", fileURL_.string()},
                            {"exists", result.status() != QuillmarUserSettingsLoadResult::Status::missing},
                            {"posix_permissions", permissionsString()},
                            {"load_status", std::string(result.statusText())}};
    // A failed result has no record to dereference, so the reply ends here without version, date
    // or device count.
    if (result.failed()) {
        reply["load_error"] = result.error();
        return reply;
    }
    const QuillmarUserSettings& settings = *result.settings();
    reply["schema_version"] = settings.schemaVersion;
    reply["updated_at"] = settings.updatedAt;
    reply["fleet_device_count"] = settings.fleet.devices.size();
    if (includeSettings) reply["settings"] = settings.toDictionary();
    return reply;
}

std::string QuillmarUserSettingsStore::permissionsString() const {
    struct stat info {};
    // lstat() does not follow a symbolic link, so for a link these are the bits of the link
    // itself.
    if (::lstat(fileURL_.c_str(), &info) != 0) return {};
    char digits[8];
    // The mask drops the file type and the special bits: mode 0100600 gives "600". The padding
    // keeps three digits, so 0004 gives "004".
    std::snprintf(digits, sizeof digits, "%03o", static_cast<unsigned>(info.st_mode & 0777));
    return digits;
}

// Brings values outside the rules back to usable ones and never refuses a record.
QuillmarUserSettings QuillmarUserSettingsStore::sanitized(QuillmarUserSettings settings) {
    settings.schemaVersion = QuillmarUserSettings::kSchemaVersion;

    FanUserSettings& fan = settings.fan;
    fan.mode = normalizeFanMode(fan.mode);
    // The left curve has to be settled first, because the right curve and the preset name are
    // borrowed from it when they are empty.
    if (fan.leftCurve.points.empty()) fan.leftCurve = fancurve::FanCurveSettings::defaultBalanced();
    if (fan.rightCurve.points.empty()) fan.rightCurve = fan.leftCurve;
    if (UnicodeText::trimmingWhitespaceAndNewlines(fan.presetName).empty()) fan.presetName = fan.leftCurve.name;

    BatteryUserSettings& battery = settings.battery;
    battery.targetLimit =
        std::clamp(battery.targetLimit, BatteryUserSettings::kMinTargetLimit, BatteryUserSettings::kMaxTargetLimit);
    // Overwritten, not clamped: a value from the file or the caller has no effect.
    battery.chargeProtectorDropPercent = 5;
    // A target outside the list is cleared, not rounded: 70 stays, 65 becomes unset.
    if (battery.safetyDrainTargetPercent &&
        std::find(kSafetyDrainFixedTargets.begin(), kSafetyDrainFixedTargets.end(),
                  *battery.safetyDrainTargetPercent) == kSafetyDrainFixedTargets.end()) {
        battery.safetyDrainTargetPercent.reset();
    }
    // NaN needs its own case because every comparison with it is false, so std::clamp would let it
    // through. It becomes the lowest allowed temperature.
    battery.maxBatteryTemp = std::isnan(battery.maxBatteryTemp)
                                 ? BatteryUserSettings::kMinMaxBatteryTemp
                                 : std::clamp(battery.maxBatteryTemp, BatteryUserSettings::kMinMaxBatteryTemp,
                                              BatteryUserSettings::kMaxMaxBatteryTemp);

    // Picks the nearest option, and the lower one when halfway: 25 gives 20, 26 gives 30, 95 gives
    // 80.
    settings.sleep.batteryCutoffPercent = normalizedSleepBatteryCutoff(settings.sleep.batteryCutoffPercent);

    for (FleetDeviceSetting& device : settings.fleet.devices) {
        std::string id = UnicodeText::trimmingWhitespaceAndNewlines(device.id);
        // A blank id is replaced by a random UUID, which lasts only once a save has written it.
        device.id = UnicodeText::prefix(id.empty() ? shared::Uuid::random().string() : id, 128);
        device.displayName = clampText(device.displayName, "Quillmar device", 128);
        device.address = clampText(device.address, "", 512);
        // An unset role stays unset, while a blank one becomes an empty string.
        if (device.role) device.role = clampText(*device.role, "", 64);
    }
    return settings;
}

// Surrounding space and ASCII case do not matter: " Curve " gives "manual curve". Unknown or empty
// text falls back to "auto".
std::string QuillmarUserSettingsStore::normalizeFanMode(std::string_view mode) {
    std::string normalized = UnicodeText::trimmingWhitespaceAndNewlines(mode);
    // Only ASCII letters can make up the accepted spellings, so ASCII lower-casing suffices.
    std::transform(normalized.begin(), normalized.end(), normalized.begin(), [](unsigned char c) {
        // Taking the byte as unsigned char leaves those above 127 unchanged, so UTF-8 text is not
        // damaged.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    if (normalized == "manual" || normalized == "manual curve" || normalized == "curve") return "manual curve";
    return "auto";
}

std::string QuillmarUserSettingsStore::clampText(std::string_view text, std::string_view fallback,
                                                 std::size_t maxLength) {
    // `trimmed` has to be a named local, since the view passed on below points into it. With the
    // fallback "Quillmar device", "  Desk " gives "Desk" and a blank text gives the fallback,
    // which is cut to `maxLength` too.
    std::string trimmed = UnicodeText::trimmingWhitespaceAndNewlines(text);
    return UnicodeText::prefix(trimmed.empty() ? fallback : std::string_view(trimmed), maxLength);
}

}  // namespace quillmar::store
