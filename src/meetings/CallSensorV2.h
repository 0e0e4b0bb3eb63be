#pragma once

#include "platform/audio/PulseContext.h"
#include "platform/x11/DesktopWindows.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class AppLogger;

// One process that is taking audio input: a recording stream of the sound server.
struct AudioProcessInfo {
    // The sound server's stream index.
    quint32 objectID = 0;
    qint32 pid = 0;
    // The application's own identifier as its stream announces it (a sandbox's application id, or
    // "application.id"); absent when the stream names none.
    std::optional<QString> bundleID;
    // "application.process.binary" and "application.name": what the desktop knows of the process.
    QString processBinary;
    QString applicationName;
    bool isRunning = true;

    bool operator==(const AudioProcessInfo &) const = default;
};

// A process recognised as a meeting application.
struct MeetingProcess {
    qint32 pid = 0;
    QString appName;
    // The matching row's canonical identifier, not the process's own.
    QString bundleId;

    bool operator==(const MeetingProcess &) const = default;
};

// Receives the detector's events, on the main thread.
class CallStatusDelegateV2 {
public:
    virtual ~CallStatusDelegateV2() = default;
    virtual void callDidStart(qint32 pid, const QString &appName) = 0;
    virtual void callDidEnd() = 0;
    virtual void microphoneDidTurnOff() = 0;
};

// Decides from the processes taking audio input whether the user is in a call in a meeting
// application or a browser, and in which. Polls every 3 s on a thread of its own; the events reach
// the delegate on the main thread, in the order each poll found them. The delegate owns the sensor,
// so it outlives every delivery.
//
// While no process takes input and no call is linked, it reports the microphone off twice, 3 s apart,
// then stops polling and waits for the sound server to report a change of its recording streams (or
// to come back after it went away); a change polls at once and, when anything takes input, the 3 s
// polls resume.
//
// A poll whose process query fails is skipped: it changes nothing and posts nothing, where an empty
// answer would end the linked call (and with it the user's recording) for a hiccup of the server.
//
// Main thread: every member. The poll's state (the previous process list, the linked process) belongs
// to the monitor thread, and the main thread's requests reach it in the order they were made.
class CallSensorV2 : public QObject {
    Q_OBJECT

public:
    // Called on the monitor thread. Nothing when the query failed.
    using ProcessLister = std::function<std::optional<QList<AudioProcessInfo>>()>;
    // Called on the monitor thread. Nothing without a window manager publishing the active window.
    using FrontmostLookup = std::function<std::optional<DesktopWindow>()>;
    // Called on the main thread; calls `onChange` there whenever the processes taking input may have
    // changed, until the subscription it gives is dropped.
    using InputWatch = std::function<PulseSubscription(std::function<void()> onChange)>;

    static constexpr std::chrono::milliseconds checkInterval { 3000 };

    struct Dependencies {
        ProcessLister fetchAudioProcesses;
        FrontmostLookup frontmostApplication;
        // Without one the sensor never stops polling.
        InputWatch watchAudioInput;
        std::chrono::milliseconds interval = checkInterval;
        // Failed queries are logged here when set.
        std::shared_ptr<AppLogger> appLogger;

        // The process's sound server and $DISPLAY's window manager.
        [[nodiscard]] static Dependencies system(std::shared_ptr<AppLogger> appLogger);
    };

    explicit CallSensorV2(Dependencies dependencies, QObject *parent = nullptr);
    ~CallSensorV2() override;
    CallSensorV2(const CallSensorV2 &) = delete;
    CallSensorV2 &operator=(const CallSensorV2 &) = delete;

    // Not retained; the owner assigns it right after creating the sensor.
    void setDelegate(CallStatusDelegateV2 *delegate) { m_delegate = delegate; }

    // The first poll runs at once. Nothing while monitoring.
    void startMonitoring();
    // Forgets the linked process and the previous process list, also when not monitoring.
    void stopMonitoring();
    // The process whose end is to be reported, linked when a recording starts from its meeting.
    void setCurrentProcessId(qint32 pid);
    [[nodiscard]] bool isMonitoring() const { return m_isMonitoring; }

    // Queues one poll now, whether or not monitoring.
    void checkNow();

    // Watches the server's recording streams, and the server coming back after it went away.
    [[nodiscard]] static InputWatch audioInputWatch(std::shared_ptr<PulseContext> context);
    // The processes taking input among the server's recording streams: corked streams take nothing,
    // and a stream that names no process cannot be told apart and is left out.
    [[nodiscard]] static QList<AudioProcessInfo> audioProcesses(const QList<PulseSourceOutputInfo> &outputs);
    // The meeting processes among `processes`, in their order.
    [[nodiscard]] static QList<MeetingProcess> meetingProcesses(const QList<AudioProcessInfo> &processes);
    // The canonical identifier of the frontmost application's row, when it is a meeting application.
    [[nodiscard]] static std::optional<QString> frontmostBundleId(const std::optional<DesktopWindow> &frontmost);
    // `processes` is never empty.
    [[nodiscard]] static MeetingProcess primaryProcess(const QList<MeetingProcess> &processes,
        const QSet<qint32> &previousPids, const std::optional<QString> &frontmostBundleId,
        std::optional<qint32> linkedPid);

Q_SIGNALS:
    // After the events of one poll, also of a skipped one.
    void pollFinished();

private:
    class Monitor;
    friend class Monitor;

    const InputWatch m_watchAudioInput;
    QThread m_thread;
    Monitor *m_monitor = nullptr;
    PulseSubscription m_inputChanges;
    CallStatusDelegateV2 *m_delegate = nullptr;
    bool m_isMonitoring = false;
};

} // namespace kestrelune
