#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/ControlCore/AppConsole.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"
#include "shared/FanCurve/CurvePoint.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::fanpage {

// The user's fan presets in one JSON file, "presets.json" (an array of presets in the shared
// curve encoding, written compactly). Every preset read or written is brought into one shape:
// five points with fixed ends, legacy names replaced, the three system presets always there.
// The file is replaced in one step, so a reader never finds it missing or half written; the
// previous content is kept as "presets.json.bak", and a file that cannot be read as presets
// is moved aside as "presets.json.corrupted.<stamp>", never overwritten.
//
// The store holds no state between calls; each call reads or writes the file on the calling
// thread, so the page runs them on a queue of their own.
class FanPresetStore {
public:
    struct Configuration {
        std::filesystem::path presetsURL;               // the "presets.json" file
        const platform::DefaultsStore& legacyDefaults;  // "FanCurvePresets", read once, never written
        const platform::Clock& clock;                   // dates a damaged file's stamp
        const controlcore::AppConsole& console;
    };

    // What load() found beside the presets.
    struct LoadResult {
        enum class Damage {
            none,
            movedAside,   // the file could not be read as presets and now lies at `damagedFile`
            leftInPlace,  // the same, but it could not be moved and is met again next time
        };

        std::vector<fancurve::FanCurveSettings> presets;  // at least the three system presets
        Damage damage = Damage::none;
        std::filesystem::path damagedFile;
        std::string saveError;  // a first start could not write the new file
    };

    // Empty `error` means written.
    struct SaveResult {
        std::string error;
        bool ok() const { return error.empty(); }
    };

    static constexpr std::string_view kLegacyDefaultsKey = "FanCurvePresets";

    // "~/Library/Application Support/Quillmar/presets.json" below the host root.
    static std::filesystem::path defaultPresetsURL(const platform::HostRoot& root);

    explicit FanPresetStore(Configuration configuration);

    const std::filesystem::path& presetsURL() const { return c_.presetsURL; }

    // The stored presets, normalised. With no file yet, the legacy defaults entry (or the
    // system presets) is normalised and saved; the legacy entry is taken only while no
    // presets file has ever been written here, so presets the user has since changed, or a
    // file that was moved aside, never bring stale legacy presets back.
    LoadResult load() const;

    // Normalises the presets (the caller passes custom presets; the system presets are added)
    // and replaces the file. A failure is logged and returned; the old file stays as it was.
    SaveResult save(const std::vector<fancurve::FanCurveSettings>& presets) const;

    // The canonical form of a preset list: legacy names replaced ("Balanced", "Aggressive",
    // "Silent"), five-point curves (a separate right-fan curve kept as its own, a missing one
    // taken from the left), any preset named
    // like a system preset flagged as one, and the missing system presets appended.
    static std::vector<fancurve::FanCurveSettings> normalize(const std::vector<fancurve::FanCurveSettings>& presets);

    // A name after the legacy renaming that normalize() applies.
    static std::string currentName(const std::string& name);
    // Whether a preset of this name is stored as a system preset rather than a custom one.
    static bool becomesSystemPreset(const std::string& name);

private:
    static std::vector<fancurve::CurvePoint> normalizePoints(const std::vector<fancurve::CurvePoint>& points);
    // Where the damaged file went; absent when it could not be moved.
    std::optional<std::filesystem::path> quarantineCorruptedFile(const std::filesystem::path& url) const;
    std::optional<std::vector<fancurve::FanCurveSettings>> legacyPresets() const;
    bool presetsFileWasWrittenBefore() const;
    LoadResult saved(std::vector<fancurve::FanCurveSettings> presets) const;

    Configuration c_;
};

}  // namespace quillmar::fanpage
