/*
 * Subscribes to logind's PrepareForSleep signal and turns its flag into one of two callbacks. The
 * Receiver's constructor starts a thread that opens the connection and subscribes, and the signal
 * then arrives at the slot. The destructor waits for that thread before undoing its work.
 */
#include "platform/power/LogindSleepNotices.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <atomic>
#include <thread>
#include <utility>

#include "platform/dbus/LogindNames.h"

namespace quillmar::platform {

class LogindSleepNotices::Receiver final : public QObject {
    Q_OBJECT

public:
    Receiver(Options options, Handlers handlers) : handlers_(std::move(handlers)) {
        // Qt keeps bus connections in a process-wide table by name, so each private connection
        // takes a number of its own, such as quillmar-sleep-notices-1. An empty name stands for
        // the shared system bus.
        if (options.busAddress) {
            static std::atomic<int> counter{0};
            connectionName_ = QStringLiteral("quillmar-sleep-notices-%1").arg(++counter);
        }
        // Reaching the bus may wait on it: that happens on a thread of its own, never on the
        // thread that makes this (the app's interface). The notices still come to this object's
        // thread.
        subscribing_ = std::thread([this, address = std::move(options.busAddress)] {
            if (address) QDBusConnection::connectToBus(QString::fromStdString(*address), connectionName_);
            listening_ = connection().connect(logind::kService, logind::kManagerPath, logind::kManager,
                                              QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
        });
    }
    ~Receiver() override {
        // The join comes first because the thread uses this object and may still be opening the
        // connection that the next lines look up.
        subscribing_.join();
        connection().disconnect(logind::kService, logind::kManagerPath, logind::kManager,
                                QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
        // Only a private connection is closed; the system bus connection is shared with the rest
        // of the process.
        if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
    }

    bool listening() const { return listening_; }

private slots:
    void prepareForSleep(bool start) {
        const auto& handler = start ? handlers_.willSleep : handlers_.didWake;
        // Either handler may be left empty, and its notice is then dropped.
        if (handler) handler();
    }

private:
    QDBusConnection connection() const {
        return connectionName_.isEmpty() ? QDBusConnection::systemBus() : QDBusConnection(connectionName_);
    }

    Handlers handlers_;
    QString connectionName_;
    // Atomic because the subscribing thread writes it while listening() may be reading it
    // elsewhere.
    std::atomic<bool> listening_{false};
    std::thread subscribing_;
};

LogindSleepNotices::LogindSleepNotices(Options options, Handlers handlers)
    : receiver_(std::make_unique<Receiver>(std::move(options), std::move(handlers))) {}

LogindSleepNotices::~LogindSleepNotices() = default;

bool LogindSleepNotices::listening() const {
    return receiver_->listening();
}

}  // namespace quillmar::platform

#include "LogindSleepNotices.moc"
