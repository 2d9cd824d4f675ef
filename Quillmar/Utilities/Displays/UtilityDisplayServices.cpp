/*
 * Gives the workbench its way to the display system: it lists external screens, starts a live peek
 * of one of them and vets stored layout bytes before they may be applied. The collaborators are
 * held by reference and must outlive this object; the observer factory and the profile folders are
 * its own copies.
 */
#include "Quillmar/Utilities/Displays/UtilityDisplayServices.h"

#include <algorithm>

#include "Quillmar/Utilities/Displays/SystemLayout.h"

namespace quillmar::utilities::displays {

UtilityDisplayServices::UtilityDisplayServices(UtilityDisplayController& controller,
                                               platform::DisplayConfiguration& displays,
                                               platform::ScreenCapture& capture, KeyObserverFactory makeKeyObserver,
                                               UtilityDisplayNotices& notices, const platform::Clock& clock,
                                               std::vector<std::filesystem::path> colorProfileFolders)
    : controller_(controller),
      displays_(displays),
      capture_(capture),
      makeKeyObserver_(std::move(makeKeyObserver)),
      notices_(notices),
      clock_(clock),
      colorProfileFolders_(std::move(colorProfileFolders)) {}

std::vector<UtilityDisplayScreen> UtilityDisplayServices::externalScreens() {
    std::vector<UtilityDisplayScreen> screens;
    const auto ids = displays_.onlineDisplayIDs();
    // A failed query gives the same empty list as a desktop with no external display.
    if (!ids) return screens;
    for (const auto id : *ids) {
        const auto numbers = displays_.numbers(id);
        if (numbers.builtIn) continue;
        const auto connector = displays_.connectorName(id);
        // Without a connector the system's id stands in, for example "Display 7". The name also
        // goes into the identity, where it counts for equality and sorting, so a changed name
        // makes another identity.
        const std::string name = connector ? *connector : "Display " + std::to_string(id);
        screens.push_back({id, name, {numbers.vendor, numbers.model, numbers.serial, name, false}});
    }
    return screens;
}

platform::DisplayFrame UtilityDisplayServices::peekRectangle(double width, double height) {
    // A 1920 by 1080 display gives an origin of 480, 270 and a size of 960 by 540.
    return {width * 0.25, height * 0.25, width * 0.5, height * 0.5};
}

std::unique_ptr<LivePeekSession> UtilityDisplayServices::startLivePeek(std::uint32_t displayID,
                                                                       LivePeekSession::FrameHandler frames,
                                                                       LivePeekSession::StoppedHandler stopped) {
    const auto displays = capture_.shareableDisplays();
    // The size for the rectangle comes from the capture system's own entry, so a display it does
    // not offer cannot be peeked at and throws before a session starts.
    const auto display = std::find_if(displays.begin(), displays.end(),
                                      [displayID](const auto& candidate) { return candidate.id == displayID; });
    if (display == displays.end())
        throw DisplayControllerError(DisplayControllerError::Case::screenCaptureSourceUnavailable);
    return LivePeekSession::start(capture_, displayID, peekRectangle(display->width, display->height),
                                  std::move(frames), std::move(stopped));
}

std::optional<DisplayLayout> UtilityDisplayServices::checkedLayout(const std::vector<std::uint8_t>& stored) const {
    // The last argument turns parse exceptions off: malformed bytes come back as a discarded
    // document.
    const auto document = nlohmann::json::parse(stored.begin(), stored.end(), nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    auto layout = DisplayLayout::fromJson(document);
    // An empty list decodes without error but describes no arrangement, so it is refused as well.
    if (!layout || layout->displays.empty()) return std::nullopt;
    // One profile outside the folders rejects the whole layout, so it is never applied in part.
    for (const auto& state : layout->displays)
        if (state.colorProfileURL && !SystemLayout::profileAllowed(*state.colorProfileURL, colorProfileFolders_))
            return std::nullopt;
    return layout;
}

}  // namespace quillmar::utilities::displays
