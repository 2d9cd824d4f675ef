/*
 * Builds the display area from the bottom up and returns it as one bundle that owns its parts, and
 * lists the folders colour profiles come from. The layout and DDC objects come first because the
 * controller is made from their transports, and the services come last because they work on the
 * finished controller. Nothing in the needs is owned here: the callbacks keep references to the
 * same displays, journal, keys and queue.
 */
#include "Quillmar/Utilities/Displays/DisplaysAssembly.h"

namespace quillmar::utilities::displays {

DisplaysParts assembleDisplays(const DisplaysNeeds& needs) {
    DisplaysParts parts;
    parts.layout = std::make_unique<SystemLayout>(needs.displays, needs.colorProfileFolders);
    parts.ddc = std::make_unique<SystemDDC>(needs.displays, needs.i2c, needs.clock, needs.pause);
    // The callbacks below capture these references instead of needs, because they live on in the
    // parts after the needs struct itself may be gone.
    platform::DisplayConfiguration& displays = needs.displays;
    UtilityActivityLog& journal = needs.journal;
    parts.controller = std::make_unique<UtilityDisplayController>(
        parts.ddc->transport(), parts.layout->transport(), UtilityDisplayController::scheduleOn(needs.rollbackQueue),
        [&displays](std::uint32_t id) { return displays.numbers(id).builtIn; },
        // The displays may be left in a layout nobody confirmed: say so where the user and
        // support look, as well as in the pending table.
        [&journal](const shared::Uuid& id, const DisplayControllerError& error) {
            journal.record("display", "layout_rollback", "failed",
                           {{"error", error.what()}, {"transaction", id.string()}});
        });
    platform::BrightnessKeys& keys = needs.keys;
    platform::DispatchQueue& mainQueue = needs.mainQueue;
    parts.makeKeyObserver = [&keys, &mainQueue](std::function<void(int)> onStep) {
        return std::make_unique<UtilityBrightnessKeyObserver>(keys, mainQueue, std::move(onStep));
    };
    // The controller sits on the heap, so this reference to it stays good when parts is moved out
    // to the caller.
    parts.services = std::make_unique<UtilityDisplayServices>(*parts.controller, needs.displays, needs.capture,
                                                              parts.makeKeyObserver, needs.notices, needs.clock,
                                                              needs.colorProfileFolders);
    return parts;
}

std::vector<std::filesystem::path> colorProfileFolders(const std::filesystem::path& hostRoot,
                                                       const std::filesystem::path& home) {
    // The leading slash must go, since joining an absolute path would replace hostRoot altogether.
    // With /host, /usr/share/color/icc becomes /host/usr/share/color/icc.
    const auto below = [&](const std::filesystem::path& path) { return hostRoot / path.relative_path(); };
    return {below("/usr/share/color/icc"), below("/usr/local/share/color/icc"), below("/var/lib/colord/icc"),
            below(home / ".local/share/icc")};
}

}  // namespace quillmar::utilities::displays
