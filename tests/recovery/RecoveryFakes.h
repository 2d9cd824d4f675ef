#pragma once

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recovery/RecoveryDaemonProbe.h"
#include "recovery/RecoveryInstallerSource.h"
#include "tests/support/RecordingAdministratorPrompt.h"

namespace quillmar::testing {

// Makes `program` and each folder above it, up to `root`, writable by their owner only: the
// trust checks run nothing that anyone else could change.
inline void keepToOwner(const std::filesystem::path& program, const std::filesystem::path& root) {
    ::chmod(program.c_str(), 0755);
    for (auto folder = program.parent_path(); folder != root; folder = folder.parent_path())
        ::chmod(folder.c_str(), 0755);
}

// Answers the probes from a script of answers; the last answer repeats.
class ScriptedProbe final : public recovery::DaemonProbe {
public:
    explicit ScriptedProbe(std::deque<Answer> answers) : answers_(std::move(answers)) {}
    // true: alive, false: silent.
    explicit ScriptedProbe(const std::deque<bool>& alive) : ScriptedProbe(answers(alive)) {}
    static std::deque<Answer> answers(const std::deque<bool>& alive) {
        std::deque<Answer> answers;
        for (const bool answer : alive) answers.push_back(answer ? Answer::alive : Answer::silent);
        return answers;
    }
    Answer ask(std::string_view command) override {
        std::lock_guard lock(mutex_);
        commands_.emplace_back(command);
        if (answers_.size() > 1) {
            const Answer answer = answers_.front();
            answers_.pop_front();
            return answer;
        }
        return answers_.empty() ? Answer::silent : answers_.front();
    }
    std::vector<std::string> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<std::string> commands_;
};

// Keeps the preparation's completion until the test answers it.
class HeldInstallerSource final : public recovery::RecoveryInstallerSource {
public:
    void prepareLatestInstaller(std::function<void(Prepared)> completion) override {
        ++requests;
        completion_ = std::move(completion);
    }
    void cancel() override {
        ++cancels;
        if (completion_) answer(Failure{"취소되었습니다."});
    }
    void answer(Prepared prepared) {
        auto completion = std::exchange(completion_, nullptr);
        completion(std::move(prepared));
    }
    bool pending() const { return static_cast<bool>(completion_); }

    int requests = 0;
    int cancels = 0;

private:
    std::function<void(Prepared)> completion_;
};

}  // namespace quillmar::testing
