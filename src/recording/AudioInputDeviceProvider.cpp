#include "recording/AudioInputDeviceProvider.h"

#include "platform/audio/PulseContext.h"

#include <QCollator>

#include <algorithm>

namespace kestrelune {

AudioInputDeviceProvider::AudioInputDeviceProvider(std::shared_ptr<PulseContext> context)
    : m_context(std::move(context))
{
}

AudioInputDeviceProvider::AudioInputDeviceProvider()
    : AudioInputDeviceProvider(PulseContext::shared())
{
}

QList<AudioInputDevice> AudioInputDeviceProvider::availableInputDevices() const
{
    const auto sources = m_context->sources();
    if (!sources) {
        return {};
    }
    // Without the server's answer no device counts as the default; the list itself still stands.
    const auto server = m_context->serverInfo();
    return inputDevicesFrom(*sources, server ? server->defaultSourceName : QString());
}

std::optional<AudioInputDevice> AudioInputDeviceProvider::inputDevice(const std::optional<QString> &uid) const
{
    if (!uid) {
        return std::nullopt;
    }
    const QList<AudioInputDevice> devices = availableInputDevices();
    const auto found = std::ranges::find(devices, *uid, &AudioInputDevice::uid);
    return found == devices.end() ? std::nullopt : std::optional(*found);
}

std::optional<AudioInputDevice> AudioInputDeviceProvider::builtInInputDevice() const
{
    const QList<AudioInputDevice> devices = availableInputDevices();
    const auto found = std::ranges::find_if(devices, &AudioInputDevice::isBuiltIn);
    return found == devices.end() ? std::nullopt : std::optional(*found);
}

QList<AudioInputDevice> AudioInputDeviceProvider::inputDevicesFrom(
    const QList<PulseSourceInfo> &sources, const QString &defaultSourceName)
{
    QList<AudioInputDevice> devices;
    for (const PulseSourceInfo &source : sources) {
        // A monitor repeats an output: it stands for the virtual and aggregate devices, never listed.
        if (source.isMonitor() || source.channels <= 0 || source.name.isEmpty() || source.description.isEmpty()) {
            continue;
        }
        devices.append(AudioInputDevice {
            source.index,
            source.name,
            source.description,
            source.transportType() == AudioTransportType::builtIn,
            !defaultSourceName.isEmpty() && source.name == defaultSourceName,
            source.transportType() == AudioTransportType::bluetooth,
        });
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::ranges::stable_sort(devices, [&collator](const AudioInputDevice &left, const AudioInputDevice &right) {
        if (left.isDefault != right.isDefault) {
            return left.isDefault;
        }
        if (left.isBuiltIn != right.isBuiltIn) {
            return left.isBuiltIn;
        }
        return collator.compare(left.name, right.name) < 0;
    });
    return devices;
}

} // namespace kestrelune
