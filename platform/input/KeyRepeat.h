#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace quillmar::platform {

// A keyboard service's key-repeat properties, "HIDKeyRepeat" (the interval) and
// "HIDInitialKeyRepeat" (the delay), in nanoseconds.
class KeyRepeatProperty {
public:
    static constexpr const char* keyRepeat = "HIDKeyRepeat";
    static constexpr const char* initialKeyRepeat = "HIDInitialKeyRepeat";

    virtual ~KeyRepeatProperty() = default;
    // Absent when the service is unknown, the key is not one of the two or it cannot be read.
    virtual std::optional<std::int64_t> read(std::uint64_t service, const std::string& key) = 0;
    // False when refused.
    virtual bool write(std::uint64_t service, const std::string& key, std::int64_t nanoseconds) = 0;
    // The step the backend stores values in: a value read back within it of the one written
    // is that value.
    virtual std::int64_t resolutionNanoseconds() const = 0;
    // True where one pair serves every keyboard (the X server's): a keyboard that leaves then
    // takes nothing with it, and whatever was written for it is still in force.
    virtual bool sharedByEveryKeyboard() const { return false; }
};

// Per-service values the tests and the demo set; services without values read as absent.
// `shared` makes every service read and write one pair, as an X server keeps it.
class SimulatedKeyRepeat final : public KeyRepeatProperty {
public:
    explicit SimulatedKeyRepeat(std::int64_t resolution = 1, bool shared = false)
        : resolution_(resolution), shared_(shared) {}
    std::optional<std::int64_t> read(std::uint64_t service, const std::string& key) override;
    bool write(std::uint64_t service, const std::string& key, std::int64_t nanoseconds) override;
    std::int64_t resolutionNanoseconds() const override { return resolution_; }
    bool sharedByEveryKeyboard() const override { return shared_; }

    void set(std::uint64_t service, const std::string& key, std::int64_t nanoseconds);
    void remove(std::uint64_t service, const std::string& key);
    void setRefuseWrites(bool refuse) { refuse_ = refuse; }
    // The next `count` accepted writes store this value instead of the one asked for.
    void setWritesLandAs(std::int64_t value, int count = 1);
    int writeCount() const { return writes_; }

private:
    std::pair<std::uint64_t, std::string> slot(std::uint64_t service, const std::string& key) const {
        return {shared_ ? 0 : service, key};
    }

    mutable std::mutex mutex_;
    std::map<std::pair<std::uint64_t, std::string>, std::int64_t> values_;
    std::int64_t resolution_;
    bool shared_;
    bool refuse_ = false;
    std::optional<std::int64_t> landAs_;
    int landCount_ = 0;
    int writes_ = 0;
};

// Where no backend is reachable (no X display, or a Wayland session): nothing reads.
class UnavailableKeyRepeat final : public KeyRepeatProperty {
public:
    std::optional<std::int64_t> read(std::uint64_t, const std::string&) override { return std::nullopt; }
    bool write(std::uint64_t, const std::string&, std::int64_t) override { return false; }
    std::int64_t resolutionNanoseconds() const override { return 1; }
};

// The press-and-hold preference of the user's session; absent means not set.
class PressHoldPreference {
public:
    virtual ~PressHoldPreference() = default;
    // Throws std::runtime_error when the preferences cannot be synchronised.
    virtual std::optional<bool> read() = 0;
    // Absent removes it. False when not stored.
    virtual bool write(std::optional<bool> value) = 0;
};

class SimulatedPressHold final : public PressHoldPreference {
public:
    std::optional<bool> read() override;
    bool write(std::optional<bool> value) override;
    void set(std::optional<bool> value) { value_ = value; }
    std::optional<bool> value() const { return value_; }
    void setFailReads(bool fail) { failReads_ = fail; }
    void setRefuseWrites(bool refuse) { refuse_ = refuse; }

private:
    std::optional<bool> value_;
    bool failReads_ = false;
    bool refuse_ = false;
};

// A Linux desktop has no press-and-hold accent menu to switch.
class UnavailablePressHold final : public PressHoldPreference {
public:
    std::optional<bool> read() override { throw std::runtime_error("press-and-hold is not available"); }
    bool write(std::optional<bool>) override { return false; }
};

}  // namespace quillmar::platform
