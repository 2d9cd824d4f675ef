#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace quillmar::testing {

// A network namespace of the test's own, held by a sleeping child of `unshare --net`, with
// `ip` run inside it through `nsenter`. Where the machine refuses a new namespace (no
// privilege, a container without it) it stays unavailable and says why. Gone with the object.
class NetworkNamespace {
public:
    explicit NetworkNamespace(const std::filesystem::path& folder);
    ~NetworkNamespace();

    // Why no namespace could be made; empty when there is one.
    const std::string& unavailableReason() const { return reason_; }
    // "/proc/<pid>/ns/net" of the holder.
    std::filesystem::path path() const;
    // Runs `ip <arguments>` inside; true when it succeeded (its output lands in the log).
    bool ip(const std::vector<std::string>& arguments) const;
    std::string log() const;

private:
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> holder_;
    std::string reason_;
};

}  // namespace quillmar::testing
