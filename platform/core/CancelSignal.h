#pragma once

namespace quillmar::platform {

// A signal one thread gives to end another's wait: once cancel() is called it stays given, and
// its descriptor stays readable, so a wait that polls it (a process run, a prompt) ends at once
// whenever the cancel comes, before the wait began or during it.
class CancelSignal {
public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void cancel() const;
    bool cancelled() const;
    // Readable once cancelled; -1 when the system gave no descriptor (then only cancelled() tells).
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace quillmar::platform
