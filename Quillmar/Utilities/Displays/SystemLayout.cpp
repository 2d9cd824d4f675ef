/*
 * Reads the arrangement of the online displays into a layout and makes a given layout current.
 * Layouts name displays by identity, so `resolve` first turns identities into the ids of the
 * moment. `apply` runs its checks before touching anything, then sets modes and origins as one
 * configuration change, then the colour profiles, and last captures again to compare the result
 * with the target. Each failure is thrown as a DisplayControllerError, and `transport` hands
 * capture and apply to the controller through lambdas that need this object alive.
 */
#include "Quillmar/Utilities/Displays/SystemLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "platform/display/ColorProfileFile.h"

namespace quillmar::utilities::displays {
namespace {

using Case = DisplayControllerError::Case;
using platform::DisplayID;

std::int32_t truncatedCoordinate(double value) {
    if (!std::isfinite(value)) return 0;
    // Clamped before the cast, since converting a double outside the integer's range is undefined.
    // -1919.7 becomes -1919.
    const double clamped = std::clamp(std::trunc(value), double(std::numeric_limits<std::int32_t>::min()),
                                      double(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(clamped);
}

DisplayMode modeOf(const platform::DisplayModeInfo& info) {
    return {info.modeID, info.width, info.height, info.pixelWidth, info.pixelHeight, info.refreshRate};
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    // Compares names only, without looking at the disk, so both paths must be normalized first.
    // For the folder /a/p, the path /a/p/x.icc gives "x.icc" and passes, /a/q/x.icc gives
    // "../q/x.icc" and fails, and the folder itself gives "." and fails.
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

SystemLayout::SystemLayout(platform::DisplayConfiguration& displays, std::vector<std::filesystem::path> profileFolders)
    : displays_(displays), profileFolders_(std::move(profileFolders)) {}

UtilityDisplayController::LayoutTransport SystemLayout::transport() {
    return {[this] { return capture(); }, [this](const DisplayLayout& target) { return apply(target); }};
}

std::vector<DisplayID> SystemLayout::online() {
    auto ids = displays_.onlineDisplayIDs();
    if (!ids) throw DisplayControllerError(Case::layoutApplyFailed);
    // Displays past the limit are dropped without an error, so a layout naming one fails in
    // `resolve` as missing.
    if (ids->size() > maximumDisplays) ids->resize(maximumDisplays);
    return *ids;
}

DisplayIdentity SystemLayout::identity(DisplayID display) {
    const auto n = displays_.numbers(display);
    return {n.vendor, n.model, n.serial, DisplayIdentity::synthesizedName(n.vendor, n.model, n.serial, n.builtIn),
            n.builtIn};
}

DisplayLayout SystemLayout::capture() {
    const auto ids = online();
    // Checked for every display before any state is read: a mirrored display makes the whole
    // capture fail.
    for (DisplayID id : ids)
        if (displays_.mirroredSource(id)) throw DisplayControllerError(Case::mirroringUnsupported);
    std::vector<DisplayLayout::State> states;
    for (DisplayID id : ids) {
        const auto mode = displays_.currentMode(id);
        if (!mode) throw DisplayControllerError(Case::displayModeUnavailable);
        const auto placement = displays_.placement(id);
        states.push_back({identity(id),
                          {truncatedCoordinate(placement.x), truncatedCoordinate(placement.y)},
                          static_cast<std::int64_t>(roundHalfAway(placement.rotation)),
                          modeOf(*mode),
                          displays_.colorProfileURL(id)});
    }
    return DisplayLayout::sorted(std::move(states));
}

// Each display of the layout must match exactly one online display. Two monitors with equal
// identities are refused rather than picked by order; online displays the layout does not name are
// ignored.
std::map<DisplayIdentity, DisplayID> SystemLayout::resolve(const DisplayLayout& layout) {
    const auto ids = online();
    std::map<DisplayIdentity, DisplayID> resolved;
    for (const auto& state : layout.displays) {
        std::vector<DisplayID> matches;
        for (DisplayID id : ids)
            if (identity(id) == state.identity) matches.push_back(id);
        if (matches.empty()) throw DisplayControllerError(Case::displayMissing);
        if (matches.size() > 1) throw DisplayControllerError(Case::displayIdentityAmbiguous);
        resolved[state.identity] = matches.front();
    }
    return resolved;
}

std::optional<platform::DisplayModeInfo> SystemLayout::matchingMode(const DisplayMode& mode, DisplayID display) {
    const auto modes = displays_.modes(display);
    // The same mode id wins outright. Only if none has it does the second pass look for equal
    // sizes and a nearly equal rate, where 59.94 passes for 60 but 50 does not.
    for (const auto& candidate : modes)
        if (candidate.modeID == mode.modeID) return candidate;
    for (const auto& candidate : modes)
        if (candidate.width == mode.width && candidate.height == mode.height &&
            candidate.pixelWidth == mode.pixelWidth && candidate.pixelHeight == mode.pixelHeight &&
            std::abs(candidate.refreshRate - mode.refreshRate) < 0.1)
            return candidate;
    return std::nullopt;
}

bool SystemLayout::profileAllowed(const std::string& url, const std::vector<std::filesystem::path>& folders) {
    const auto named = platform::fileURLPath(url);
    if (!named) return false;
    // Removes ".." before the folder test, so /a/p/../q/x.icc is judged as /a/q/x.icc.
    const std::filesystem::path path = named->lexically_normal();
    const auto within = [&](const std::filesystem::path& candidate, bool canonicalFolders) {
        return std::any_of(folders.begin(), folders.end(), [&](const std::filesystem::path& folder) {
            std::error_code error;
            const auto base =
                canonicalFolders ? std::filesystem::weakly_canonical(folder, error) : folder.lexically_normal();
            // A folder that cannot be resolved matches nothing.
            return !error && inside(candidate, base);
        });
    };
    if (!within(path, false)) return false;
    // A link inside a profile folder must not lead out of them.
    std::error_code error;
    // The folders are resolved as well for this second test, because a folder that is itself
    // reached through a link would not be a prefix of the real path.
    const auto real = std::filesystem::weakly_canonical(path, error);
    return !error && within(real, true);
}

void SystemLayout::applyColorProfile(const std::optional<std::string>& url, DisplayID display) {
    // A state without a profile leaves the display's present one alone.
    if (!url) return;
    // The folder test comes first, so a refused URL is not passed to the system.
    if (!profileAllowed(*url, profileFolders_) || !displays_.setColorProfileURL(display, *url))
        throw DisplayControllerError(Case::layoutApplyFailed);
}

DisplayLayout SystemLayout::apply(const DisplayLayout& target) {
    // Displays sharing an origin would mirror each other: two at (0, 0) leave one entry in the set
    // for two displays, and the layout is refused.
    std::set<std::pair<std::int32_t, std::int32_t>> origins;
    for (const auto& state : target.displays) origins.insert({state.origin.x, state.origin.y});
    if (origins.size() < target.displays.size()) throw DisplayControllerError(Case::mirroringUnsupported);

    const DisplayLayout current = capture();
    const auto currentIDs = resolve(current);
    const auto targetIDs = resolve(target);
    for (const auto& state : target.displays) {
        const auto targetID = targetIDs.find(state.identity);
        const auto now = std::find_if(current.displays.begin(), current.displays.end(),
                                      [&](const auto& s) { return s.identity == state.identity; });
        if (targetID == targetIDs.end() || now == current.displays.end())
            throw DisplayControllerError(Case::displayMissing);
        if (now->rotation != state.rotation) throw DisplayControllerError(Case::rotationChangeUnsupported);
        const auto currentID = currentIDs.find(state.identity);
        // The two `resolve` calls each read the online displays afresh, so an identity that now
        // maps to another id means the displays changed in between.
        if (currentID == currentIDs.end() || currentID->second != targetID->second)
            throw DisplayControllerError(Case::displayIdentityAmbiguous);
    }

    // From here until `complete` succeeds, each failure cancels the change before throwing, so
    // modes and origins are taken together or not at all.
    auto change = displays_.beginConfiguration();
    if (!change) throw DisplayControllerError(Case::layoutApplyFailed);
    for (const auto& state : target.displays) {
        const DisplayID id = targetIDs.at(state.identity);
        const auto mode = matchingMode(state.mode, id);
        if (!mode || !change->configureMode(id, mode->modeID) ||
            !change->configureOrigin(id, state.origin.x, state.origin.y)) {
            change->cancel();
            throw DisplayControllerError(Case::layoutApplyFailed);
        }
    }
    if (!change->complete()) {
        change->cancel();
        throw DisplayControllerError(Case::layoutApplyFailed);
    }

    // Profiles are not part of the change above: a failure here throws with the new modes and
    // origins already in force.
    for (const auto& state : target.displays) {
        const auto id = targetIDs.find(state.identity);
        if (id == targetIDs.end()) throw DisplayControllerError(Case::displayMissing);
        applyColorProfile(state.colorProfileURL, id->second);
    }

    // Success of the calls is not taken as proof; the displays are read again and must equal the
    // target.
    DisplayLayout readback = capture();
    if (readback != target) throw DisplayControllerError(Case::layoutReadbackMismatch);
    return readback;
}

}  // namespace quillmar::utilities::displays
