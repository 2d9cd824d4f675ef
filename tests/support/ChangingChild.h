#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace quillmar::testing {

// A forked child that changes something and holds the change, then dies by SIGKILL as a crash
// would: no destructor and no restore of its own runs, so what the next start puts back is all
// there is. Fork it before the test starts threads of its own.
class ChangingChild {
public:
    // `change` runs in the child and calls `holding(ok)` while what it changed is still alive;
    // the child reports `ok` and waits there to be killed.
    explicit ChangingChild(const std::function<void(const std::function<void(bool)>& holding)>& change) {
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
        if (pid_ > 0 && ::read(ready[0], &answer, 1) == 1) answer_ = answer == 'y';
        ::close(ready[0]);
    }
    ~ChangingChild() { kill(); }
    ChangingChild(const ChangingChild&) = delete;
    ChangingChild& operator=(const ChangingChild&) = delete;

    // What the child said of its change; nullopt when it could not start or ended first.
    std::optional<bool> answer() const { return answer_; }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::optional<bool> answer_;
};

}  // namespace quillmar::testing
