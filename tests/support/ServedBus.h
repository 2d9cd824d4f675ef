#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <memory>
#include <string>

#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// A private bus in a folder of its own, and the test's own connection to it on which the test
// serves its fakes of the session's services (FakeLogind, FakeUPower, FakeUDisks2 …) under their
// well-known names. Closed and stopped when the object goes, after the fakes it serves. A suite
// shares one where its tests allow: starting a bus costs more than the tests.
class ServedBus {
public:
    // `label` names the connection in failure reports; each bus gets a connection of its own.
    explicit ServedBus(const QString& label = QStringLiteral("fake-services"));
    ~ServedBus();
    ServedBus(const ServedBus&) = delete;
    ServedBus& operator=(const ServedBus&) = delete;

    // Empty when the bus did not start; its log says why.
    const std::string& address() const { return bus_.address(); }
    std::string log() const { return bus_.log(); }
    // The test's connection: the fakes send their signals on it.
    QDBusConnection& connection() { return *connection_; }
    // Serves `object` at `path` (with everything below it when `subPath`) as `service`; false
    // when the bus refused either.
    bool serve(const QString& service, const QString& path, QDBusVirtualObject* object, bool subPath = true);

private:
    TempDir folder_;
    PrivateBus bus_;
    QString name_;
    std::unique_ptr<QDBusConnection> connection_;
};

}  // namespace quillmar::testing
