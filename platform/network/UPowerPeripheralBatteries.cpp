#include "platform/network/UPowerPeripheralBatteries.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QVariantMap>
#include <cmath>
#include <filesystem>

namespace quillmar::platform::network {
namespace {

const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower");
const QString kDevice = QStringLiteral("org.freedesktop.UPower.Device");
constexpr unsigned kLinePower = 1;

QList<QDBusObjectPath> devicePaths(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const QVariant first = reply.arguments().constFirst();
    if (first.canConvert<QDBusArgument>()) return qdbus_cast<QList<QDBusObjectPath>>(first.value<QDBusArgument>());
    return first.value<QList<QDBusObjectPath>>();
}

QVariantMap properties(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const QVariant first = reply.arguments().constFirst();
    if (first.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(first.value<QDBusArgument>());
    return first.toMap();
}

}  // namespace

UPowerPeripheralBatteries::UPowerPeripheralBatteries(Options options, const PowerSupplyPeripheralBatteries& kernel)
    : service_({.bus = DBusService::Bus::system, .address = std::move(options.busAddress), .service = kService}),
      kernel_(kernel),
      console_(options.console) {}

std::optional<std::string> UPowerPeripheralBatteries::unavailableReason() const {
    return service_.unavailableReason();
}

std::vector<PeripheralBatteryEntry> UPowerPeripheralBatteries::batteryEntries() const {
    std::vector<PeripheralBatteryEntry> entries;
    const QDBusMessage listed = service_.call(kPath, kService, QStringLiteral("EnumerateDevices"));
    // Asked every time all the same: a UPower started later is found, one that is missing
    // answers at once with nothing and the kernel's list stands alone.
    if (DBusService::isUnavailable(listed)) {
        if (console_ && !toldUnavailable_.exchange(true))
            console_->log("PeripheralBatteries", "UPower cannot be asked now (" + DBusService::errorText(listed) +
                                                     "); the kernel's list is read");
        return entries;
    }
    toldUnavailable_ = false;
    for (const auto& path : devicePaths(listed)) {
        const QVariantMap device = properties(service_.call(
            path.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"), {kDevice}));
        if (device.isEmpty()) continue;
        if (device.value(QStringLiteral("PowerSupply")).toBool()) continue;  // the machine's own
        if (device.value(QStringLiteral("Type")).toUInt() == kLinePower) continue;
        if (device.contains(QStringLiteral("IsPresent")) && !device.value(QStringLiteral("IsPresent")).toBool())
            continue;
        PeripheralBatteryEntry entry;
        entry.registryEntryID = stableEntryNumber(path.path().toStdString());
        const std::string nativePath = device.value(QStringLiteral("NativePath")).toString().toStdString();
        if (auto kernel = kernel_.entry(std::filesystem::path(nativePath).filename().string())) {
            entry.registryEntryID = kernel->registryEntryID;
            for (const char* key : {"VendorID", "ProductID"})
                if (kernel->properties.contains(key)) entry.properties[key] = kernel->properties[key];
        }
        bool numeric = false;
        const double percent = device.value(QStringLiteral("Percentage")).toDouble(&numeric);
        if (numeric && std::isfinite(percent)) entry.properties["BatteryPercent"] = percent;
        if (const QString model = device.value(QStringLiteral("Model")).toString(); !model.isEmpty())
            entry.properties["Product"] = model.toStdString();
        if (const QString serial = device.value(QStringLiteral("Serial")).toString(); !serial.isEmpty())
            entry.properties["SerialNumber"] = serial.toStdString();
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace quillmar::platform::network
