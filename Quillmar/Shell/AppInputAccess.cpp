/*
 * Builds the input backends of the given host root once, then answers each trust question by
 * asking their event system afresh, keeping no result.
 */
#include "Quillmar/Shell/AppInputAccess.h"

#include "platform/input/InputBackends.h"

namespace quillmar::shell {

struct AppInputAccess::Backends {
    platform::InputBackends input;
};

AppInputAccess::AppInputAccess(const platform::HostRoot& root)
    : backends_(std::make_unique<Backends>(Backends{platform::makeInputBackends(root)})) {}

AppInputAccess::~AppInputAccess() = default;

bool AppInputAccess::trusted() {
    return backends_->input.events->isTrustedForInput();
}

}  // namespace quillmar::shell
