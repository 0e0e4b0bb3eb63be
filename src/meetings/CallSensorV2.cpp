#include "meetings/CallSensorV2.h"

#include "foundation/AppLogger.h"
#include "meetings/MeetingAppTable.h"

#include <QMetaObject>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

const QString unknown = u"Unknown"_s;

// The last dot-separated part of an identifier, as a name of last resort.
QString fallbackName(const QString &bundleId)
{
    if (bundleId == unknown) {
        return {};
    }
    const QStringList parts = bundleId.split(u'.', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

QSet<qint32> pidsOf(const QList<MeetingProcess> &processes)
{
    QSet<qint32> pids;
    for (const MeetingProcess &process : processes) {
        pids.insert(process.pid);
    }
    return pids;
}

} // namespace

// The poll and its state, on the monitor thread.
class CallSensorV2::Monitor : public QObject {
public:
    Monitor(CallSensorV2 &sensor, Dependencies dependencies)
        : m_sensor(sensor)
        , m_dependencies(std::move(dependencies))
    {
    }

    void start()
    {
        if (!m_timer) {
            m_timer = new QTimer(this);
            m_timer->setTimerType(Qt::CoarseTimer);
            m_timer->setInterval(m_dependencies.interval);
            connect(m_timer, &QTimer::timeout, this, [this] { check(); });
        }
        m_isMonitoring = true;
        check();
    }

    void stop()
    {
        m_isMonitoring = false;
        m_quietPolls = 0;
        if (m_timer) {
            m_timer->stop();
        }
        m_currentProcessId.reset();
        m_activeAudioProcesses.clear();
    }

    // Before the thread ends: a timer is stopped only on its own thread.
    void shutDown()
    {
        delete m_timer;
        m_timer = nullptr;
    }

    void setCurrentProcessId(qint32 pid)
    {
        m_currentProcessId = pid;
        // A link is watched by the poll: its end is a process that stops taking input.
        if (m_isMonitoring && !m_timer->isActive()) {
            m_timer->start();
        }
    }

    // The sound server's recording streams changed. While something takes input the polls watch it
    // as they always do.
    void inputChanged()
    {
        if (m_isMonitoring && m_quietPolls > 0) {
            check();
        }
    }

    // One poll; while monitoring, then the next in 3 s or, after two quiet polls in a row, a wait for a
    // change of the recording streams. The second microphone-off comes 3 s after the first, as it
    // always did, for an owner that let the first pass (a recording that was just ending).
    void check()
    {
        m_quietPolls = poll() ? m_quietPolls + 1 : 0;
        if (!m_isMonitoring) {
            return;
        }
        if (m_quietPolls >= 2 && m_dependencies.watchAudioInput) {
            m_timer->stop();
        } else if (!m_timer->isActive()) {
            m_timer->start();
        }
    }

private:
    // True when the query answered that nothing takes input, nothing is linked and the microphone-off
    // has been posted: until the streams change, every later poll would post just that again.
    bool poll()
    {
        std::optional<QList<AudioProcessInfo>> listed
            = m_dependencies.fetchAudioProcesses ? m_dependencies.fetchAudioProcesses() : std::nullopt;
        if (!listed) {
            // Once per run of failures, not every 3 seconds.
            if (!std::exchange(m_queryFailing, true) && m_dependencies.appLogger) {
                m_dependencies.appLogger->log(u"Audio input query failed; detection paused until it answers"_s,
                    AppLogCategory::callSensor, AppLogLevel::error);
            }
            post([](CallSensorV2 &) {});
            return false;
        }
        m_queryFailing = false;
        const QList<AudioProcessInfo> processes = std::move(*listed);
        const QList<MeetingProcess> meetings = meetingProcesses(processes);
        const QList<MeetingProcess> previousMeetings = meetingProcesses(m_activeAudioProcesses);
        const QSet<qint32> previousPids = pidsOf(previousMeetings);
        m_activeAudioProcesses = processes;

        if (m_currentProcessId && std::ranges::none_of(processes, [this](const AudioProcessInfo &process) {
                return process.pid == *m_currentProcessId;
            })) {
            m_currentProcessId.reset();
            post([](CallSensorV2 &sensor) { sensor.m_delegate->callDidEnd(); });
            return false;
        }
        if (!meetings.isEmpty()) {
            const std::optional<DesktopWindow> frontmost
                = m_dependencies.frontmostApplication ? m_dependencies.frontmostApplication() : std::nullopt;
            const MeetingProcess primary
                = primaryProcess(meetings, previousPids, frontmostBundleId(frontmost), m_currentProcessId);
            if (m_currentProcessId && primary.pid == *m_currentProcessId) {
                post([](CallSensorV2 &) {});
                return false;
            }
            post([primary](CallSensorV2 &sensor) { sensor.m_delegate->callDidStart(primary.pid, primary.appName); });
            return false;
        }
        m_currentProcessId.reset();
        if (previousMeetings.isEmpty()) {
            post([](CallSensorV2 &sensor) { sensor.m_delegate->microphoneDidTurnOff(); });
            return processes.isEmpty();
        }
        post([](CallSensorV2 &) {});
        return false;
    }

    // Delivers one poll's event, then its end. The sensor stops this thread before it goes, and
    // events still queued for it go with it.
    template <typename Event> void post(Event event)
    {
        QMetaObject::invokeMethod(
            &m_sensor,
            [sensor = &m_sensor, event = std::move(event)] {
                if (sensor->m_delegate) {
                    event(*sensor);
                }
                Q_EMIT sensor->pollFinished();
            },
            Qt::QueuedConnection);
    }

    CallSensorV2 &m_sensor;
    const Dependencies m_dependencies;
    QTimer *m_timer = nullptr;
    bool m_isMonitoring = false;
    // Polls in a row that found nothing to watch.
    int m_quietPolls = 0;
    QList<AudioProcessInfo> m_activeAudioProcesses;
    std::optional<qint32> m_currentProcessId;
    bool m_queryFailing = false;
};

CallSensorV2::Dependencies CallSensorV2::Dependencies::system(std::shared_ptr<AppLogger> appLogger)
{
    Dependencies dependencies;
    dependencies.fetchAudioProcesses = []() -> std::optional<QList<AudioProcessInfo>> {
        const auto outputs = PulseContext::shared()->sourceOutputs();
        if (!outputs) {
            return std::nullopt;
        }
        return audioProcesses(*outputs);
    };
    // Only the monitor thread uses it.
    dependencies.frontmostApplication
        = [windows = std::make_shared<DesktopWindows>()] { return windows->activeWindow(); };
    dependencies.watchAudioInput = audioInputWatch(PulseContext::shared());
    dependencies.appLogger = std::move(appLogger);
    return dependencies;
}

CallSensorV2::CallSensorV2(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_watchAudioInput(dependencies.watchAudioInput)
    , m_monitor(new Monitor(*this, std::move(dependencies)))
{
    m_thread.setObjectName(u"CallSensor"_s);
    m_monitor->moveToThread(&m_thread);
    m_thread.start(QThread::LowPriority);
}

CallSensorV2::~CallSensorV2()
{
    m_inputChanges.cancel();
    QMetaObject::invokeMethod(
        m_monitor, [monitor = m_monitor] { monitor->shutDown(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_monitor;
}

void CallSensorV2::startMonitoring()
{
    if (m_isMonitoring) {
        return;
    }
    m_isMonitoring = true;
    // Before the first poll, so that no change after it goes unseen.
    if (m_watchAudioInput) {
        m_inputChanges = m_watchAudioInput([monitor = m_monitor] {
            QMetaObject::invokeMethod(
                monitor, [monitor] { monitor->inputChanged(); }, Qt::QueuedConnection);
        });
    }
    QMetaObject::invokeMethod(
        m_monitor, [monitor = m_monitor] { monitor->start(); }, Qt::QueuedConnection);
}

void CallSensorV2::stopMonitoring()
{
    m_isMonitoring = false;
    m_inputChanges.cancel();
    QMetaObject::invokeMethod(
        m_monitor, [monitor = m_monitor] { monitor->stop(); }, Qt::QueuedConnection);
}

void CallSensorV2::setCurrentProcessId(qint32 pid)
{
    QMetaObject::invokeMethod(
        m_monitor, [monitor = m_monitor, pid] { monitor->setCurrentProcessId(pid); }, Qt::QueuedConnection);
}

void CallSensorV2::checkNow()
{
    QMetaObject::invokeMethod(
        m_monitor, [monitor = m_monitor] { monitor->check(); }, Qt::QueuedConnection);
}

CallSensorV2::InputWatch CallSensorV2::audioInputWatch(std::shared_ptr<PulseContext> context)
{
    return [context = std::move(context)](std::function<void()> onChange) {
        return context->subscribe([onChange = std::move(onChange)](const PulseChange &change) {
            using Kind = PulseChange::Kind;
            switch (change.kind) {
            case Kind::sourceOutputAdded:
            case Kind::sourceOutputRemoved:
            case Kind::sourceOutputChanged:
            // Streams may have opened while the server was away.
            case Kind::connectionEstablished:
                onChange();
                break;
            default:
                break;
            }
        });
    };
}

QList<AudioProcessInfo> CallSensorV2::audioProcesses(const QList<PulseSourceOutputInfo> &outputs)
{
    QList<AudioProcessInfo> processes;
    for (const PulseSourceOutputInfo &output : outputs) {
        if (output.corked) {
            continue;
        }
        bool isNumber = false;
        const qint32 pid = output.properties.value(u"application.process.id"_s).toInt(&isNumber);
        if (!isNumber || pid <= 0) {
            continue;
        }
        AudioProcessInfo process;
        process.objectID = output.index;
        process.pid = pid;
        // A sandboxed application's id is the one its desktop file carries.
        for (const QString &key : { u"pipewire.access.portal.app_id"_s, u"application.id"_s }) {
            if (const QString value = output.properties.value(key); !value.isEmpty()) {
                process.bundleID = value;
                break;
            }
        }
        process.processBinary = output.properties.value(u"application.process.binary"_s);
        process.applicationName = output.properties.value(u"application.name"_s);
        processes.append(std::move(process));
    }
    return processes;
}

QList<MeetingProcess> CallSensorV2::meetingProcesses(const QList<AudioProcessInfo> &processes)
{
    QList<MeetingProcess> meetings;
    for (const AudioProcessInfo &process : processes) {
        QString bundleId = process.bundleID.value_or(process.processBinary);
        if (bundleId.isEmpty()) {
            bundleId = unknown;
        }
        QString name = process.applicationName;
        if (name.isEmpty()) {
            name = fallbackName(bundleId);
        }
        if (name.isEmpty()) {
            name = unknown;
        }
        const auto mapping = matchMeetingApp({ bundleId, process.processBinary }, name);
        if (mapping) {
            meetings.append({ process.pid, mapping->appName, mapping->canonicalBundleId });
        }
    }
    return meetings;
}

std::optional<QString> CallSensorV2::frontmostBundleId(const std::optional<DesktopWindow> &frontmost)
{
    if (!frontmost || (frontmost->executableName.isEmpty() && frontmost->windowClass.isEmpty())) {
        return std::nullopt;
    }
    const auto mapping = matchMeetingApp({ frontmost->executableName }, frontmost->windowClass);
    return mapping ? std::optional(mapping->canonicalBundleId) : std::nullopt;
}

MeetingProcess CallSensorV2::primaryProcess(const QList<MeetingProcess> &processes, const QSet<qint32> &previousPids,
    const std::optional<QString> &frontmostBundleId, std::optional<qint32> linkedPid)
{
    if (frontmostBundleId) {
        const auto front = std::ranges::find(processes, *frontmostBundleId, &MeetingProcess::bundleId);
        if (front != processes.end()) {
            return *front;
        }
    }
    for (auto process = processes.rbegin(); process != processes.rend(); ++process) {
        if (!previousPids.contains(process->pid)) {
            return *process;
        }
    }
    if (linkedPid) {
        const auto linked = std::ranges::find(processes, *linkedPid, &MeetingProcess::pid);
        if (linked != processes.end()) {
            return *linked;
        }
    }
    return processes.last();
}

} // namespace kestrelune
