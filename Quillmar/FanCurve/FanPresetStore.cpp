/*
 * Moves the preset list between memory and a JSON array file, passing it through normalize() in
 * both directions. load() has three ways out: a decoded file is returned; a present but unusable
 * file is renamed aside and answered with the system presets, without writing a new file; an
 * absent file is answered from the legacy entry or the system presets, which are then written
 * through save(). save() encodes the whole list before it touches the backup or the target, so an
 * encoding error costs neither.
 */
#include "Quillmar/FanCurve/FanPresetStore.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/core/AtomicFile.h"
#include "platform/core/InternetDate.h"
#include "shared/FanCurve/CurveNormalForm.h"

namespace quillmar::fanpage {
namespace {

namespace fs = std::filesystem;
using fancurve::FanCurveSettings;

// A presets file is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaximumFileSize = 4 * 1024 * 1024;
// Damaged files moved aside within the same second get a counter after the stamp.
constexpr int kQuarantineNameAttempts = 100;

struct LegacyName {
    std::string_view legacy;
    std::string_view current;
};
// Matched exactly, letter case included: "Silent" is renamed, "silent" stays as it is.
constexpr std::array<LegacyName, 3> kLegacyNames{{
    {"Balanced", "curve_balance"},
    {"Aggressive", "curve_turbo"},
    {"Silent", "curve_silent"},
}};

// All or nothing: one entry that fromJson() refuses makes the whole list undecodable, so load()
// treats the file as damaged instead of quietly dropping that preset. An empty array is valid;
// normalize() then fills it with the system presets.
std::optional<std::vector<FanCurveSettings>> decodePresets(std::string_view bytes) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!document.is_array()) return std::nullopt;
    std::vector<FanCurveSettings> presets;
    for (const auto& entry : document) {
        auto preset = FanCurveSettings::fromJson(entry);
        if (!preset) return std::nullopt;
        presets.push_back(std::move(*preset));
    }
    return presets;
}

bool isSystemPresetName(const std::string& name) {
    const auto& system = FanCurveSettings::systemPresets();
    return std::any_of(system.begin(), system.end(), [&name](const auto& preset) { return preset.name == name; });
}

std::string quarantineStamp(platform::Clock::WallTime now) {
    std::string stamp = platform::InternetDate::format(now);
    // A time written as 10:20:30 becomes 10-20-30, which keeps colons out of the file name.
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    return stamp;
}

}  // namespace

fs::path FanPresetStore::defaultPresetsURL(const platform::HostRoot& root) {
    return root.resolve("~/Library/Application Support/Quillmar/presets.json");
}

FanPresetStore::FanPresetStore(Configuration configuration) : c_(std::move(configuration)) {}

std::string FanPresetStore::currentName(const std::string& name) {
    for (const auto& entry : kLegacyNames)
        if (entry.legacy == name) return std::string(entry.current);
    return name;
}

bool FanPresetStore::becomesSystemPreset(const std::string& name) {
    return isSystemPresetName(currentName(name));
}

FanPresetStore::LoadResult FanPresetStore::load() const {
    const auto read = platform::readFileLimited(c_.presetsURL, kMaximumFileSize);
    if (read.ok()) {
        if (auto presets = decodePresets(*read.data)) return {normalize(*presets), LoadResult::Damage::none, {}, {}};
    }
    std::error_code error;
    // A file that vanished since the read counts as missing too. If exists() itself reports an
    // error, absence is not proven, and the file is handled as damaged rather than replaced by
    // defaults.
    const bool missing = read.missing || (!fs::exists(c_.presetsURL, error) && !error);
    if (!missing) {
        // Nothing is saved here. After a successful move the next load() finds no file, recognises
        // the moved one in presetsFileWasWrittenBefore() and writes the system presets, not the
        // legacy ones.
        const auto movedTo = quarantineCorruptedFile(c_.presetsURL);
        return {normalize(FanCurveSettings::systemPresets()),
                movedTo ? LoadResult::Damage::movedAside : LoadResult::Damage::leftInPlace,
                movedTo.value_or(c_.presetsURL),
                {}};
    }
    if (!presetsFileWasWrittenBefore())
        if (auto legacy = legacyPresets()) return saved(normalize(*legacy));
    return saved(normalize(FanCurveSettings::systemPresets()));
}

FanPresetStore::LoadResult FanPresetStore::saved(std::vector<FanCurveSettings> presets) const {
    LoadResult result{std::move(presets), LoadResult::Damage::none, {}, {}};
    // Saves from the result, as the parameter has been moved from. The presets are returned even
    // when the save fails.
    result.saveError = save(result.presets).error;
    return result;
}

