#pragma once

#include <mutex>

#include "daemon/hardware/DaemonArguments.h"

namespace quillmar::hardware {

// A command line held in memory, replaceable at any time: for an entry point that wants to
// pass its own argv, and for tests that switch the self-test mode on and off.
class ListDaemonArguments final : public DaemonArguments {
public:
    explicit ListDaemonArguments(std::vector<std::string> arguments = {"quillmar-node"});

    std::vector<std::string> arguments() const override;
    void setArguments(std::vector<std::string> arguments);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> arguments_;
};

}  // namespace quillmar::hardware
