#pragma once

#include "recording/AudioInputDevice.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrelune {

// What the dictation microphone row and its picker show for the devices as last listed and the
// choice as last stored. `stored` is the store's value: a device uid, the system-default marker, or
// nothing. Pure functions; any thread.
struct SettingsMicrophoneChoice {
    static constexpr QStringView systemDefaultMicrophoneUID { u"system_default" };
    static constexpr QStringView recommendedTitle { u"Built-in mic (recommended)" };

    // Built-in devices first, then the others, each group by name in the locale's order ignoring
    // case.
    [[nodiscard]] static QList<AudioInputDevice> sortedForPicker(const QList<AudioInputDevice> &devices);
    // The first built-in device by name.
    [[nodiscard]] static std::optional<AudioInputDevice> recommendedBuiltInMicrophone(
        const QList<AudioInputDevice> &devices);
    // The default device's name, else the recommended built-in one's, else "System Default".
    [[nodiscard]] static QString systemDefaultMicrophoneName(const QList<AudioInputDevice> &devices);
    // "Auto-detect (" + that name + ")".
    [[nodiscard]] static QString autoDetectTitle(const QList<AudioInputDevice> &devices);

    // The uid of the device shown as chosen: the stored device while it is listed, else the
    // recommended built-in one; nothing for the system default.
    [[nodiscard]] static std::optional<QString> effectiveDictationMicrophoneUID(
        const std::optional<QString> &stored, const QList<AudioInputDevice> &devices);
    // The system default is stored, or nothing is stored and no built-in device is there to stand in.
    [[nodiscard]] static bool isSystemDefaultMicrophoneSelected(
        const std::optional<QString> &stored, const QList<AudioInputDevice> &devices);
    // The General tab's summary of the choice.
    [[nodiscard]] static QString dictationMicrophoneSubtitle(
        const std::optional<QString> &stored, const QList<AudioInputDevice> &devices);

    // Bluetooth devices, and names that sound wireless ("airpods", "bluetooth", "wireless", "beats").
    [[nodiscard]] static bool isWirelessMicrophone(const AudioInputDevice &device);
    // The sentence under a wireless device's name.
    [[nodiscard]] static QString wirelessWarning(const AudioInputDevice &device);
    // The card's title: the recommendation for a built-in device, else its name.
    [[nodiscard]] static QString cardTitle(const AudioInputDevice &device);

    // The meter's lit bars for a level from 0 to 1: none up to 0.015, then level × 16 rounded up,
    // at most 15.
    static constexpr int inputBarCount = 15;
    [[nodiscard]] static int activeBarCount(double level);
};

} // namespace kestrelune
