// The areas the views reach by name, found on the workbench's list, and the few calls that
// span two of them.
#include "Quillmar/Utilities/Audio/AudioWorkbenchArea.h"
#include "Quillmar/Utilities/Conveniences/ConveniencesWorkbenchArea.h"
#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"
#include "Quillmar/Utilities/Network/NetworkWorkbenchArea.h"
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"
#include "Quillmar/Utilities/Storage/StorageWorkbenchArea.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {

// These accessors return a reference, so they cannot say that an area is absent. Use them only
// where the area must be on the list; the calls below that can do without one ask findArea and
// test the pointer.
utilities::input::KeyboardWorkbenchArea& UtilityWorkbenchModel::keyboards() const {
    return area<utilities::input::KeyboardWorkbenchArea>();
}

utilities::storage::StorageWorkbenchArea& UtilityWorkbenchModel::storage() const {
    return area<utilities::storage::StorageWorkbenchArea>();
}

utilities::displays::DisplaysWorkbenchArea& UtilityWorkbenchModel::displays() const {
    return area<utilities::displays::DisplaysWorkbenchArea>();
}

utilities::audio::AudioWorkbenchArea& UtilityWorkbenchModel::audio() const {
    return area<utilities::audio::AudioWorkbenchArea>();
}

utilities::network::NetworkWorkbenchArea& UtilityWorkbenchModel::network() const {
    return area<utilities::network::NetworkWorkbenchArea>();
}

utilities::conveniences::ConveniencesWorkbenchArea& UtilityWorkbenchModel::conveniences() const {
    return area<utilities::conveniences::ConveniencesWorkbenchArea>();
}

utilities::input::PointerWorkbenchArea& UtilityWorkbenchModel::pointer() const {
    return area<utilities::input::PointerWorkbenchArea>();
}

// The keyboard area does the work and takes over `done`; the pointer area only supplies its smooth
// distance offset. Without a pointer area the offset passed is 0, so the keyboard settings are
// still applied.
void UtilityWorkbenchModel::applyRuntimeConfiguration(std::function<void(std::exception_ptr failure)> done) {
    auto* pointer = findArea<utilities::input::PointerWorkbenchArea>();
    keyboards().applyRuntimeConfiguration(pointer ? pointer->smoothDistanceOffset().value() : 0, std::move(done));
}

void UtilityWorkbenchModel::ejectAllVolumes() {
    storage().ejectAllVolumes();
}

// Each area is looked up on its own, so a workbench without storage still refreshes the network
// accessories, and the other way round.
void UtilityWorkbenchModel::refreshSystemAccessories() {
    if (auto* storage = findArea<utilities::storage::StorageWorkbenchArea>()) storage->refreshStorage();
    if (auto* network = findArea<utilities::network::NetworkWorkbenchArea>()) network->refreshAccessories();
}

// `includeFinder` holds back only the Finder part. The pointer preferences are read again either
// way, as long as there is a pointer area.
void UtilityWorkbenchModel::refreshInputPreferences(bool includeFinder) {
    if (auto* pointer = findArea<utilities::input::PointerWorkbenchArea>()) pointer->refreshPointerPreferences();
    if (auto* conveniences = findArea<utilities::conveniences::ConveniencesWorkbenchArea>();
        conveniences && includeFinder)
        conveniences->refreshFinderPreferences();
}

}  // namespace quillmar::workbench
