#include "Quillmar/Utilities/InputRuntime/UtilitySharedInputRuntime.h"

namespace quillmar::utilities::input {

UtilitySharedInputRuntime::~UtilitySharedInputRuntime() {
    // What was handed in here may refer to owners that go with this.
    for (const auto& owner : owners_) coordinator_.errorHandlers.erase(owner);
    coordinator_.runtime().onCleaningStateChanged = nullptr;
}

void UtilitySharedInputRuntime::setErrorHandler(const std::string& owner, ErrorHandler handler) {
    if (!handler) {
        coordinator_.errorHandlers.erase(owner);
        owners_.erase(owner);
        return;
    }
    coordinator_.errorHandlers[owner] = std::move(handler);
    owners_.insert(owner);
}

}  // namespace quillmar::utilities::input
