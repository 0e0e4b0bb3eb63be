#include "recording/PermissionManagerV2.h"

#include "foundation/ClientDiagnostics.h"
#include "foundation/ProcessFlags.h"
#include "platform/audio/PulseContext.h"
#include "platform/x11/X11KeyboardTap.h"
#include "recording/PermissionProbes.h"

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

using PermissionStatus = PermissionManagerV2::PermissionStatus;

template <typename Signal>
void publish(PermissionManagerV2 *manager, PermissionStatus &field, PermissionStatus value, Signal changed)
{
    if (field != value) {
        field = value;
        Q_EMIT(manager->*changed)();
    }
}

} // namespace

bool allRequiredPermissionsGranted()
{
    return processflags::requiredPermissionsGranted;
}

PermissionManagerV2::Probes PermissionManagerV2::Probes::system()
{
    return system(PulseContext::shared(), std::nullopt);
}

PermissionManagerV2::Probes PermissionManagerV2::Probes::system(
    std::shared_ptr<PulseContext> context, std::optional<QByteArray> displayName)
{
    return Probes {
        [context] { return canReachSoundServer(*context); },
        [context] { return canCaptureSystemAudio(*context); },
        [displayName = std::move(displayName)] { return canUseKeyboardExtensions(displayName); },
    };
}

PermissionManagerV2::PermissionManagerV2(Probes probes, QObject *parent)
    : QObject(parent)
    , m_probes(std::move(probes))
{
    m_audioPermission = readAudioPermission();
    m_screenPermission = readScreenPermission();
    m_accessibilityPermission = readAccessibilityPermission();
    processflags::requiredPermissionsGranted = allPermissionsGranted();
}

PermissionManagerV2::~PermissionManagerV2() = default;

bool PermissionManagerV2::allPermissionsGranted() const
{
    return m_audioPermission == PermissionStatus::granted && m_screenPermission == PermissionStatus::granted
        && m_accessibilityPermission == PermissionStatus::granted;
}

QCoro::Task<> PermissionManagerV2::refreshPermissions()
{
    publish(this, m_audioPermission, readAudioPermission(), &PermissionManagerV2::audioPermissionChanged);
    publish(this, m_accessibilityPermission, readAccessibilityPermission(),
        &PermissionManagerV2::accessibilityPermissionChanged);
    publish(this, m_screenPermission, readScreenPermission(), &PermissionManagerV2::screenPermissionChanged);
    processflags::requiredPermissionsGranted = allPermissionsGranted();
    co_return;
}

void PermissionManagerV2::setAudioPermission(PermissionStatus status)
{
    publish(this, m_audioPermission, status, &PermissionManagerV2::audioPermissionChanged);
}

void PermissionManagerV2::setAccessibilityPermission(PermissionStatus status)
{
    publish(this, m_accessibilityPermission, status, &PermissionManagerV2::accessibilityPermissionChanged);
}

QCoro::Task<bool> PermissionManagerV2::requestPermission(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::microphone:
        co_return m_probes.microphone();
    case PermissionKind::screenRecording: {
        const bool granted = m_probes.screenRecording();
        if (!granted) {
            ClientDiagnostics::printLine(
                u"Screen recording permission denied: the default output device has no monitor to record from"_s);
        }
        co_return granted;
    }
    case PermissionKind::accessibility:
        co_return m_probes.accessibility();
    }
    co_return false;
}

void PermissionManagerV2::openSystemSettings(PermissionKind kind)
{
    if (!settingsGuidance(kind).isEmpty()) {
        Q_EMIT systemSettingsGuidanceRequested(kind);
    }
}

QString PermissionManagerV2::settingsTitle(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::microphone:
        return u"Microphone"_s;
    case PermissionKind::screenRecording:
        return u"System Audio"_s;
    case PermissionKind::accessibility:
        return u"Keyboard Access"_s;
    }
    return {};
}

QString PermissionManagerV2::settingsGuidance(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::microphone:
        return u"Kestrelune records through the sound server (PulseAudio, or PipeWire\u2019s PulseAudio service). "
               u"Check that it is running and that a microphone is connected and not disabled in your desktop\u2019s "
               u"sound settings, then try again."_s;
    case PermissionKind::screenRecording:
        return u"Kestrelune records system audio from the monitor of the default output device. Check that the "
               u"sound server is running and that an output device is selected in your desktop\u2019s sound "
               u"settings, then try again."_s;
    case PermissionKind::accessibility:
        return u"Global shortcuts and pasting dictated text need an X11 session whose display offers the XTEST and "
               u"RECORD extensions. Under Wayland, sign in to an X11 session (for example \u201cGNOME on Xorg\u201d), "
               u"then try again."_s;
    }
    return {};
}

PermissionStatus PermissionManagerV2::readAudioPermission() const
{
    // Only a sound server out of reach refuses it; nothing the user answers in the application can
    // change that, only the sound setup can.
    return m_probes.microphone() ? PermissionStatus::granted : PermissionStatus::denied;
}

PermissionStatus PermissionManagerV2::readScreenPermission() const
{
    return m_probes.screenRecording() ? PermissionStatus::granted : PermissionStatus::undetermined;
}

PermissionStatus PermissionManagerV2::readAccessibilityPermission() const
{
    return m_probes.accessibility() ? PermissionStatus::granted : PermissionStatus::undetermined;
}

} // namespace kestrelune
