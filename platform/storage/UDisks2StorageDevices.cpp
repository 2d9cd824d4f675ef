/*
 * Reaches udisks2 over D-Bus to eject a volume or read the health of its drive. Both tasks start
 * the same way: the volume's device node is resolved to the service's block object, and that
 * object names the drive it sits on. Ejecting needs only the block, and the drive matters just for
 * the power-off that follows; the health record needs both. A failed eject comes back as text, a
 * missing health record as an empty result.
 */
#include "platform/storage/UDisks2StorageDevices.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QVariantMap>

#include "platform/dbus/DBusService.h"

namespace quillmar::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString kManager = QStringLiteral("org.freedesktop.UDisks2.Manager");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString kAta = QStringLiteral("org.freedesktop.UDisks2.Drive.Ata");

// The service's own message is preferred; the general error text fills in when the reply carries
// none, as the result is what the caller of an eject gets to see.
std::string reason(const QDBusMessage& reply) {
    const QString message = reply.errorMessage();
    return message.isEmpty() ? DBusService::errorText(reply) : message.toStdString();
}

// The drive a block device belongs to; nothing for one without (a loop device, a partition of
// nothing udisks knows).
std::optional<QString> driveOf(const DBusService& service, const std::string& block) {
    const auto drive = service.property(QString::fromStdString(block), kBlock, QStringLiteral("Drive"));
    if (!drive) return std::nullopt;
    // A value that is not an object path converts to an empty path, and "/" is the D-Bus way to
    // say "no object", so both count as having no drive.
    const QString path = drive->value<QDBusObjectPath>().path();
    if (path.isEmpty() || path == QStringLiteral("/")) return std::nullopt;
    return path;
}

}  // namespace

UDisks2StorageDevices::UDisks2StorageDevices(Options options)
    : service_(std::make_unique<DBusService>(DBusService::Options{.bus = DBusService::Bus::system,
                                                                  .address = options.busAddress,
                                                                  .service = kService,
                                                                  .timeout = options.timeout})),
      ejectService_(std::make_unique<DBusService>(DBusService::Options{.bus = DBusService::Bus::system,
                                                                       .address = options.busAddress,
                                                                       .service = kService,
                                                                       .timeout = options.ejectTimeout})) {}

// Defined here, where DBusService is a complete type; the header only declares it, and the
// unique_ptr members cannot destroy an incomplete one.
UDisks2StorageDevices::~UDisks2StorageDevices() = default;

std::optional<std::string> UDisks2StorageDevices::unavailableReason() const {
    return service_->unavailableReason();
}

UDisks2StorageDevices::Block UDisks2StorageDevices::blockOf(const StorageVolume& volume) const {
    // Mounts with a source such as "tmpfs" or "server:/export" have no device node and are turned
    // away without a call to the bus.
    if (volume.source.empty() || volume.source.front() != '/') return {.path = {}, .error = "not a block device"};
    QVariantMap devspec;
    devspec.insert(QStringLiteral("path"), QString::fromStdString(volume.source));
    const QDBusMessage reply =
        service_->call(kManagerPath, kManager, QStringLiteral("ResolveDevice"), {devspec, QVariantMap()});
    if (reply.type() != QDBusMessage::ReplyMessage) return {.path = {}, .error = reason(reply)};
    // A reply without arguments gives an invalid value here, which casts to an empty list and so
    // ends in the same error as a device the service does not list.
    const auto objects = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
    if (objects.isEmpty()) return {.path = {}, .error = "the disk service does not know " + volume.source};
    return {.path = objects.first().path().toStdString(), .error = {}};
}

std::optional<std::string> UDisks2StorageDevices::eject(const StorageVolume& volume) {
    // Asked at each eject, not once: a service that starts later (or comes back) is found.
    if (auto why = service_->unavailableReason()) return "The disk service is not available: " + *why;
    const Block block = blockOf(volume);
    if (block.path.empty()) return block.error;
    const QString path = QString::fromStdString(block.path);
    // The unmount goes through the connection with the longer timeout, while the lookups around it
    // keep the short one. On failure the function returns before the drive is touched, so a volume
    // still in use never leads to a power-off.
    const QDBusMessage unmounted = ejectService_->call(path, kFilesystem, QStringLiteral("Unmount"), {QVariantMap()});
    if (unmounted.type() != QDBusMessage::ReplyMessage) return reason(unmounted);
    // The volume is off the system now; powering the drive down as well lets it be pulled
    // safely. A drive that cannot (or still has another volume mounted) stays on.
    if (const auto drive = driveOf(*service_, block.path)) {
        const auto canPowerOff = service_->property(*drive, kDrive, QStringLiteral("CanPowerOff"));
        // The reply is not looked at: the volume is already unmounted, so the eject counts as done
        // whether or not the drive goes down.
        if (canPowerOff && canPowerOff->toBool())
            ejectService_->call(*drive, kDrive, QStringLiteral("PowerOff"), {QVariantMap()});
    }
    return std::nullopt;
}

std::optional<DiskSmart> UDisks2StorageDevices::smart(const StorageVolume& volume) {
    const Block block = blockOf(volume);
    if (block.path.empty()) return std::nullopt;
    const auto drive = driveOf(*service_, block.path);
    if (!drive) return std::nullopt;
    // Each value is a separate property read, so one that is absent leaves only its own field
    // unassigned.
    const auto value = [&](const char* name) { return service_->property(*drive, kAta, QString::fromLatin1(name)); };
    // A drive without the ATA interface (USB bridges that pass no SMART through) has no record;
    // one that has never been read has no verdict yet.
    const auto updated = value("SmartUpdated");
    if (!updated) return std::nullopt;
    DiskSmart smart;
    // Zero means never read. The record is then returned with its fields as constructed, which
    // differs from the empty result for a drive without the interface.
    if (updated->toULongLong() > 0) {
        if (const auto failing = value("SmartFailing")) smart.failing = failing->toBool();
        if (const auto seconds = value("SmartPowerOnSeconds"); seconds && seconds->toULongLong() > 0)
            smart.powerOnSeconds = seconds->toULongLong();
        // Kelvin, so a reading of 308.15 is 35 °C; zero or less is taken as no reading.
        if (const auto kelvin = value("SmartTemperature"); kelvin && kelvin->toDouble() > 0)
            smart.temperatureKelvin = kelvin->toDouble();
    }
    return smart;
}

std::unique_ptr<StorageDevices> makeStorageDevices(std::optional<std::string> busAddress) {
    return std::make_unique<UDisks2StorageDevices>(UDisks2StorageDevices::Options{.busAddress = busAddress});
}

}  // namespace quillmar::platform
