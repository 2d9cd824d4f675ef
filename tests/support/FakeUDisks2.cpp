/*
 * Plays the disk service by sorting each D-Bus call on its member name first and its object path
 * second. The end of the path is a key into the public `blocks` or `drives` map, so a test sets up
 * an answer by filling in an entry and afterwards reads the unmount count or the power-off flag
 * from it. A handled call sends its own reply or error and returns true; false leaves the call to
 * Qt as not handled. Unmounting is the one step that reaches outside the maps, to the kernel.
 */
#include "tests/support/FakeUDisks2.h"

#include <sys/mount.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>
#include <cerrno>
#include <cstring>

namespace quillmar::testing {
namespace {

const QString kBlocks = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
const QString kDrives = QStringLiteral("/org/freedesktop/UDisks2/drives/");

}  // namespace

FakeUDisks2::FakeUDisks2(QDBusConnection connection) : connection_(connection) {}

QString FakeUDisks2::introspect(const QString&) const {
    return {};
}

bool FakeUDisks2::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString member = message.member();
    const QString path = message.path();
    const auto arguments = message.arguments();
    const auto reply = [&](const QList<QVariant>& values) {
        connection.send(message.createReply(values));
        return true;
    };
    const auto fail = [&](const QString& name, const std::string& text) {
        connection.send(message.createErrorReply(name, QString::fromStdString(text)));
        return true;
    };
    // A property's Get reply has the D-Bus type variant, so the value is wrapped in QDBusVariant;
    // a bare bool or double would go out with another signature.
    const auto variant = [](const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); };

    // Matched before the path is looked at, so it is answered on whichever object it is sent to.
    // No match gives an empty list, not an error, and blocks sharing a device node are all listed.
    if (member == QStringLiteral("ResolveDevice")) {
        const QString device = qdbus_cast<QVariantMap>(arguments.value(0)).value(QStringLiteral("path")).toString();
        QList<QDBusObjectPath> found;
        for (const auto& [name, block] : blocks) {
            if (QString::fromStdString(block.device) == device)
                found.append(QDBusObjectPath(kBlocks + QString::fromStdString(name)));
        }
        return reply({QVariant::fromValue(found)});
    }
    if (path.startsWith(kBlocks)) {
        // The rest of the path is the key: ".../block_devices/loop3" looks up "loop3".
        const auto it = blocks.find(path.mid(kBlocks.size()).toStdString());
        if (it == blocks.end()) return false;
        Block& block = it->second;
        if (member == QStringLiteral("Unmount")) {
            // Counts attempts, so a refused or failed unmount is included.
            ++block.unmounts;
            if (block.busy) return fail(QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"), *block.busy);
            // Flags of 0 ask for a plain unmount, neither forced nor lazy, so a mount that is
            // really in use fails here with the kernel's reason.
            if (::umount2(block.mountPoint.c_str(), 0) != 0)
                return fail(QStringLiteral("org.freedesktop.UDisks2.Error.Failed"),
                            "Error unmounting " + block.device + ": " + std::strerror(errno));
            return reply({});
        }
        if (member == QStringLiteral("Get") && arguments.value(1).toString() == QStringLiteral("Drive")) {
            // D-Bus has no empty object path, so "/" stands for a block without a drive.
            const QString drive = block.drive ? kDrives + QString::fromStdString(*block.drive) : QStringLiteral("/");
            return reply({variant(QVariant::fromValue(QDBusObjectPath(drive)))});
        }
        return false;
    }
    if (path.startsWith(kDrives)) {
        const auto it = drives.find(path.mid(kDrives.size()).toStdString());
        if (it == drives.end()) return false;
        Drive& drive = it->second;
        if (member == QStringLiteral("PowerOff")) {
            // Only recorded: the drive stays in the map and keeps answering.
            drive.poweredOff = true;
            return reply({});
        }
        if (member != QStringLiteral("Get")) return false;
        const QString interface = arguments.value(0).toString();
        const QString name = arguments.value(1).toString();
        // Answered before the interface is checked, so a drive without SMART data has it too.
        if (name == QStringLiteral("CanPowerOff")) return reply({variant(drive.canPowerOff)});
        if (interface != QStringLiteral("org.freedesktop.UDisks2.Drive.Ata")) return false;
        // Must come before the properties below, which read `smart` without testing it again.
        if (!drive.smart) return fail(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), "No such interface");
        if (name == QStringLiteral("SmartUpdated")) return reply({variant(QVariant::fromValue(drive.smart->updated))});
        if (name == QStringLiteral("SmartFailing")) return reply({variant(drive.smart->failing)});
        if (name == QStringLiteral("SmartPowerOnSeconds"))
            return reply({variant(QVariant::fromValue(drive.smart->powerOnSeconds))});
        if (name == QStringLiteral("SmartTemperature")) return reply({variant(drive.smart->temperatureKelvin)});
        return false;
    }
    return false;
}

}  // namespace quillmar::testing
