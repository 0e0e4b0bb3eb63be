#include "platform/audio/AudioTransportType.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

AudioTransportType audioTransportType(const PulseProperties &properties, bool isMonitor)
{
    if (isMonitor || properties.value(u"device.class"_s) == u"monitor") {
        return AudioTransportType::virtualDevice;
    }
    if (properties.value(u"device.form_factor"_s) == u"internal") {
        return AudioTransportType::builtIn;
    }
    const QString bus = properties.value(u"device.bus"_s);
    if (bus == u"usb") {
        return AudioTransportType::usb;
    }
    if (bus == u"bluetooth") {
        return AudioTransportType::bluetooth;
    }
    if (bus == u"firewire" || bus == u"ieee1394") {
        return AudioTransportType::firewire;
    }
    if (bus == u"pci" || bus == u"platform" || bus == u"isa") {
        return properties.value(u"device.profile.name"_s).startsWith(u"hdmi") ? AudioTransportType::hdmi
                                                                              : AudioTransportType::builtIn;
    }
    return AudioTransportType::unknown;
}

} // namespace kestrelune
