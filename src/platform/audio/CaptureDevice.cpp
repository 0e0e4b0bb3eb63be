#include "platform/audio/CaptureDevice.h"

#include "platform/audio/PulseContext.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {

QString captureDeviceTypeIdentifier(CaptureDeviceType type)
{
    switch (type) {
    case CaptureDeviceType::builtInMicrophone:
        return u"builtInMicrophone"_s;
    case CaptureDeviceType::externalMicrophone:
        return u"externalMicrophone"_s;
    }
    return u"externalMicrophone"_s;
}

std::optional<CaptureDevice> CaptureDeviceList::device(const QString &uniqueID) const
{
    const auto found = std::ranges::find(devices, uniqueID, &CaptureDevice::uniqueID);
    return found == devices.end() ? std::nullopt : std::optional(*found);
}

CaptureDeviceList CaptureDeviceList::from(const QList<PulseSourceInfo> &sources, const QString &defaultSourceName)
{
    CaptureDeviceList list;
    for (const PulseSourceInfo &source : sources) {
        if (source.isMonitor() || source.channels <= 0 || source.name.isEmpty() || source.description.isEmpty()) {
            continue;
        }
        list.devices.append(CaptureDevice {
            source.name,
            source.description,
            source.transportType() == AudioTransportType::builtIn ? CaptureDeviceType::builtInMicrophone
                                                                  : CaptureDeviceType::externalMicrophone,
        });
    }
    if (!defaultSourceName.isEmpty()) {
        list.defaultDevice = list.device(defaultSourceName);
    }
    return list;
}

CaptureDeviceList CaptureDeviceList::discover(PulseContext &context)
{
    const auto sources = context.sources();
    if (!sources) {
        return {};
    }
    // Without the server's answer there is no default; the devices themselves still stand.
    const auto server = context.serverInfo();
    return from(*sources, server ? server->defaultSourceName : QString());
}

} // namespace kestrelune
