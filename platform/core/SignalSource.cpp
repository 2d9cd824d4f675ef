/*
 * Turns signals into tasks on a queue. The signal handler only writes the signal's number as one
 * byte to a pipe; a reader thread blocks on the other end and posts the handler for each byte, so
 * that the handler may do what a signal context forbids.
 */
#include "platform/core/SignalSource.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace quillmar::platform {
namespace {

// The write end for each signal; a signal handler can reach nothing but globals.
std::atomic<int> gSignalPipe[NSIG];

void onSignal(int signal) {
    // The interrupted code may be about to read errno, which the write can change.
    int saved = errno;
    int fd = gSignalPipe[signal].load();
    if (fd >= 0) {
        unsigned char byte = static_cast<unsigned char>(signal);
        // The write end is non-blocking: with the pipe full the byte is dropped rather than the
        // interrupted thread stalled.
        [[maybe_unused]] auto ignored = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

SignalSource::SignalSource(std::vector<int> signals, DispatchQueue& queue, Handler handler)
    : signals_(std::move(signals)), queue_(queue), handler_(std::move(handler)) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) throw std::runtime_error("SignalSource: cannot create pipe");
    ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    previous_.resize(signals_.size());
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        int signal = signals_[i];
        if (signal <= 0 || signal >= NSIG) throw std::invalid_argument("SignalSource: bad signal");
        // Stored before the handler is installed, so the first signal already finds the pipe.
        gSignalPipe[signal].store(pipe_[1]);
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, &previous_[i]);
    }
    reader_ = std::thread([this] { readLoop(); });
}

SignalSource::~SignalSource() {
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        ::sigaction(signals_[i], &previous_[i], nullptr);
        // Cleared only if the slot still holds our pipe; a source made later for the same signal
        // keeps its own.
        int expected = pipe_[1];
        gSignalPipe[signals_[i]].compare_exchange_strong(expected, -1);
    }
    ::close(pipe_[1]);  // ends the reader
    if (reader_.joinable()) reader_.join();
    ::close(pipe_[0]);
}

void SignalSource::readLoop() {
    for (;;) {
        unsigned char byte = 0;
        ssize_t got = ::read(pipe_[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        int signal = byte;
        // The task carries a copy of the handler, so it needs nothing from this object when it
        // runs.
        queue_.async([handler = handler_, signal] { handler(signal); });
    }
}

void SignalSource::ignoreSigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace quillmar::platform
