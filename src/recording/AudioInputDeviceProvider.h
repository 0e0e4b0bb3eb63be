#pragma once

#include "recording/AudioInputDevice.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace kestrelune {

class PulseContext;
struct PulseSourceInfo;

// Lists the machine's audio input devices, reading the sound server afresh each time. Keeps no
// device state; safe on any thread but the sound server's client thread.
class AudioInputDeviceProvider {
public:
    explicit AudioInputDeviceProvider(std::shared_ptr<PulseContext> context);
    // On the process's shared connection to the sound server.
    AudioInputDeviceProvider();

    // Default first, then built-in, then by name in the locale's order ignoring case. Empty when
    // the server cannot be reached.
    [[nodiscard]] QList<AudioInputDevice> availableInputDevices() const;
    [[nodiscard]] std::optional<AudioInputDevice> inputDevice(const std::optional<QString> &uid) const;
    // The default device when it is built in, else the first built-in device by name.
    [[nodiscard]] std::optional<AudioInputDevice> builtInInputDevice() const;

    // The sorted list from the server's sources; monitors and sources without channels, name or
    // description are left out.
    [[nodiscard]] static QList<AudioInputDevice> inputDevicesFrom(
        const QList<PulseSourceInfo> &sources, const QString &defaultSourceName);

private:
    std::shared_ptr<PulseContext> m_context;
};

} // namespace kestrelune
