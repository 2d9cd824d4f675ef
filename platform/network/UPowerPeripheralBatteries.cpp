/*
 * Lists peripheral batteries by asking UPower over D-Bus, and separately turns UPower's signals
 * into change announcements. A listing enumerates the devices, fetches each one's properties,
 * filters them, and borrows identity from the kernel's list where the two describe the same
 * device. Announcements carry no data: the receiver only tells the fan-out that something changed.
 * The two classes share no state, so a listing works whether or not the signals are subscribed.
 */
#include "platform/network/UPowerPeripheralBatteries.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cmath>
#include <filesystem>
#include <thread>

namespace quillmar::platform::network {
namespace {

const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower");
const QString kDevice = QStringLiteral("org.freedesktop.UPower.Device");
constexpr unsigned kLinePower = 1;

// An error reply or one without arguments gives an empty list, so the caller sees no devices
// rather than a failure. Qt may hand over a container still marshalled as a QDBusArgument, which
// has to be cast with qdbus_cast; otherwise the value is taken from the variant directly.
QList<QDBusObjectPath> devicePaths(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const QVariant first = reply.arguments().constFirst();
    if (first.canConvert<QDBusArgument>()) return qdbus_cast<QList<QDBusObjectPath>>(first.value<QDBusArgument>());
    return first.value<QList<QDBusObjectPath>>();
}

// Handles the same two forms of reply as devicePaths; a failed call becomes an empty map, which
// the listing uses as its sign to skip a device.
QVariantMap properties(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const QVariant first = reply.arguments().constFirst();
    if (first.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(first.value<QDBusArgument>());
    return first.toMap();
}

}  // namespace

// The kernel's source is kept by reference and read during each listing, so it must outlive this
// object.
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
        // The exchange returns the previous value, so of several failed listings in a row only the
        // first one logs, even if they run on different threads. Without a console the flag is
        // left alone.
        if (console_ && !toldUnavailable_.exchange(true))
            console_->log("PeripheralBatteries", "UPower cannot be asked now (" + DBusService::errorText(listed) +
                                                     "); the kernel's list is read");
        return entries;
    }
    // An answer rearms the message, so the next outage is logged again.
    toldUnavailable_ = false;
    for (const auto& path : devicePaths(listed)) {
        const QVariantMap device = properties(service_.call(
            path.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"), {kDevice}));
        // A device can vanish between the enumeration and this call; its error reply arrives here
        // as an empty map.
        if (device.isEmpty()) continue;
        if (device.value(QStringLiteral("PowerSupply")).toBool()) continue;  // the machine's own
        if (device.value(QStringLiteral("Type")).toUInt() == kLinePower) continue;
        // Only an explicit false drops the device; one that doesn't report its presence is kept.
        if (device.contains(QStringLiteral("IsPresent")) && !device.value(QStringLiteral("IsPresent")).toBool())
            continue;
        PeripheralBatteryEntry entry;
        // The number derived from the object path serves devices the kernel doesn't list; a match
        // below replaces it.
        entry.registryEntryID = stableEntryNumber(path.path().toStdString());
        // The last path component is the name the kernel's list is searched by:
        // "/sys/class/power_supply/hidpp_battery_0" gives "hidpp_battery_0", and a bare name
        // without slashes stays as it is.
        const std::string nativePath = device.value(QStringLiteral("NativePath")).toString().toStdString();
        if (auto kernel = kernel_.entry(std::filesystem::path(nativePath).filename().string())) {
            entry.registryEntryID = kernel->registryEntryID;
            for (const char* key : {"VendorID", "ProductID"})
                if (kernel->properties.contains(key)) entry.properties[key] = kernel->properties[key];
        }
        // A missing or non-numeric level leaves BatteryPercent out instead of reporting 0, and the
        // device is still listed.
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

// Lives on the thread that made it, where Qt runs its slots, while a second thread does the
// subscribing. That thread uses this object's members, so it has to end before they do.
class UPowerBatteryChanges::Receiver final : public QObject {
    Q_OBJECT

public:
    Receiver(Options options, PeripheralBatteryChangeFanOut& fanOut) : fanOut_(fanOut) {
        if (options.busAddress) {
            static std::atomic<int> counter{0};
            // Qt finds connections by name, so each receiver on a private bus takes a fresh one,
            // the first ending in 1 and the next in 2. Closing one then leaves the others open.
            connectionName_ = QStringLiteral("quillmar-upower-changes-%1").arg(++counter);
        }
        // Reaching the bus may wait on it: that happens here, never on the thread that makes
        // this (the app's interface). The signals still come to this object's thread.
        subscribing_ = std::thread([this, address = std::move(options.busAddress)] {
            if (address) QDBusConnection::connectToBus(QString::fromStdString(*address), connectionName_);
            // The empty path in the first subscription matches every device object, and the
            // argument list narrows it to signals whose first argument is the device interface.
            // Device additions and removals come from UPower's main object instead.
            auto bus = connection();
            const bool properties =
                bus.connect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), QStringList{kDevice},
                            QString(), this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
            const bool added = bus.connect(kService, kPath, kService, QStringLiteral("DeviceAdded"), this,
                                           SLOT(deviceListChanged(QDBusObjectPath)));
            const bool removed = bus.connect(kService, kPath, kService, QStringLiteral("DeviceRemoved"), this,
                                             SLOT(deviceListChanged(QDBusObjectPath)));
            // One failed subscription is enough to leave this false.
            listening_ = properties && added && removed;
        });
    }
    ~Receiver() override {
        // The join comes first because the thread may still be connecting or subscribing with this
        // object; destruction therefore waits for as long as the bus keeps that thread.
        subscribing_.join();
        auto bus = connection();
        bus.disconnect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), QStringList{kDevice},
                       QString(), this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        for (const char* name : {"DeviceAdded", "DeviceRemoved"})
            bus.disconnect(kService, kPath, kService, QString::fromLatin1(name), this,
                           SLOT(deviceListChanged(QDBusObjectPath)));
        // Only a private connection is closed; the system bus connection is shared by the whole
        // process.
        if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
    }

    bool listening() const { return listening_; }

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated) {
        if (interface != kDevice) return;
        // A machine's own battery tells its time estimates every few seconds; only what the
        // list shows of a device counts.
        static const QStringList kShown{QStringLiteral("Percentage"), QStringLiteral("IsPresent"),
                                        QStringLiteral("Model"), QStringLiteral("Serial")};
        // Invalidated names count too, since a service may report that a value changed without
        // sending it. The return keeps it to one announcement per signal: a new Percentage and
        // Model together announce once, a new TimeToEmpty alone not at all.
        for (const auto& name : kShown) {
            if (changed.contains(name) || invalidated.contains(name)) {
                fanOut_.announce();
                return;
            }
        }
    }
    void deviceListChanged(const QDBusObjectPath&) { fanOut_.announce(); }

private:
    static inline const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

    QDBusConnection connection() const {
        return connectionName_.isEmpty() ? QDBusConnection::systemBus() : QDBusConnection(connectionName_);
    }

    PeripheralBatteryChangeFanOut& fanOut_;
    QString connectionName_;
    // Written by the subscribing thread and read from others, hence atomic.
    std::atomic<bool> listening_{false};
    std::thread subscribing_;
};

// The receiver keeps a reference to the fan-out, which is declared before it and so is built first
// and destroyed last.
UPowerBatteryChanges::UPowerBatteryChanges(Options options)
    : receiver_(std::make_unique<Receiver>(std::move(options), fanOut_)) {}

UPowerBatteryChanges::~UPowerBatteryChanges() = default;

std::unique_ptr<PeripheralBatteryChanges::Observation> UPowerBatteryChanges::observe(std::function<void()> changed) {
    return fanOut_.observe(std::move(changed));
}

bool UPowerBatteryChanges::listening() const {
    return receiver_->listening();
}

}  // namespace quillmar::platform::network

#include "UPowerPeripheralBatteries.moc"
