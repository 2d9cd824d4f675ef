#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillmar::testing {

// A forked child that changes something and holds the change, then dies by SIGKILL as a crash
// would: no destructor and no restore of its own runs, so what the next start puts back is all
// there is. Fork it before the test starts threads of its own: a lock another thread held at the
// fork (the allocator's, Xlib's, GLib's) stays held in the child for ever, so it refuses to fork
// beside one rather than leave the test waiting on a child that never answers.
class ChangingChild {
public:
    // `change` runs in the child and calls `holding(ok)` while what it changed is still alive;
    // the child reports `ok` and waits there to be killed.
    explicit ChangingChild(const std::function<void(const std::function<void(bool)>& holding)>& change) {
        if (const auto threads = threadCount(); threads != 1) {
            failure_ = "not forked: the test process runs " + std::to_string(threads) + " threads";
            return;
        }
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const auto holding = [&](bool ok) {
                const char answer = ok ? 'y' : 'n';
                if (::write(ready[1], &answer, 1) != 1) ::_exit(2);
                for (;;) ::pause();
            };
            try {
                change(holding);
            } catch (...) {
            }
            holding(false);
        }
        ::close(ready[1]);
        char answer = 0;
        // Generous for a child that only opens a connection or two; its absence is a failure of
        // the test, not a hang of the whole suite.
        pollfd wait{ready[0], POLLIN, 0};
        if (pid_ > 0 && ::poll(&wait, 1, 120'000) == 1 && ::read(ready[0], &answer, 1) == 1)
            answer_ = answer == 'y';
        else
            failure_ = pid_ > 0 ? "the child never said whether its change held" : "fork failed";
        ::close(ready[0]);
    }
    ~ChangingChild() { kill(); }
    ChangingChild(const ChangingChild&) = delete;
    ChangingChild& operator=(const ChangingChild&) = delete;

    // What the child said of its change; nullopt when it could not start or ended first.
    std::optional<bool> answer() const { return answer_; }
    // Why there is no answer, for the test's message.
    const std::string& failure() const { return failure_; }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    static std::size_t threadCount() {
        std::error_code error;
        std::size_t count = 0;
        for (auto entry = std::filesystem::directory_iterator("/proc/self/task", error);
             !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
            ++count;
        return count;
    }

    pid_t pid_ = -1;
    std::optional<bool> answer_;
    std::string failure_;
};

// A forked child that runs `work`, which calls `started()` once it is under way and goes on; it is
// killed by SIGKILL then, in the middle of its work, as a crash would. Whether it died so (not when
// it could not start, never said it had, or ended on its own).
inline bool killMidWork(const std::function<void(const std::function<void()>& started)>& work) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        bool told = false;
        const auto started = [&] {
            if (told) return;
            told = true;
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
        };
        work(started);
        ::_exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    pollfd wait{ready[0], POLLIN, 0};
    const bool saidSo = child > 0 && ::poll(&wait, 1, 120'000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (child <= 0) return false;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return saidSo && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace quillmar::testing
