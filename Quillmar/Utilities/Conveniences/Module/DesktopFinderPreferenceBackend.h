#pragma once

#include <memory>
#include <optional>

#include "Quillmar/Utilities/Conveniences/FinderPreferenceController.h"

namespace quillmar::utilities::conveniences {

// The file manager's preferences as the desktop keeps them: what the transport reaches (the
// desktop's settings, put back when it goes) and the transport; none below a private root.
struct DesktopFinderPreferenceBackend {
    std::shared_ptr<void> keeper;
    std::optional<FinderPreferenceController::PreferenceTransport> transport;
};

}  // namespace quillmar::utilities::conveniences
