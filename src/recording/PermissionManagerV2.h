#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class PulseContext;

// The three things the application needs from the system: the microphone, the system audio (what
// other systems call screen recording) and the keyboard access of global shortcuts and paste (accessibility).
// Linux asks the user for none of them, so each state is a check of what is there. The states are
// snapshots taken at creation and at each refresh. Main thread.
class PermissionManagerV2 : public QObject {
    Q_OBJECT
    Q_PROPERTY(PermissionStatus audioPermission READ audioPermission NOTIFY audioPermissionChanged)
    Q_PROPERTY(PermissionStatus screenPermission READ screenPermission NOTIFY screenPermissionChanged)
    Q_PROPERTY(
        PermissionStatus accessibilityPermission READ accessibilityPermission NOTIFY accessibilityPermissionChanged)

public:
    enum class PermissionStatus : quint8 {
        undetermined,
        granted,
        denied,
        unchecked,
    };
    Q_ENUM(PermissionStatus)

    enum class PermissionKind {
        microphone = 0,
        screenRecording = 1,
        accessibility = 2,
    };
    Q_ENUM(PermissionKind)

    // What each state is read from: true when the application has what it needs.
    struct Probes {
        std::function<bool()> microphone;
        std::function<bool()> screenRecording;
        std::function<bool()> accessibility;

        // The shared sound-server connection and $DISPLAY.
        [[nodiscard]] static Probes system();
        [[nodiscard]] static Probes system(
            std::shared_ptr<PulseContext> context, std::optional<QByteArray> displayName);
    };

    explicit PermissionManagerV2(Probes probes = Probes::system(), QObject *parent = nullptr);
    ~PermissionManagerV2() override;

    [[nodiscard]] PermissionStatus audioPermission() const { return m_audioPermission; }
    [[nodiscard]] PermissionStatus screenPermission() const { return m_screenPermission; }
    [[nodiscard]] PermissionStatus accessibilityPermission() const { return m_accessibilityPermission; }
    [[nodiscard]] bool allPermissionsGranted() const;

    QCoro::Task<> refreshPermissions();
    // What a caller's own check found (dictation checks before every session), published at once; the
    // process-wide flag waits for the next refresh.
    void setAudioPermission(PermissionStatus status);
    void setAccessibilityPermission(PermissionStatus status);
    // Checks again and answers; the published states wait for the next refresh.
    QCoro::Task<bool> requestPermission(PermissionKind kind);
    // Asks for what to do to give the permission to be shown, in place of a system settings pane.
    void openSystemSettings(PermissionKind kind);

    // Empty for a kind outside the three.
    [[nodiscard]] static QString settingsTitle(PermissionKind kind);
    [[nodiscard]] static QString settingsGuidance(PermissionKind kind);

Q_SIGNALS:
    void audioPermissionChanged();
    void screenPermissionChanged();
    void accessibilityPermissionChanged();
    // A window is to show `settingsGuidance(kind)` under `settingsTitle(kind)`; only for the three kinds.
    void systemSettingsGuidanceRequested(PermissionKind kind);

private:
    [[nodiscard]] PermissionStatus readAudioPermission() const;
    [[nodiscard]] PermissionStatus readScreenPermission() const;
    [[nodiscard]] PermissionStatus readAccessibilityPermission() const;

    Probes m_probes;
    PermissionStatus m_audioPermission = PermissionStatus::unchecked;
    PermissionStatus m_screenPermission = PermissionStatus::unchecked;
    PermissionStatus m_accessibilityPermission = PermissionStatus::unchecked;
};

// A copy of the last created or refreshed manager's allPermissionsGranted, for code without a
// reference to it; false until the first manager exists.
[[nodiscard]] bool allRequiredPermissionsGranted();

} // namespace kestrelune
