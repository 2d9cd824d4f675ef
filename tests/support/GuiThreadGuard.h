#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/ProcessRunner.h"
#include "platform/power/PowerSources.h"
#include "platform/sysinfo/HostStatistics.h"
#include "platform/sysinfo/ProcessTable.h"

namespace quillmar::testing {

// Catches blocking work on the interface's thread by what is called, not by how long it takes:
// while a Scope lives, the thread that made it is the GUI thread, and every guarded fake below
// (a file, the daemon's socket, a process) fails the running test when it is called there.
class GuiThreadGuard {
public:
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // Fails the running test, naming `what`, when called on the GUI thread.
    static void check(std::string_view what);
    static bool onGuiThread();
};

// A main queue for suites without Qt: its tasks run on a thread of its own, which is the GUI
// thread while the queue lives (or from startGuarding() on, for a set-up the check should not
// see). A sync() from another thread waits for that thread to run the task, as Qt's main queue
// does; a sync() from that thread runs at once.
class GuiThreadQueue final : public platform::DispatchQueue {
public:
    explicit GuiThreadQueue(bool guardFromStart = true);
    void startGuarding();
    ~GuiThreadQueue() override;
    const std::string& label() const override { return label_; }
    const platform::Clock& clock() const override;
    void async(Task task) override;
    void asyncAt(platform::Clock::Duration uptimeDeadline, Task task) override;

protected:
    void runAndWait(const Task& task) override;

private:
    void run();

    const std::string label_ = "gui";
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool ending_ = false;
    const bool guardFromStart_;
    std::optional<GuiThreadGuard::Scope> scope_;  // only its thread touches it
    std::thread thread_;
};

// A defaults domain in memory that records who wrote what; every call is checked.
class RecordingDefaultsStore final : public platform::DefaultsStore {
public:
    struct Write {
        std::string key;
        std::optional<nlohmann::json> value;  // absent: removed
        bool onGuiThread = false;
    };

    std::optional<nlohmann::json> value(const std::string& key) const override;
    bool setValue(const std::string& key, const nlohmann::json& value) override;
    bool remove(const std::string& key) override;
    nlohmann::json dictionaryRepresentation() const override;
    bool setValues(const std::map<std::string, std::optional<nlohmann::json>>& changes) override;

    std::vector<Write> writes() const;
    bool wasWritten(const std::string& key) const;

private:
    void record(const std::string& key, const std::optional<nlohmann::json>& value);

    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    std::vector<Write> writes_;
};

// The platform's blocking interfaces, each forwarding to a fake after the check.
class GuardedProcessRunner final : public platform::ProcessRunner {
public:
    explicit GuardedProcessRunner(platform::ProcessRunner& inner) : inner_(inner) {}
    platform::ProcessResult run(const platform::ProcessRequest& request) override;

private:
    platform::ProcessRunner& inner_;
};

class GuardedHostStatistics final : public platform::HostStatistics {
public:
    explicit GuardedHostStatistics(platform::HostStatistics& inner) : inner_(inner) {}
    std::optional<platform::HostCPULoadInfo> cpuLoadInfo() override;
    std::optional<platform::VMStatistics64> vmStatistics64() override;
    std::uint64_t pageSize() override;

private:
    platform::HostStatistics& inner_;
};

class GuardedProcessTable final : public platform::ProcessTable {
public:
    explicit GuardedProcessTable(platform::ProcessTable& inner) : inner_(inner) {}
    std::vector<pid_t> allPids() override;
    std::optional<std::string> name(pid_t pid) override;
    std::optional<platform::ProcTaskInfo> taskInfo(pid_t pid) override;
    std::optional<platform::ProcTaskAllInfo> taskAllInfo(pid_t pid) override;
    std::optional<platform::CommandLine> commandLine(pid_t pid) override;

private:
    platform::ProcessTable& inner_;
};

class GuardedPowerSources final : public platform::PowerSources {
public:
    explicit GuardedPowerSources(platform::PowerSources& inner) : inner_(inner) {}
    std::vector<nlohmann::json> powerSourceDescriptions() override;
    std::optional<nlohmann::json> batteryRegistryProperties() override;

private:
    platform::PowerSources& inner_;
};

}  // namespace quillmar::testing
