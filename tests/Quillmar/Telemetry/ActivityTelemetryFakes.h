/*
 * Stands in for the two outside parties of the telemetry runtime, so that a test decides when an
 * upload is answered and when the desktop reports a change. The uploader stores each batch with
 * its completion and a cancellation handle, which the test can inspect or answer later, even after
 * the runtime has moved on. The event source keeps a weak reference to the handlers, whose life is
 * tied to the observation the runtime holds.
 */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "Quillmar/Telemetry/ActivityBatchSubmitter.h"
#include "Quillmar/Telemetry/ActivitySystemEvents.h"

namespace quillmar::testing {

// Takes batches and keeps them until the test answers them.
class FakeActivityUploader final : public settings::ActivityBatchSubmitter {
public:
    struct Batch {
        std::vector<nlohmann::json> events;
        Completion completion;
        std::shared_ptr<settings::QuillmarActivityRequestCancellation> handle;
        std::vector<std::string> eventIDs() const {
            std::vector<std::string> ids;
            for (const auto& event : events) ids.push_back(event["event_id"].get<std::string>());
            return ids;
        }
    };

    // The stored handle is the same object the caller gets, so a test can see from its copy of the
    // batch whether the runtime cancelled the upload.
    std::shared_ptr<settings::QuillmarActivityRequestCancellation> submitActivityBatch(
        std::vector<nlohmann::json> events, Completion completion) override {
        auto handle = std::make_shared<settings::QuillmarActivityRequestCancellation>();
        std::lock_guard guard(lock_);
        batches_.push_back({std::move(events), std::move(completion), handle});
        return handle;
    }

    std::size_t count() const {
        std::lock_guard guard(lock_);
        return batches_.size();
    }
    Batch batch(std::size_t index) const {
        std::lock_guard guard(lock_);
        return batches_.at(index);
    }
    // Needs at least one batch. It returns a copy so that answer() runs the completion after the
    // lock is released: a completion that submits the next batch would otherwise block on this
    // same mutex.
    Batch last() const {
        std::lock_guard guard(lock_);
        return batches_.back();
    }
    // Answers the latest batch: absent is success.
    void answer(std::optional<settings::ActivityUploadError> error) { last().completion(std::move(error)); }

private:
    mutable std::mutex lock_;
    std::vector<Batch> batches_;
};

// Lets a test post the desktop's notifications.
class FakeActivitySystemEvents final : public settings::ActivitySystemEvents {
public:
    // The returned observation owns the handlers and this object merely watches them. A later call
    // replaces the watched set.
    std::unique_ptr<Observation> observe(Handlers handlers) override {
        auto shared = std::make_shared<Handlers>(std::move(handlers));
        current_ = shared;
        return std::make_unique<Held>(shared);
    }

    // Turns false when the runtime lets go of its observation, with no call needed here.
    bool observed() const { return !current_.expired(); }
    void foregroundMayHaveChanged() { post(&Handlers::foregroundMayHaveChanged); }
    void willSleep() { post(&Handlers::willSleep); }
    void didWake() { post(&Handlers::didWake); }

private:
    struct Held final : Observation {
        explicit Held(std::shared_ptr<Handlers> handlers) : handlers(std::move(handlers)) {}
        std::shared_ptr<Handlers> handlers;
    };
    // The locked pointer keeps the handlers alive during the call, even if the handler ends the
    // observation. With no observer, or an empty handler, nothing happens.
    void post(std::function<void()> Handlers::*member) {
        if (auto handlers = current_.lock(); handlers && *handlers.*member) (*handlers.*member)();
    }
    std::weak_ptr<Handlers> current_;
};

}  // namespace quillmar::testing
