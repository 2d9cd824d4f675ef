#pragma once

#include <memory>

#include "platform/core/HostRoot.h"

namespace quillmar::shell {

// The app's object graph, built once per process from the host root, which is resolved here and
// nowhere below: every reader, store and client gets its paths and collaborators from this one
// place. The spec's `shared` accessors of the control core return its members.
class AppComposition {
public:
    explicit AppComposition(platform::HostRoot root);
    ~AppComposition();
    AppComposition(const AppComposition&) = delete;
    AppComposition& operator=(const AppComposition&) = delete;

    // The running app's graph, from the environment's host root; built on first use (the
    // app's entry asks for it before anything else).
    static AppComposition& production();

    const platform::HostRoot& root() const { return root_; }

    struct Parts;
    Parts& parts() { return *parts_; }

private:
    platform::HostRoot root_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quillmar::shell
