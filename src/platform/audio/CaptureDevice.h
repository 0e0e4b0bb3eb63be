#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kestrelune {

class PulseContext;
struct PulseSourceInfo;

enum class CaptureDeviceType {
    // The machine's own sound hardware.
    builtInMicrophone,
    // Anything plugged in or connected: USB, Bluetooth, unknown buses.
    externalMicrophone,
};

// The identifier a device type is logged with.
[[nodiscard]] QString captureDeviceTypeIdentifier(CaptureDeviceType type);

// A microphone as a capture picks it: a source of the sound server that hears something.
struct CaptureDevice {
    // The source's name, which stays the same across reconnections and restarts.
    QString uniqueID;
    // The source's description, as sound settings show it.
    QString localizedName;
    CaptureDeviceType deviceType = CaptureDeviceType::externalMicrophone;

    bool operator==(const CaptureDevice &) const = default;
};

// The microphones the sound server offers at one moment, in the server's own order: its sources
// with channels, a name and a description, leaving out the monitors of outputs (those repeat what
// the machine plays). The default is the server's default source when it is one of them.
struct CaptureDeviceList {
    QList<CaptureDevice> devices;
    std::optional<CaptureDevice> defaultDevice;

    [[nodiscard]] std::optional<CaptureDevice> device(const QString &uniqueID) const;

    [[nodiscard]] static CaptureDeviceList from(
        const QList<PulseSourceInfo> &sources, const QString &defaultSourceName);
    // Empty when the server cannot be reached. Not on the server's client thread.
    [[nodiscard]] static CaptureDeviceList discover(PulseContext &context);
};

} // namespace kestrelune