std::optional<std::vector<FanCurveSettings>> FanPresetStore::legacyPresets() const {
    const auto data = c_.legacyDefaults.data(std::string(kLegacyDefaultsKey));
    if (!data) return std::nullopt;
    return decodePresets(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

// A backup or a damaged file beside the missing presets file shows that the presets were
// kept here once; the legacy entry was taken over then and is stale now.
bool FanPresetStore::presetsFileWasWrittenBefore() const {
    const fs::path folder = c_.presetsURL.parent_path();
    const std::string name = c_.presetsURL.filename().string();
    std::error_code error;
    if (fs::exists(folder / (name + ".bak"), error)) return true;
    // Must match the name quarantineCorruptedFile() builds, or moved files are not recognised
    // here.
    const std::string quarantinePrefix = name + ".corrupted.";
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().filename().string().starts_with(quarantinePrefix)) return true;
    return false;
}

FanPresetStore::SaveResult FanPresetStore::save(const std::vector<FanCurveSettings>& presets) const {
    auto failed = [this](const std::string& reason) {
        c_.console.print("FanPresetStore: save failed: " + reason);
        return SaveResult{reason};
    };
    const fs::path& target = c_.presetsURL;
    if (auto created = platform::createDirectories(target.parent_path()); !created) return failed(created.error);

    std::string bytes;
    try {
        nlohmann::ordered_json document = nlohmann::ordered_json::array();
        for (const auto& preset : normalize(presets)) document.push_back(preset.toJson());
        // dump() throws on text that is not valid UTF-8, such as a broken preset name, so it
        // belongs inside the try block.
        bytes = document.dump();
    } catch (const nlohmann::json::exception& error) {
        return failed(std::string("cannot encode the presets: ") + error.what());
    }

    std::error_code ignored;
    if (fs::exists(target, ignored)) {
        const fs::path backup = target.parent_path() / (target.filename().string() + ".bak");
        // copy_file() without options refuses an existing destination, so the old backup goes
        // first. Copying instead of renaming keeps the target in place until it is replaced.
        fs::remove(backup, ignored);
        fs::copy_file(target, backup, ignored);
    }
    if (auto written = platform::writeFileAtomically(target, bytes); !written) return failed(written.error);
    return {};
}

std::optional<fs::path> FanPresetStore::quarantineCorruptedFile(const fs::path& url) const {
    const std::string base = url.filename().string() + ".corrupted." + quarantineStamp(c_.clock.now());
    // The stamp is taken once, so the names tried are the bare one, then "-2", "-3" and so on up
    // to "-100".
    for (int attempt = 1; attempt <= kQuarantineNameAttempts; ++attempt) {
        const fs::path destination = url.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
        // Never over an earlier damaged file: that one is kept too.
        if (::renameat2(AT_FDCWD, url.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
            return destination;
        // Only a taken name is worth another try; any other error would not be cured by a new
        // counter, and load() then reports leftInPlace.
        if (errno != EEXIST) break;
    }
    return std::nullopt;
}

std::vector<FanCurveSettings> FanPresetStore::normalize(const std::vector<FanCurveSettings>& presets) {
    std::vector<FanCurveSettings> result;
    result.reserve(presets.size() + FanCurveSettings::systemPresets().size());
    for (FanCurveSettings preset : presets) {
        // Renaming comes before the flag and the presence check below, which compare current
        // names: a stored "Silent" counts as "curve_silent" there. Presets that share a name are
        // all kept.
        preset.name = currentName(preset.name);
        preset.points = normalizePoints(preset.points);
        // A right-fan curve of its own is kept (in the same shape rules); a preset without one
        // gets the left curve's copy, so every stored preset names both fans' curves.
        preset.rightPoints = preset.rightPoints.empty() ? preset.points : normalizePoints(preset.rightPoints);
        if (isSystemPresetName(preset.name)) preset.isSystemPreset = true;
        result.push_back(std::move(preset));
    }
    // Missing ones go after the caller's presets, so an empty list becomes the system presets
    // alone.
    for (const auto& system : FanCurveSettings::systemPresets()) {
        const bool present = std::any_of(result.begin(), result.end(),
                                         [&system](const auto& preset) { return preset.name == system.name; });
        if (!present) result.push_back(system);
    }
    return result;
}

std::vector<fancurve::CurvePoint> FanPresetStore::normalizePoints(const std::vector<fancurve::CurvePoint>& points) {
    return fancurve::CurveNormalForm::fivePoints(points, fancurve::CurveNormalForm::kPresetFileRise);
}

}  // namespace quillmar::fanpage
