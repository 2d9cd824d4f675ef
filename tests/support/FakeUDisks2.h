#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::testing {

// The disk service udisks2 as the app uses it, served on a test's own bus (PrivateBus) from the
// test's main thread: it resolves a device node to its block object, unmounts a block's file
// system for real (a test's loop mount) and answers the drives' SMART records.
class FakeUDisks2 final : public QDBusVirtualObject {
public:
    static constexpr const char* kRoot = "/org/freedesktop/UDisks2";

    struct Drive {
        bool canPowerOff = true;
        bool poweredOff = false;
        // The Drive.Ata properties; no interface at all when absent.
        struct Smart {
            bool failing = false;
            unsigned long long updated = 1;
            unsigned long long powerOnSeconds = 0;
            double temperatureKelvin = 0;
        };
        std::optional<Smart> smart{};
    };

    struct Block {
        std::string device{};                // "/dev/loop3", as the mount table names it
        std::filesystem::path mountPoint{};  // unmounted by Unmount
        std::optional<std::string> drive{};  // the drive's name under Drives
        std::optional<std::string> busy{};   // Unmount fails with this message
        int unmounts = 0;
    };

    explicit FakeUDisks2(QDBusConnection connection);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // By object name under block_devices ("loop3").
    std::map<std::string, Block> blocks;
    std::map<std::string, Drive> drives;

private:
    QDBusConnection connection_;
};

}  // namespace quillmar::testing
