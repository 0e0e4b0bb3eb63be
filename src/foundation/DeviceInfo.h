#pragma once

#include <QString>

namespace kestrelune {

class AppInfo;

// The machine a recording was made on, as the service's `device_info` reports it: this machine's
// own values, with the client kind ("desktop") as the service expects it.
struct DeviceInfo {
    QString platform;
    QString modelName;
    QString osVersion;
    QString appVersion;
    QString deviceType;
    QString manufacturer;

    // The operating system from the os-release file, the maker and model from the DMI folder;
    // a value that cannot be read is "Unknown".
    [[nodiscard]] static DeviceInfo current(const AppInfo &info,
        const QString &osReleaseFile = QStringLiteral("/etc/os-release"),
        const QString &dmiFolder = QStringLiteral("/sys/class/dmi/id"));

    // A flat JSON object of the six texts, compact.
    [[nodiscard]] QString jsonText() const;

    bool operator==(const DeviceInfo &) const = default;
};

} // namespace kestrelune
