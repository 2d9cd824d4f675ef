#include <string>
#include <vector>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using utilities::UtilityErrorReport;
using F = UtilityBackendFeatureID;
using Places = WorkbenchPlacePicker::Places;

constexpr std::string_view kCleaningStartedKey = "utility.ui.a35341776a";
constexpr std::string_view kCreatingKey = "utility.ui.2467f62f41";
constexpr std::string_view kCopiedKey = "utility.ui.e79bb997e7";
constexpr std::string_view kTerminalOpenedKey = "utility.ui.867fc52514";

}  // namespace

void UtilityWorkbenchModel::perform(const UtilityWorkbenchFeature& feature) {
    auto& picker = env_.areas.placePicker;
    const auto whenChosen =
        [weak = anchor_.weak()](std::function<void(UtilityWorkbenchModel&, std::filesystem::path)> go) {
            // A cancelled picker changes nothing at all.
            return [weak, go = std::move(go)](std::optional<std::filesystem::path> place) {
                if (!place || place->empty()) return;
                base::WeakAnchor<UtilityWorkbenchModel>::with(weak,
                                                              [&](UtilityWorkbenchModel& model) { go(model, *place); });
            };
        };
    switch (feature.id) {
        case F::finderNewFile:
            picker.choose(Places::folders, whenChosen([](UtilityWorkbenchModel& model, std::filesystem::path folder) {
                              model.createNewFile(folder);
                          }));
            return;
        case F::finderCopyPath:
            picker.choose(Places::filesAndFolders,
                          whenChosen([](UtilityWorkbenchModel& model, std::filesystem::path item) {
                              try {
                                  model.env_.areas.finderActions.copyPath(item);
                              } catch (const std::exception& error) {
                                  model.fail(F::finderCopyPath, UtilityErrorReport::of(error));
                                  return;
                              }
                              model.setStatus(F::finderCopyPath, model.text(kCopiedKey));
                              model.log(F::finderCopyPath, "copy", "verified", {});
                          }));
            return;
        case F::finderOpenTerminal:
            picker.choose(
                Places::filesAndFolders, whenChosen([](UtilityWorkbenchModel& model, std::filesystem::path item) {
                    // Starting a program is kept off the main queue.
                    model.env_.readWorkQueue.async([weak = model.anchor_.weak(), &mainQueue = model.env_.mainQueue,
                                                    &actions = model.env_.areas.finderActions, item] {
                        std::optional<UtilityErrorReport> failure;
                        try {
                            actions.openTerminal(item);
                        } catch (const std::exception& error) {
                            failure = UtilityErrorReport::of(error);
                        }
                        mainQueue.async([weak, failure] {
                            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                                if (failure) return model.fail(F::finderOpenTerminal, *failure);
                                model.setStatus(F::finderOpenTerminal, model.text(kTerminalOpenedKey));
                                model.log(F::finderOpenTerminal, "open", "verified", {});
                            });
                        });
                    });
                }));
            return;
        case F::keyboardClean:
            startKeyboardCleaning();
            return;
        case F::storageSafeEject:
            storage_.listVolumes();
            return;
        case F::storageExplainer:
            storage_.inspectVolumeUses();
            return;
        case F::networkNAS:
            network_.listShares();
            return;
        default:
            return;
    }
}

void UtilityWorkbenchModel::startKeyboardCleaning() {
    const auto id = F::keyboardClean;
    auto& runtime = env_.areas.inputRuntime;
    keys_.configuration.keyboardCleaning = true;
    bool registered = false;
    try {
        runtime.setConfiguration(keys_.configuration, runtimeOwner);
        registered = true;
        runtime.startKeyboardCleaning(3);
    } catch (const std::exception& error) {
        // The flag does not outlive a failed start, so no later registration locks the keyboard.
        keys_.configuration.keyboardCleaning = false;
        if (registered) {
            try {
                runtime.setConfiguration(keys_.configuration, runtimeOwner);
            } catch (const std::exception&) {
                // The runtime reports its own failure to the workbench's error handler.
            }
        }
        fail(id, UtilityErrorReport::of(error));
        return;
    }
    setStatus(id, text(kCleaningStartedKey));
}

void UtilityWorkbenchModel::createNewFile(const std::filesystem::path& folder) {
    const auto id = F::finderNewFile;
    setBusy(id, true);
    const std::uint64_t generation = beginQueuedOperation(id, text(kCreatingKey));
    env_.readWorkQueue.async([weak = anchor_.weak(), &mainQueue = env_.mainQueue, &actions = env_.areas.finderActions,
                              folder, generation, id] {
        std::variant<std::filesystem::path, UtilityErrorReport> outcome;
        try {
            outcome = actions.createNewFile(folder, "untitled.txt");
        } catch (const std::exception& error) {
            outcome = UtilityErrorReport::of(error);
        }
        mainQueue.async([weak, outcome, generation, id] {
            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                // Only the newest request's result is shown.
                if (!model.finishBusyOperation(id, generation)) return;
                if (const auto* failure = std::get_if<UtilityErrorReport>(&outcome)) return model.fail(id, *failure);
                const auto& created = std::get<std::filesystem::path>(outcome);
                model.lastCreatedFile_.set(created);
                model.setStatus(id, created.filename().string());
                model.log(id, "create", "verified", {});
            });
        });
    });
}

}  // namespace quillmar::workbench
