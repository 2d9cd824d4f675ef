#include "Quillmar/Utilities/InputRuntime/SessionInputAccess.h"

#include "platform/input/InputBackends.h"

namespace quillmar::utilities::input {

struct SessionInputAccess::Backends {
    platform::InputBackends input;
};

SessionInputAccess::SessionInputAccess(const platform::HostRoot& root)
    : backends_(std::make_unique<Backends>(Backends{platform::makeInputBackends(root)})) {}

SessionInputAccess::~SessionInputAccess() = default;

bool SessionInputAccess::trusted() {
    return backends_->input.events->isTrustedForInput();
}

}  // namespace quillmar::utilities::input
