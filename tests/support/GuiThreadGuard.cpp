#include "tests/support/GuiThreadGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace quillmar::testing {
namespace {

std::atomic<std::thread::id> guiThread{};

}  // namespace

GuiThreadGuard::Scope::Scope() {
    guiThread = std::this_thread::get_id();
}

GuiThreadGuard::Scope::~Scope() {
    guiThread = std::thread::id();
}

bool GuiThreadGuard::onGuiThread() {
    return guiThread.load() == std::this_thread::get_id();
}

void GuiThreadGuard::check(std::string_view what) {
    if (onGuiThread()) ADD_FAILURE() << what << " was called on the GUI thread";
}

GuiThreadQueue::GuiThreadQueue(bool guardFromStart) : guardFromStart_(guardFromStart), thread_([this] { run(); }) {}

void GuiThreadQueue::startGuarding() {
    sync([this] {
        if (!scope_) scope_.emplace();
    });
}

GuiThreadQueue::~GuiThreadQueue() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

const platform::Clock& GuiThreadQueue::clock() const {
    return platform::SystemClock::shared();
}

void GuiThreadQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void GuiThreadQueue::asyncAt(platform::Clock::Duration, Task task) {
    async(std::move(task));
}

void GuiThreadQueue::runAndWait(const Task& task) {
    if (std::this_thread::get_id() == thread_.get_id()) {
        CurrentGuard current(this, currentChain());
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([this, &task, &done, chain = currentChain()] {
        CurrentGuard current(this, chain);
        task();
        done.set_value();
    });
    finished.wait();
}

void GuiThreadQueue::run() {
    if (guardFromStart_) scope_.emplace();
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
        if (tasks_.empty()) {
            scope_.reset();
            return;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        {
            CurrentGuard current(this, nullptr);
            runGuarded(task);
        }
        lock.lock();
    }
}

std::optional<nlohmann::json> RecordingDefaultsStore::value(const std::string& key) const {
    GuiThreadGuard::check("a defaults file read");
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

nlohmann::json RecordingDefaultsStore::dictionaryRepresentation() const {
    GuiThreadGuard::check("a defaults file read");
    std::lock_guard lock(mutex_);
    return values_;
}

bool RecordingDefaultsStore::setValue(const std::string& key, const nlohmann::json& value) {
    record(key, value);
    return true;
}

bool RecordingDefaultsStore::remove(const std::string& key) {
    record(key, std::nullopt);
    return true;
}

bool RecordingDefaultsStore::setValues(const std::map<std::string, std::optional<nlohmann::json>>& changes) {
    for (const auto& [key, value] : changes) record(key, value);
    return true;
}

void RecordingDefaultsStore::record(const std::string& key, const std::optional<nlohmann::json>& value) {
    GuiThreadGuard::check("a defaults file write (\"" + key + "\")");
    std::lock_guard lock(mutex_);
    writes_.push_back({key, value, GuiThreadGuard::onGuiThread()});
    if (value)
        values_[key] = *value;
    else
        values_.erase(key);
}

std::vector<RecordingDefaultsStore::Write> RecordingDefaultsStore::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

bool RecordingDefaultsStore::wasWritten(const std::string& key) const {
    std::lock_guard lock(mutex_);
    for (const auto& write : writes_)
        if (write.key == key) return true;
    return false;
}

platform::ProcessResult GuardedProcessRunner::run(const platform::ProcessRequest& request) {
    GuiThreadGuard::check("a process (" + request.executable + ")");
    return inner_.run(request);
}

std::optional<platform::HostCPULoadInfo> GuardedHostStatistics::cpuLoadInfo() {
    GuiThreadGuard::check("the host's CPU statistics");
    return inner_.cpuLoadInfo();
}

std::optional<platform::VMStatistics64> GuardedHostStatistics::vmStatistics64() {
    GuiThreadGuard::check("the host's memory statistics");
    return inner_.vmStatistics64();
}

std::uint64_t GuardedHostStatistics::pageSize() {
    GuiThreadGuard::check("the host's page size");
    return inner_.pageSize();
}

std::vector<pid_t> GuardedProcessTable::allPids() {
    GuiThreadGuard::check("the process list");
    return inner_.allPids();
}

std::optional<std::string> GuardedProcessTable::name(pid_t pid) {
    GuiThreadGuard::check("a process's name");
    return inner_.name(pid);
}

std::optional<platform::ProcTaskInfo> GuardedProcessTable::taskInfo(pid_t pid) {
    GuiThreadGuard::check("a process's task information");
    return inner_.taskInfo(pid);
}

std::optional<platform::ProcTaskAllInfo> GuardedProcessTable::taskAllInfo(pid_t pid) {
    GuiThreadGuard::check("a process's task information");
    return inner_.taskAllInfo(pid);
}

std::optional<platform::CommandLine> GuardedProcessTable::commandLine(pid_t pid) {
    GuiThreadGuard::check("a process's command line");
    return inner_.commandLine(pid);
}

std::vector<nlohmann::json> GuardedPowerSources::powerSourceDescriptions() {
    GuiThreadGuard::check("the power sources (the simulator's socket)");
    return inner_.powerSourceDescriptions();
}

std::optional<nlohmann::json> GuardedPowerSources::batteryRegistryProperties() {
    GuiThreadGuard::check("the battery's registry (the simulator's socket)");
    return inner_.batteryRegistryProperties();
}

}  // namespace quillmar::testing
