/*
 * Turns each assertion into something held elsewhere: a file descriptor from logind's Inhibit call
 * for system and idle sleep, or a cookie from the display inhibitor for display sleep. create()
 * picks the route, inhibit() makes the bus call, and successes on both routes end in keep(), which
 * files them in held_ under a new ID. release() and the destructor undo an entry by the same two
 * checks. The mutex covers held_ and lastID_, and create() waits on the services without holding
 * it.
 */
#include "platform/power/LogindPowerAssertions.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusUnixFileDescriptor>

#include "platform/dbus/DBusService.h"
#include "platform/dbus/LogindNames.h"

namespace quillmar::platform {
namespace {

using logind::kManager;
using logind::kManagerPath;

// Taking the lid switch needs more rights than sleep alone; without them sleep is still held.
constexpr const char* kSystemSleepLocks[] = {"sleep:handle-lid-switch", "sleep"};

}  // namespace

// The display inhibitor is kept by reference and called again from the destructor, so it must
// outlive this object.
LogindPowerAssertions::LogindPowerAssertions(Options options, DisplaySleepInhibitor& display)
    : options_(std::move(options)),
      display_(display),
      logind_(std::make_unique<DBusService>(DBusService::Options{.bus = DBusService::Bus::system,
                                                                 .address = options_.busAddress,
                                                                 .service = logind::kService,
                                                                 .timeout = options_.timeout})) {}

LogindPowerAssertions::~LogindPowerAssertions() {
    std::lock_guard lock(mutex_);
    for (const auto& [id, held] : held_) {
        if (held.fd >= 0) ::close(held.fd);
        if (held.cookie) display_.uninhibit(*held.cookie);
    }
}

PowerAssertionResult LogindPowerAssertions::create(PowerAssertionType type, const std::string& name) {
    switch (type) {
        case PowerAssertionType::preventSystemSleep: {
            PowerAssertionResult result;
            // Only a refusal moves on to the next, narrower lock; success or an unavailable
            // service ends the loop. If "sleep:handle-lid-switch" is refused and "sleep" is
            // granted, the result is created, with one lock held.
            for (const char* what : kSystemSleepLocks) {
                result = inhibit(what, name);
                if (result.status != PowerAssertionResult::Status::refused) break;
            }
            return result;
        }
        case PowerAssertionType::preventUserIdleSystemSleep:
            return inhibit("idle", name);
        case PowerAssertionType::noDisplaySleep: {
            const auto inhibited = display_.inhibit(name);
            if (!inhibited.cookie) {
                return {.status = inhibited.unavailable ? PowerAssertionResult::Status::unavailable
                                                        : PowerAssertionResult::Status::refused,
                        .error = inhibited.error};
            }
            // Only the cookie is set, so fd stays -1 and release() skips the close. Cookies are
            // tested for presence, not value, so a cookie of 0 would still be given back.
            return keep({.cookie = inhibited.cookie});
        }
    }
    return {.status = PowerAssertionResult::Status::unavailable, .error = "unknown assertion type"};
}

PowerAssertionResult LogindPowerAssertions::inhibit(const std::string& what, const std::string& why) {
    const QDBusMessage reply = logind_->call(kManagerPath, kManager, QStringLiteral("Inhibit"),
                                             {QString::fromStdString(what), QString::fromStdString(options_.who),
                                              QString::fromStdString(why), QStringLiteral("block")});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const bool unavailable = DBusService::isUnavailable(reply);
        // When the service is unavailable, its own reason is preferred and the reply's text is the
        // fallback. The status matters to create(), which retries only after a refusal.
        return {
            .status = unavailable ? PowerAssertionResult::Status::unavailable : PowerAssertionResult::Status::refused,
            .error = unavailable ? logind_->unavailableReason().value_or(DBusService::errorText(reply))
                                 : DBusService::errorText(reply)};
    }
    const auto arguments = reply.arguments();
    const QDBusUnixFileDescriptor descriptor =
        arguments.isEmpty() ? QDBusUnixFileDescriptor() : arguments.first().value<QDBusUnixFileDescriptor>();
    // The reply's descriptor closes with it; the lock lasts as long as our own copy.
    const int fd = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    // One check covers three cases: a reply with no arguments, an invalid descriptor, and a failed
    // duplication. The duplicate is close-on-exec, so a program started by this process does not
    // inherit the lock and keep it alive.
    if (fd < 0) {
        return {.status = PowerAssertionResult::Status::refused,
                .error = "logind answered without a lock (file descriptors cannot pass on this connection)"};
    }
    return keep({.fd = fd});
}

// Takes over the descriptor or cookie. The counter is raised before use, so the first ID is 1 and
// 0 keeps its meaning of none.
PowerAssertionResult LogindPowerAssertions::keep(Held held) {
    std::lock_guard lock(mutex_);
    const PowerAssertionID id = ++lastID_;
    held_[id] = held;
    return {.status = PowerAssertionResult::Status::created, .id = id};
}

void LogindPowerAssertions::release(PowerAssertionID id) {
    Held held;
    {
        // The entry leaves the map under the mutex, and the close and uninhibit happen after it is
        // dropped, so a slow display service does not hold up other callers. Of two threads
        // releasing the same ID, just one finds it, so the descriptor is closed once.
        std::lock_guard lock(mutex_);
        const auto found = held_.find(id);
        if (found == held_.end()) return;
        held = found->second;
        held_.erase(found);
    }
    if (held.fd >= 0) ::close(held.fd);
    if (held.cookie) display_.uninhibit(*held.cookie);
}

std::optional<std::string> LogindPowerAssertions::unavailableReason(PowerAssertionType type) {
    if (type == PowerAssertionType::noDisplaySleep) return display_.unavailableReason();
    return logind_->unavailableReason();
}

}  // namespace quillmar::platform
