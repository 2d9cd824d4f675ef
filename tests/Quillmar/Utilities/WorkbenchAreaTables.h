/*
 * Collects the row tables of eight workbench areas through their static rows() calls, so a test
 * can build a UtilityWorkbenchCatalogue without constructing an area or its backends.
 */
#pragma once

#include "Quillmar/Utilities/Audio/AudioWorkbenchArea.h"
#include "Quillmar/Utilities/Conveniences/ConveniencesWorkbenchArea.h"
#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/InputRuntimeWorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"
#include "Quillmar/Utilities/Network/NetworkWorkbenchArea.h"
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"
#include "Quillmar/Utilities/Storage/StorageWorkbenchArea.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchCatalogue.h"

namespace quillmar::workbench::testing {

// The feature tables of the areas the app builds, in the workbench's area order.
inline UtilityWorkbenchCatalogue::Tables builtInAreaTables() {
    // The order is written out by hand and nothing here sorts or checks it, so a new area's table
    // must be put in its place, along with its header above. The shipped-texts test looks up
    // titles through the catalogue built from this list.
    return {
        utilities::displays::DisplaysWorkbenchArea::rows(), utilities::input::PointerWorkbenchArea::rows(),
        utilities::input::KeyboardWorkbenchArea::rows(),    utilities::audio::AudioWorkbenchArea::rows(),
        utilities::network::NetworkWorkbenchArea::rows(),   utilities::input::InputRuntimeWorkbenchArea::rows(),
        utilities::storage::StorageWorkbenchArea::rows(),   utilities::conveniences::ConveniencesWorkbenchArea::rows()};
}

}  // namespace quillmar::workbench::testing
