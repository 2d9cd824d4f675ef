#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/BlockingCall.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::testing {

// Catches blocking work on the interface's thread by what waits, not by how long it takes: while
// a Scope lives, the thread that made it is the GUI thread, and every wait a primitive announces
// there (platform::BlockingCall: a flush, a process, a socket's round trip, the bus, the display
// server, and the fakes that stand for them) fails the running test, naming what waited on what.
// A set-up that must wait there on purpose says so with a platform::BlockingCall::Allowance.
class GuiThreadGuard {
public:
    class Scope {
    public:
        Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        platform::BlockingCall::GuiThread mark_;
    };

    static bool onGuiThread();

    // While it lives, the waits of these primitives on the GUI thread are known and do not fail
    // the test: one the product still makes there, named where it is tolerated, with why.
    class KnownWaits {
    public:
        KnownWaits(std::set<std::string> primitives, std::string_view why);
        ~KnownWaits();
        KnownWaits(const KnownWaits&) = delete;
        KnownWaits& operator=(const KnownWaits&) = delete;

    private:
        std::set<std::string> primitives_;
    };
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

// A defaults domain in memory that records who wrote what; every call stands for the file's
// read or flush, so it announces itself as one.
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

}  // namespace quillmar::testing
