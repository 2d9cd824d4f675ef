#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/core/BlockingCall.h"

namespace quillmar::platform {

// The session's pointer settings: the mouse's pointer and scroll acceleration, and whether the
// built-in trackpad is ignored while a mouse is present (its live driver value, the value in
// each of its preference domains, and the back end that switches it).
class PointerParameters {
public:
    static constexpr const char* pointerAcceleration = "HIDMouseAcceleration";
    static constexpr const char* scrollAcceleration = "HIDMouseScrollAcceleration";

    // The trackpad switch's name for unavailableReason().
    static constexpr const char* trackpadSwitch = "trackpad";

    virtual ~PointerParameters() = default;
    // Why one setting (a key above or the trackpad switch) cannot be reached on this system
    // while the others can; nothing when it can.
    virtual std::optional<std::string> unavailableReason(const std::string&) { return std::nullopt; }
    // False when there is no HID system to connect to.
    virtual bool connect() = 0;
    // 0, or the system's non-zero result code.
    virtual int readAcceleration(const std::string& key, double& value) = 0;
    virtual int writeAcceleration(const std::string& key, double value) = 0;
    // Absent without a built-in multitouch device or when it says nothing.
    virtual std::optional<bool> liveTrackpadIgnore() = 0;
    virtual std::optional<bool> trackpadPreference(const std::string& domain) = 0;
    // False when there is no back end to switch it with.
    virtual bool applyTrackpadIgnore(bool ignore) = 0;
};

// No Linux desktop offers these as settings a program may change and read back, and the
// trackpad back end is a private library that is never loaded by path: everything is
// unavailable.
class UnavailablePointerParameters final : public PointerParameters {
public:
    UnavailablePointerParameters() = default;
    // Why, for every setting.
    explicit UnavailablePointerParameters(std::string reason) : reason_(std::move(reason)) {}
    std::optional<std::string> unavailableReason(const std::string&) override {
        if (reason_.empty()) return std::nullopt;
        return reason_;
    }
    bool connect() override { return false; }
    int readAcceleration(const std::string&, double&) override { return -1; }
    int writeAcceleration(const std::string&, double) override { return -1; }
    std::optional<bool> liveTrackpadIgnore() override { return std::nullopt; }
    std::optional<bool> trackpadPreference(const std::string&) override { return std::nullopt; }
    bool applyTrackpadIgnore(bool) override { return false; }

private:
    std::string reason_;
};

// The tests' and the demo's pointer settings.
class SimulatedPointerParameters final : public PointerParameters {
public:
    bool connect() override {
        BlockingCall blocking{"pointer settings connect"};
        return hidSystem;
    }
    std::optional<std::string> unavailableReason(const std::string& key) override {
        if (const auto found = unavailable.find(key); found != unavailable.end()) return found->second;
        return std::nullopt;
    }
    int readAcceleration(const std::string& key, double& value) override;
    int writeAcceleration(const std::string& key, double value) override;
    std::optional<bool> liveTrackpadIgnore() override {
        BlockingCall blocking{"trackpad switch read"};
        return builtInTrackpad ? live : std::nullopt;
    }
    std::optional<bool> trackpadPreference(const std::string& domain) override;
    bool applyTrackpadIgnore(bool ignore) override;

    bool hidSystem = true;
    std::map<std::string, std::string> unavailable;  // by key or trackpadSwitch: the reason
    std::map<std::string, double> accelerations{{pointerAcceleration, 1.0}, {scrollAcceleration, 0.3125}};
    std::map<std::string, int> readFailures;   // by key: the code every read gives
    std::map<std::string, int> writeFailures;  // by key
    std::optional<double> writesLandAs;        // a write stores this instead
    int failNextWrite = 0;                     // the code the next write gives, once
    int failReadBack = 0;                      // the code the read after the next write gives, once
    bool builtInTrackpad = true;
    bool backendAvailable = true;
    std::optional<bool> live = false;
    std::map<std::string, bool> domains;
    std::optional<std::string> domainThatKeepsOldValue;
    int writes = 0;

private:
    int readBackFailure_ = 0;
};

}  // namespace quillmar::platform
