#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::utilities::equaliser {

// The system's default output as the controller follows it: an empty uid means none.
struct EqualizerOutputDevice {
    std::string uid;
    std::string name;

    bool operator==(const EqualizerOutputDevice&) const = default;
};

// The engine as the controller drives it. Every call may block on the engine's control queue,
// so the controller makes them only on its own audio queue.
class EqualizerEngine {
public:
    // The error an engine that stopped because its output or the output's format changed
    // reports: an outside change the equaliser follows, unlike a fault of its own.
    static constexpr std::string_view kOutputChangedError = "Output device or audio format changed. EQ stopped.";

    virtual ~EqualizerEngine() = default;

    // Absent when this system can run the equaliser, else why not.
    virtual std::optional<std::string> unsupportedReason() = 0;
    // The output the user listens to: while the route runs, the one it plays to.
    virtual EqualizerOutputDevice defaultOutput() = 0;

    // On failure `error` holds the engine's text (possibly empty).
    virtual bool start(const std::string& expectedOutputUID, std::string* error) = 0;
    virtual void stop() = 0;
    virtual void setBand(int index, float gainDB) = 0;
    virtual void setOutputGain(float gainDB) = 0;
    virtual void setAutoClipping(bool on) = 0;
    virtual void setBypass(bool on) = 0;

    virtual bool running() = 0;
    virtual bool cleanupPending() = 0;
    virtual std::uint64_t clippedFrames() = 0;
    virtual float effectiveOutputGainDB() = 0;
    virtual std::uint32_t takeOverloadBands() = 0;
    virtual std::string lastError() = 0;
};

// The engine bound to this process's qmeq_ interface.
class QmeqEqualizerEngine final : public EqualizerEngine {
public:
    std::optional<std::string> unsupportedReason() override;
    EqualizerOutputDevice defaultOutput() override;
    bool start(const std::string& expectedOutputUID, std::string* error) override;
    void stop() override;
    void setBand(int index, float gainDB) override;
    void setOutputGain(float gainDB) override;
    void setAutoClipping(bool on) override;
    void setBypass(bool on) override;
    bool running() override;
    bool cleanupPending() override;
    std::uint64_t clippedFrames() override;
    float effectiveOutputGainDB() override;
    std::uint32_t takeOverloadBands() override;
    std::string lastError() override;
};

}  // namespace quillmar::utilities::equaliser
