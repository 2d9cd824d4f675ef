/*
 * Answers system queries from plain public fields that a test fills in, so code written against
 * the platform interfaces runs on chosen values. Each getter copies out what its field holds at
 * that moment, so a change between two calls shows up in the second. Optional fields start empty,
 * and an empty one is handed on as an absent answer. Most getters hold a BlockingCall for the
 * length of the read; the sysctl values and the page size are given without one. No lock guards
 * the fields, so they must not be changed while another thread reads.
 */
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/BlockingCall.h"
#include "platform/power/PowerSources.h"
#include "platform/sysinfo/HostStatistics.h"
#include "platform/sysinfo/ProcessTable.h"
#include "platform/sysinfo/Sysctl.h"

namespace quillmar::testing {

// Kernel values by name, as a test sets them (raw bytes, terminating zero included).
class FakeSysctl final : public platform::Sysctl {
public:
    std::optional<std::string> stringValue(std::string_view name) override {
        auto found = values.find(std::string(name));
        // An unset name is absent, whereas a name set to empty text still yields one byte, the
        // terminating zero.
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    std::optional<platform::XswUsage> swapUsage() override { return swap; }

    // Stores a text the way the kernel hands it out.
    void set(const std::string& name, const std::string& text) { values[name] = text + std::string(1, '\0'); }

    // Entries put here directly must bring their own terminating zero; only `set` appends it.
    std::map<std::string, std::string> values;
    std::optional<platform::XswUsage> swap;
};

class FakePowerSources final : public platform::PowerSources {
public:
    std::vector<nlohmann::json> powerSourceDescriptions() override {
        platform::BlockingCall blocking{"power sources read"};
        // Runs inside the blocking call and before the copy, so a callback that changes
        // `descriptions` alters the result of this same read.
        if (onRead) onRead();
        return descriptions;
    }
    std::optional<nlohmann::json> batteryRegistryProperties() override {
        platform::BlockingCall blocking{"battery registry read"};
        return registry;
    }

    std::vector<nlohmann::json> descriptions;
    std::optional<nlohmann::json> registry;
    std::function<void()> onRead;  // told of every read of the descriptions
};

class FakeHostStatistics final : public platform::HostStatistics {
public:
    std::optional<platform::HostCPULoadInfo> cpuLoadInfo() override {
        platform::BlockingCall blocking{"host statistics read", "CPU load"};
        return cpu;
    }
    std::optional<platform::VMStatistics64> vmStatistics64() override {
        platform::BlockingCall blocking{"host statistics read", "memory"};
        return vm;
    }
    std::uint64_t pageSize() override { return page; }

    std::optional<platform::HostCPULoadInfo> cpu;
    std::optional<platform::VMStatistics64> vm;
    std::uint64_t page = 16384;
};

// A process list: name and thread count per pid (a thread count of 0 or less: the task
// information cannot be read), and the arguments of those that have some.
class FakeProcessTable final : public platform::ProcessTable {
public:
    struct Process {
        std::string name;
        int threads = 1;
    };

    std::vector<pid_t> allPids() override {
        platform::BlockingCall blocking{"process table read", "every process"};
        std::vector<pid_t> pids;
        // The map's order makes the pids come out ascending.
        for (const auto& entry : processes) pids.push_back(entry.first);
        return pids;
    }
    std::optional<std::string> name(pid_t pid) override {
        platform::BlockingCall blocking{"process table read", "a process's name"};
        auto found = processes.find(pid);
        if (found == processes.end()) return std::nullopt;
        return found->second.name;
    }
    std::optional<platform::ProcTaskInfo> taskInfo(pid_t pid) override {
        platform::BlockingCall blocking{"process table read", "a process's task"};
        auto found = processes.find(pid);
        // A listed pid with 0 threads still appears in `allPids` and has a name, but gives no task
        // information here or in `taskAllInfo`.
        if (found == processes.end() || found->second.threads <= 0) return std::nullopt;
        platform::ProcTaskInfo info;
        info.threadCount = found->second.threads;
        return info;
    }
    std::optional<platform::ProcTaskAllInfo> taskAllInfo(pid_t pid) override {
        auto task = taskInfo(pid);
        if (!task) return std::nullopt;
        platform::ProcTaskAllInfo info;
        info.bsd.pid = pid;
        // The lookup cannot insert an empty process, since `taskInfo` has already found this pid.
        info.bsd.name = processes[pid].name;
        info.task = *task;
        return info;
    }
    std::optional<platform::CommandLine> commandLine(pid_t pid) override {
        platform::BlockingCall blocking{"process table read", "a process's command line"};
        // An unknown pid is absent, while a known one without arguments gets an empty command
        // line.
        if (!processes.contains(pid)) return std::nullopt;
        auto found = arguments.find(pid);
        return platform::CommandLine{found == arguments.end() ? std::vector<std::string>{} : found->second};
    }

    std::map<pid_t, Process> processes;
    std::map<pid_t, std::vector<std::string>> arguments;  // none given: a kernel thread's (none)
};

}  // namespace quillmar::testing
