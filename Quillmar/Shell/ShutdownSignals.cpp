/*
 * Passes the three signals to a platform signal source bound to the main queue, kept behind a
 * pointer so that the header needs no signal headers.
 */
#include "Quillmar/Shell/ShutdownSignals.h"

#include <csignal>

#include "platform/core/SignalSource.h"

namespace quillmar::shell {

struct ShutdownSignals::Source {
    Source(platform::DispatchQueue& mainQueue, std::function<void(int)> handler)
        : source({SIGTERM, SIGINT, SIGHUP}, mainQueue, std::move(handler)) {}
    platform::SignalSource source;
};

ShutdownSignals::ShutdownSignals(platform::DispatchQueue& mainQueue, std::function<void(int)> handler)
    : source_(std::make_unique<Source>(mainQueue, std::move(handler))) {}

// Source is complete here, as unique_ptr's deleter requires.
ShutdownSignals::~ShutdownSignals() = default;

}  // namespace quillmar::shell
