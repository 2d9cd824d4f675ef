#pragma once

#include <mutex>
#include <optional>

#include "daemon/update/UpdateInstaller.h"
#include "platform/core/HostRoot.h"

namespace quillmar::node {

// The daemon's update installer below its host root, built the first time a role asks for it:
// most runs of the program (a self-test, `--version`) never need one.
class ProductionInstaller {
public:
    explicit ProductionInstaller(platform::HostRoot root) : root_(std::move(root)) {}
    ProductionInstaller(const ProductionInstaller&) = delete;
    ProductionInstaller& operator=(const ProductionInstaller&) = delete;

    update::UpdateInstaller& get() {
        std::call_once(built_, [this] { installer_.emplace(update::UpdateEnvironment::production(root_)); });
        return *installer_;
    }

private:
    const platform::HostRoot root_;
    std::once_flag built_;
    std::optional<update::UpdateInstaller> installer_;
};

}  // namespace quillmar::node
