/*
 * Turns the call sensor's poll events into the state of a meeting prompt: whether it shows, for
 * which application and which process. Events arrive through the delegate methods, and each change
 * is emitted as a signal. Linking or dismissing arms a suppression that drops further starts until
 * a microphone-off has been seen. The stored auto-detect setting gates both monitoring and the
 * start and microphone-off events.
 */
#include "meetings/CallSensorViewModel.h"

#include "foundation/AppLogger.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

CallSensorViewModel::Dependencies CallSensorViewModel::Dependencies::fromContainer(ServiceContainer &container)
{
    Dependencies dependencies;
    dependencies.userDefaults = container.resolve(servicekey::userDefaults);
    dependencies.appLogger = container.resolve(servicekey::appLogger);
    dependencies.callSensor
        = std::make_unique<CallSensorV2>(CallSensorV2::Dependencies::system(dependencies.appLogger));
    return dependencies;
}

CallSensorViewModel::CallSensorViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_userDefaults(std::move(dependencies.userDefaults))
    , m_appLogger(std::move(dependencies.appLogger))
    , m_callSensor(std::move(dependencies.callSensor))
{
    // Absent, or stored as anything but a Boolean: on. Reading writes nothing.
    if (m_userDefaults) {
        m_isAutoDetectMeetingsEnabled = m_userDefaults->get(defaultskey::autoDetectMeetings).value_or(true);
    }
    // The sensor must not be null: it is dereferenced here and in later calls without a check.
    m_callSensor->setDelegate(this);
}

CallSensorViewModel::~CallSensorViewModel()
{
    // The sensor's thread ends before the delegate it calls.
    m_callSensor.reset();
}

void CallSensorViewModel::setShowCallDetection(bool show)
{
    m_showCallDetection = show;
    Q_EMIT showCallDetectionChanged();
}

void CallSensorViewModel::setCallApp(const QString &app)
{
    m_callApp = app;
    Q_EMIT callAppChanged();
}

void CallSensorViewModel::setAutoDetectMeetingsEnabled(bool enabled)
{
    // Set before `startMonitoring()`, which returns early while this is false.
    m_isAutoDetectMeetingsEnabled = enabled;
    Q_EMIT isAutoDetectMeetingsEnabledChanged();
    if (m_userDefaults) {
        m_userDefaults->set(defaultskey::autoDetectMeetings, enabled);
    }
    if (enabled) {
        startMonitoring();
        return;
    }
    stopMonitoring();
    setShowCallDetection(false);
    setCallApp({});
    m_currentPid.reset();
}

void CallSensorViewModel::startMonitoring()
{
    if (!m_isAutoDetectMeetingsEnabled || m_isMonitoring) {
        return;
    }
    m_isMonitoring = true;
    m_callSensor->startMonitoring();
}

void CallSensorViewModel::stopMonitoring()
{
    if (!m_isMonitoring) {
        return;
    }
    m_isMonitoring = false;
    m_callSensor->stopMonitoring();
}

void CallSensorViewModel::linkMeetingToRecording()
{
    // Armed even when no process is known, so a recording begun without a detected meeting also
    // holds back the prompt.
    m_suppressMeetingDetectionUntilMicCycles = true;
    m_hasSeenMicOffSinceSuppression = false;
    setShowCallDetection(false);
    if (!m_currentPid) {
        return;
    }
    // From here the sensor reports `callDidEnd` once a poll no longer lists this pid among the
    // processes taking input.
    m_callSensor->setCurrentProcessId(*m_currentPid);
    log(u"Meeting linked to recording"_s, { { u"app"_s, m_callApp }, { u"pid"_s, QString::number(*m_currentPid) } });
}

void CallSensorViewModel::dismissCallDetection()
{
    // With no prompt showing, a dismissal must not arm the suppression, or the next real call
    // would be missed.
    if (m_showCallDetection) {
        m_suppressMeetingDetectionUntilMicCycles = true;
        m_hasSeenMicOffSinceSuppression = false;
    }
    setShowCallDetection(false);
}

void CallSensorViewModel::callDidStart(qint32 pid, const QString &appName)
{
    if (!m_isAutoDetectMeetingsEnabled) {
        return;
    }
    if (m_suppressMeetingDetectionUntilMicCycles) {
        // The sensor repeats the start on each poll of an unlinked call, so a prompt dismissed at
        // 0 s would return at 3 s without this. When the meeting's stream closes, the first poll
        // without it posts no event; the next, 3 s later, reports the microphone off, and only
        // then may a new start pass.
        if (!m_hasSeenMicOffSinceSuppression) {
            return;
        }
        m_suppressMeetingDetectionUntilMicCycles = false;
        m_hasSeenMicOffSinceSuppression = false;
    }
    // The application and pid are set before the prompt shows, so a listener to that signal reads
    // the new values.
    setCallApp(appName);
    m_currentPid = pid;
    setShowCallDetection(true);
    log(u"Call started"_s, { { u"app"_s, appName }, { u"pid"_s, QString::number(pid) } });
}

void CallSensorViewModel::callDidEnd()
{
    // Copied because the fields are cleared before the log line that needs them.
    const QString app = m_callApp;
    const std::optional<qint32> pid = m_currentPid;
    setShowCallDetection(false);
    setCallApp({});
    m_currentPid.reset();
    log(u"Call ended"_s,
        { { u"app"_s, app.isEmpty() ? u"unknown"_s : app }, { u"pid"_s, pid ? QString::number(*pid) : u"unknown"_s } });
    // Called last, so the callback finds the call state already cleared.
    if (m_onCallDidEnd) {
        m_onCallDidEnd();
    }
}

void CallSensorViewModel::microphoneDidTurnOff()
{
    if (!m_isAutoDetectMeetingsEnabled) {
        return;
    }
    // Microphone-offs can repeat poll after poll; once the pid is cleared below, later ones are
    // not logged.
    if (m_currentPid) {
        log(u"Microphone turned off"_s,
            { { u"ignored"_s, logFlagText(m_ignoreMicOffs) },
                { u"suppressed"_s, logFlagText(m_suppressMeetingDetectionUntilMicCycles) } });
    }
    // Returning here keeps the prompt and pid, and such a microphone-off does not count towards
    // lifting the suppression.
    if (m_ignoreMicOffs) {
        return;
    }
    if (m_showCallDetection) {
        setShowCallDetection(false);
        setCallApp({});
    }
    m_currentPid.reset();
    if (m_suppressMeetingDetectionUntilMicCycles) {
        m_hasSeenMicOffSinceSuppression = true;
    }
}

void CallSensorViewModel::log(const QString &message, const QMap<QString, QString> &metadata)
{
    if (m_appLogger) {
        m_appLogger->log(message, AppLogCategory::callSensor, AppLogLevel::info, metadata);
    }
}

} // namespace kestrelune
