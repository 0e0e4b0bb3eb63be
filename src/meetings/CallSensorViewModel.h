#pragma once

#include "meetings/CallSensorV2.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class AppLogger;
class ServiceContainer;
class UserDefaults;

// Turns the meeting detector's events into what the meeting panel shows: whether a call was
// detected and in which application. Keeps the user's setting for automatic detection, links a
// detected meeting to a recording that starts, and after a dismissal or a recording shows no new
// prompt until the microphone has been seen free of meeting applications. The application makes one
// for the whole process. Main thread only.
class CallSensorViewModel : public QObject, public CallStatusDelegateV2 {
    Q_OBJECT
    Q_PROPERTY(bool showCallDetection READ showCallDetection WRITE setShowCallDetection NOTIFY showCallDetectionChanged)
    Q_PROPERTY(QString callApp READ callApp NOTIFY callAppChanged)
    Q_PROPERTY(bool isAutoDetectMeetingsEnabled READ isAutoDetectMeetingsEnabled WRITE setAutoDetectMeetingsEnabled
            NOTIFY isAutoDetectMeetingsEnabledChanged)

public:
    struct Dependencies {
        std::shared_ptr<UserDefaults> userDefaults;
        std::shared_ptr<AppLogger> appLogger;
        std::unique_ptr<CallSensorV2> callSensor;

        // The container's logger and defaults, and a detector on the system's sound server and display.
        [[nodiscard]] static Dependencies fromContainer(ServiceContainer &container);
    };

    explicit CallSensorViewModel(Dependencies dependencies, QObject *parent = nullptr);
    ~CallSensorViewModel() override;

    [[nodiscard]] bool showCallDetection() const { return m_showCallDetection; }
    // Written by the shell (hidden when a recording starts) and the meeting panel (hidden when it stops).
    void setShowCallDetection(bool show);
    [[nodiscard]] QString callApp() const { return m_callApp; }
    [[nodiscard]] std::optional<qint32> currentPid() const { return m_currentPid; }

    [[nodiscard]] bool isAutoDetectMeetingsEnabled() const { return m_isAutoDetectMeetingsEnabled; }
    // The settings toggle: stores the choice and starts or stops detection.
    void setAutoDetectMeetingsEnabled(bool enabled);

    // Microphone-off events change nothing while set: the shell sets it while a recording is active.
    [[nodiscard]] bool ignoreMicOffs() const { return m_ignoreMicOffs; }
    void setIgnoreMicOffs(bool ignore) { m_ignoreMicOffs = ignore; }

    [[nodiscard]] bool isSuppressingUntilMicCycles() const { return m_suppressMeetingDetectionUntilMicCycles; }
    [[nodiscard]] bool isMonitoring() const { return m_isMonitoring; }

    // Runs after the detector reported that the linked call ended; the meeting panel sets it.
    void setOnCallDidEnd(std::function<void()> action) { m_onCallDidEnd = std::move(action); }

    // Starts the detector when detection is on and this has not started it.
    void startMonitoring();
    void stopMonitoring();
    // A recording became active: suppresses prompts until the microphone cycles, and has the detector
    // report the end of the detected call.
    void linkMeetingToRecording();
    // The prompt's Cancel.
    void dismissCallDetection();

    void callDidStart(qint32 pid, const QString &appName) override;
    void callDidEnd() override;
    void microphoneDidTurnOff() override;

Q_SIGNALS:
    // Emitted on every assignment, also of an unchanged value.
    void showCallDetectionChanged();
    void callAppChanged();
    void isAutoDetectMeetingsEnabledChanged();

private:
    void setCallApp(const QString &app);
    void log(const QString &message, const QMap<QString, QString> &metadata);

    bool m_showCallDetection = false;
    QString m_callApp;
    bool m_isAutoDetectMeetingsEnabled = true;
    std::optional<qint32> m_currentPid;
    std::function<void()> m_onCallDidEnd;
    bool m_suppressMeetingDetectionUntilMicCycles = false;
    bool m_hasSeenMicOffSinceSuppression = false;
    bool m_ignoreMicOffs = false;
    std::shared_ptr<UserDefaults> m_userDefaults;
    std::shared_ptr<AppLogger> m_appLogger;
    std::unique_ptr<CallSensorV2> m_callSensor;
    bool m_isMonitoring = false;
};

} // namespace kestrelune
