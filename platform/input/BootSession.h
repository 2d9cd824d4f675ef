#pragma once

#include <filesystem>
#include <string>

#include "platform/core/HostRoot.h"

namespace quillmar::platform {

// Names the current start of the system, so that records about things that do not outlive a
// restart can be recognised as stale.
class BootSessionSource {
public:
    virtual ~BootSessionSource() = default;
    // Empty when the system does not say.
    virtual std::string currentBootSession() = 0;
};

// The kernel's boot identifier, "/proc/sys/kernel/random/boot_id" below the host root.
class KernelBootSession final : public BootSessionSource {
public:
    explicit KernelBootSession(const HostRoot& root);
    std::string currentBootSession() override;

    static constexpr const char* path = "/proc/sys/kernel/random/boot_id";

private:
    std::filesystem::path file_;
};

}  // namespace quillmar::platform

namespace quillmar::platform {

// A boot session the tests set, and change to stand for a restart.
class SimulatedBootSession final : public BootSessionSource {
public:
    explicit SimulatedBootSession(std::string session) : session_(std::move(session)) {}
    std::string currentBootSession() override { return session_; }
    void set(std::string session) { session_ = std::move(session); }

private:
    std::string session_;
};

}  // namespace quillmar::platform
