#pragma once

#include <QMap>
#include <QString>

namespace kestrelune {

using PulseProperties = QMap<QString, QString>;

// How a device is attached, read from the sound server's device properties.
enum class AudioTransportType {
    unknown,
    builtIn,
    usb,
    bluetooth,
    firewire,
    hdmi,
    // A monitor of an output: it repeats what the machine plays rather than hearing anything.
    virtualDevice,
};

// "device.form_factor" internal wins over the bus, as internal webcams with microphones sit on USB;
// pci, platform and isa buses are the machine's own sound hardware unless the profile is HDMI.
[[nodiscard]] AudioTransportType audioTransportType(const PulseProperties &properties, bool isMonitor);

} // namespace kestrelune
