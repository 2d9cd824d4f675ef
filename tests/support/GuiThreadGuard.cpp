#include "tests/support/GuiThreadGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace quillmar::testing {
namespace {

std::mutex knownMutex;
// A multiset, so that overlapping KnownWaits may name the same primitive: with two alive,
// destroying one leaves one entry and the wait stays tolerated.
std::multiset<std::string> known;

void failTheTest(std::string_view primitive, std::string_view waitedOn) {
    {
        std::lock_guard lock(knownMutex);
        if (known.contains(std::string(primitive))) return;
    }
    ADD_FAILURE() << "a blocking call on the GUI thread: " << primitive
                  << (waitedOn.empty() ? "" : " (" + std::string(waitedOn) + ")");
}

}  // namespace

GuiThreadGuard::Scope::Scope() {
    platform::BlockingCall::setHook(failTheTest);
}

bool GuiThreadGuard::onGuiThread() {
    return platform::BlockingCall::onGuiThread();
}

GuiThreadGuard::KnownWaits::KnownWaits(std::set<std::string> primitives, std::string_view)
    : primitives_(std::move(primitives)) {
    std::lock_guard lock(knownMutex);
    known.insert(primitives_.begin(), primitives_.end());
}

GuiThreadGuard::KnownWaits::~KnownWaits() {
    std::lock_guard lock(knownMutex);
    // Erasing through an iterator removes a single entry; erasing by value would also drop those
    // of other live instances.
    for (const auto& primitive : primitives_) known.erase(known.find(primitive));
}

GuiThreadQueue::GuiThreadQueue(bool guardFromStart) : guardFromStart_(guardFromStart), thread_([this] { run(); }) {}

void GuiThreadQueue::startGuarding() {
    // Goes through sync so that the scope is made on the queue's own thread, and guarding is on
    // when this returns. A repeated call changes nothing.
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

// The deadline is ignored: the task joins the back of the queue at once, so tests do not wait for
// real time.
void GuiThreadQueue::asyncAt(platform::Clock::Duration, Task task) {
    async(std::move(task));
}

void GuiThreadQueue::runAndWait(const Task& task) {
    // Already on the queue's thread, so the task runs in place; queueing it and waiting would
    // block the only thread able to run it.
    if (std::this_thread::get_id() == thread_.get_id()) {
        CurrentGuard current(this, currentChain());
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference works because this frame stays blocked until the task has run. The
    // chain is taken here, on the calling thread, and handed over.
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
        // Reached with an empty queue only when ending, so tasks queued before destruction still
        // run. The scope is reset here because it belongs to this thread.
        if (tasks_.empty()) {
            scope_.reset();
            return;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // Unlocked while the task runs, since the task may itself call async, which takes this
        // mutex.
        lock.unlock();
        {
            CurrentGuard current(this, nullptr);
            runGuarded(task);
        }
        lock.lock();
    }
}

std::optional<nlohmann::json> RecordingDefaultsStore::value(const std::string& key) const {
    platform::BlockingCall blocking{"defaults file read", key};
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

nlohmann::json RecordingDefaultsStore::dictionaryRepresentation() const {
    platform::BlockingCall blocking{"defaults file read"};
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
    // Each change is announced and logged separately, in key order: three changes give three
    // entries in writes_.
    for (const auto& [key, value] : changes) record(key, value);
    return true;
}

void RecordingDefaultsStore::record(const std::string& key, const std::optional<nlohmann::json>& value) {
    platform::BlockingCall blocking{"defaults file write", key};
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

}  // namespace quillmar::testing
