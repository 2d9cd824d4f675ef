/*
 * Builds the display list in two hops: refresh() queues the reading on the work queue, which hands
 * the finished entries to the main queue to be published. The text helpers turn missing values
 * into dashes, so each entry has something to show.
 */
#include "Quillmar/Utilities/Displays/DisplayListModel.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

namespace quillmar::utilities::displays {

std::string displayResolutionText(const std::optional<platform::DisplayModeInfo>& mode) {
    if (!mode) return "—";
    return std::to_string(mode->pixelWidth) + " × " + std::to_string(mode->pixelHeight);
}

std::string displayRefreshText(const std::optional<platform::DisplayModeInfo>& mode) {
    if (!mode || mode->refreshRate == 0) return "— Hz";
    char text[32];
    const double rate = mode->refreshRate;
    // Only an exactly whole rate loses its decimals: 60.0 gives "60 Hz", while 59.997 rounds to
    // "60.00 Hz".
    std::snprintf(text, sizeof text, rate == std::floor(rate) ? "%.0f Hz" : "%.2f Hz", rate);
    return text;
}

std::string displayProfileText(const std::optional<std::string>& profileURL) {
    if (!profileURL || profileURL->empty()) return "—";
    // stem() drops only the last extension, so "/icc/Panel.v2.icc" gives "Panel.v2"; a path ending
    // in a slash has no stem and gets the dash.
    const std::string name = std::filesystem::path(*profileURL).stem().string();
    return name.empty() ? "—" : name;
}

DisplayListModel::DisplayListModel(platform::DisplayConfiguration& configuration, platform::DispatchQueue& work,
                                   platform::DispatchQueue& main)
    : configuration_(configuration), work_(work), main_(main) {}

void DisplayListModel::refresh(std::vector<DisplayListScreen> screens) {
    const std::uint64_t generation = ++state_->generation;
    const std::weak_ptr<State> weak = state_;
    // Local references keep `this` out of the lambdas, as the model may be gone when they run.
    auto& main = main_;
    auto& configuration = configuration_;
    work_.async([weak, &main, &configuration, generation, screens = std::move(screens)] {
        if (weak.expired()) return;
        std::map<std::string, platform::DisplayID> byConnector;
        // If the identifiers cannot be read, no screen finds a match and the list comes out empty.
        // When two displays report one connector, emplace keeps the first.
        for (const platform::DisplayID id :
             configuration.onlineDisplayIDs().value_or(std::vector<platform::DisplayID>{}))
            if (auto connector = configuration.connectorName(id)) byConnector.emplace(std::move(*connector), id);
        std::vector<DisplayInfo> list;
        for (const auto& screen : screens) {
            const auto found = byConnector.find(screen.connector);
            if (found == byConnector.end()) continue;
            const platform::DisplayID id = found->second;
            const auto mode = configuration.currentMode(id);
            list.push_back({.id = id,
                            .name = screen.name,
                            .builtIn = configuration.numbers(id).builtIn,
                            .resolution = displayResolutionText(mode),
                            .refresh = displayRefreshText(mode),
                            .profile = displayProfileText(configuration.colorProfileURL(id))});
        }
        main.async([weak, generation, list = std::move(list), reason = configuration.unavailableReason()]() mutable {
            const auto state = weak.lock();
            // If a second refresh starts while the first is being read, the first list arrives
            // with generation 1 against 2 and is dropped.
            if (!state || generation != state->generation) return;
            state->displays.set(std::move(list));
            state->unavailableReason.set(std::move(reason));
            // Set last, so whoever observes it finds the list and the reason already in place.
            if (!state->listed.value()) state->listed.set(true);
        });
    });
}

}  // namespace quillmar::utilities::displays
