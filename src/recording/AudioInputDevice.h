#pragma once

#include <QString>

namespace kestrelune {

// One input device of the sound server: a source that is not the monitor of an output.
struct AudioInputDevice {
    // The source's index in the sound server; it changes when the device comes back.
    quint32 id = 0;
    // The source's name, which stays the same across reconnections and restarts.
    QString uid;
    // The source's description, as sound settings show it.
    QString name;
    bool isBuiltIn = false;
    // The server's default source at listing time.
    bool isDefault = false;
    // Connected over Bluetooth ("device.bus" bluetooth): slow to start and lossy for dictation.
    bool isBluetooth = false;

    bool operator==(const AudioInputDevice &) const = default;
};

} // namespace kestrelune
