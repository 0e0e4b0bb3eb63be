#include "ui/settings/general/SettingsMicrophoneChoice.h"

#include <QCollator>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune {

QList<AudioInputDevice> SettingsMicrophoneChoice::sortedForPicker(const QList<AudioInputDevice> &devices)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<AudioInputDevice> sorted = devices;
    // The built-in flag decides first and names only count within a group: "USB Mic", built-in
    // "Internal", "Alto" becomes "Internal", "Alto", "USB Mic". Being stable, the sort keeps
    // devices with equal names in their listed order.
    std::ranges::stable_sort(sorted, [&collator](const AudioInputDevice &left, const AudioInputDevice &right) {
        if (left.isBuiltIn != right.isBuiltIn) {
            return left.isBuiltIn;
        }
        return collator.compare(left.name, right.name) < 0;
    });
    return sorted;
}

std::optional<AudioInputDevice> SettingsMicrophoneChoice::recommendedBuiltInMicrophone(
    const QList<AudioInputDevice> &devices)
{
    const QList<AudioInputDevice> sorted = sortedForPicker(devices);
    // Built-in devices lead the sorted list, so the first hit is also the first by name. It is
    // returned as a copy because the list is local.
    const auto found = std::ranges::find_if(sorted, &AudioInputDevice::isBuiltIn);
    return found == sorted.end() ? std::nullopt : std::optional(*found);
}

QString SettingsMicrophoneChoice::systemDefaultMicrophoneName(const QList<AudioInputDevice> &devices)
{
    if (const auto found = std::ranges::find_if(devices, &AudioInputDevice::isDefault); found != devices.end()) {
        return found->name;
    }
    if (const auto builtIn = recommendedBuiltInMicrophone(devices)) {
        return builtIn->name;
    }
    return u"System Default"_s;
}

QString SettingsMicrophoneChoice::autoDetectTitle(const QList<AudioInputDevice> &devices)
{
    return u"Auto-detect ("_s + systemDefaultMicrophoneName(devices) + u")"_s;
}

// An empty result has two causes: the system default is stored, or the stored device is not listed
// and no built-in one can replace it.
std::optional<QString> SettingsMicrophoneChoice::effectiveDictationMicrophoneUID(
    const std::optional<QString> &stored, const QList<AudioInputDevice> &devices)
{
    // An empty optional never equals the marker, so "nothing stored" goes on to the built-in
    // fallback.
    if (stored == systemDefaultMicrophoneUID) {
        return std::nullopt;
    }
    if (stored && std::ranges::find(devices, *stored, &AudioInputDevice::uid) != devices.end()) {
        return stored;
    }
    if (const auto builtIn = recommendedBuiltInMicrophone(devices)) {
        return builtIn->uid;
    }
    return std::nullopt;
}

bool SettingsMicrophoneChoice::isSystemDefaultMicrophoneSelected(
    const std::optional<QString> &stored, const QList<AudioInputDevice> &devices)
{
    return stored == systemDefaultMicrophoneUID || (!stored && !recommendedBuiltInMicrophone(devices));
}

QString SettingsMicrophoneChoice::dictationMicrophoneSubtitle(
    const std::optional<QString> &stored, const QList<AudioInputDevice> &devices)
{
    if (stored == systemDefaultMicrophoneUID) {
        return autoDetectTitle(devices);
    }
    if (stored) {
        if (const auto found = std::ranges::find(devices, *stored, &AudioInputDevice::uid); found != devices.end()) {
            return cardTitle(*found);
        }
    }
    // Reached with nothing stored and also with a stored device that is no longer listed.
    if (recommendedBuiltInMicrophone(devices)) {
        return recommendedTitle.toString();
    }
    return autoDetectTitle(devices);
}

bool SettingsMicrophoneChoice::isWirelessMicrophone(const AudioInputDevice &device)
{
    if (device.isBluetooth) {
        return true;
    }
    // Names are matched in lower case and anywhere in the text, so "Anna's AirPods Pro" counts
    // even when the Bluetooth flag is not set.
    const QString name = device.name.toLower();
    static const QStringList wirelessWords { u"airpods"_s, u"airpod"_s, u"bluetooth"_s, u"wireless"_s, u"beats"_s };
    return std::ranges::any_of(wirelessWords, [&name](const QString &word) { return name.contains(word); });
}

QString SettingsMicrophoneChoice::wirelessWarning(const AudioInputDevice &device)
{
    return device.name
        + u" may be slow to start and have more errors in dictation. We recommend using the built-in microphone."_s;
}

QString SettingsMicrophoneChoice::cardTitle(const AudioInputDevice &device)
{
    return device.isBuiltIn ? recommendedTitle.toString() : device.name;
}

int SettingsMicrophoneChoice::activeBarCount(double level)
{
    // Written as a negated comparison so that NaN also gives no bars and never reaches the cast to
    // int.
    if (!(level > 0.015)) {
        return 0;
    }
    // A level of 0.02 gives 0.32, rounded up to 1 bar; 0.5 gives 8; 1.0 gives 16, which is cut to
    // 15.
    return std::clamp(static_cast<int>(std::ceil(level * 16)), 1, inputBarCount);
}

} // namespace kestrelune
