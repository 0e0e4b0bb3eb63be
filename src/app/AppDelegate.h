#pragma once

#include "app/SandboxMigrations.h"
#include "platform/crash/CrashReporter.h"
#include "platform/desktop/LoginManager.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace kestrelune {

class RecordingViewModel;
class ServiceContainer;
class TerminationSignals;
class UserDefaults;

// What the platform tells the application: that launching has finished, that it is asked to end,
// that the machine powers off, and SIGTERM or SIGINT. It decides whether a request to end the
// application ends the process or only hides it into the tray, and makes sure a running recording is
// kept in its recovery folder before the process ends. Main thread.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    enum class TerminateReply { terminateNow, terminateCancel };

    struct Dependencies {
        // The standard user defaults, which the migrations work on.
        std::shared_ptr<UserDefaults> defaults;
        SandboxLocations sandboxLocations;
        CrashReporter::Options crashReporter;
        // Makes the login manager whose power-off announcement ends the process, when launching has
        // finished; none leaves power-off unobserved.
        std::function<std::shared_ptr<LoginManager>()> makeLoginManager;
        // Whether a tray can show the application's icon: without one a hidden application could not be
        // brought back, so a quit request quits.
        std::function<bool()> menuBarItemAvailable;
        // Ends the event loop.
        std::function<void()> quit;
    };

    // The reason the login manager lists for the lock that delays power-off while a recording runs.
    static constexpr QStringView shutdownDelayReason { u"Kestrelune is saving a recording" };

    AppDelegate(ServiceContainer &container, Dependencies dependencies, QObject *parent = nullptr);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate &) = delete;
    AppDelegate &operator=(const AppDelegate &) = delete;

    // The recording whose state holds the power-off delay and which is kept before the process ends.
    void setRecordingViewModel(RecordingViewModel *recordingViewModel);

    // Observes power-off, starts the crash reporter, runs the migrations, logs the launch, sends
    // "desktop_app_opened" and opens the local database off the main thread; the task ends once the
    // database is open. A database failure is printed and launching goes on; one the user can act on
    // is announced by `databaseUnavailable` too.
    QCoro::Task<void> applicationDidFinishLaunching();

    // The termination policy, read at each request: power-off, missing permissions and a quit-completely
    // request end the process; otherwise the first window hides into the tray and the request is cancelled.
    TerminateReply applicationShouldTerminate();

    // A request to end the application (the window's close, a quit command): follows the policy.
    void requestTermination();

    // The machine is about to power off: every later request ends the process, and this one does.
    static void systemWillPowerOff();

    // Keeps a running recording in its recovery folder, then ends the event loop. Once.
    QCoro::Task<void> terminate();

    [[nodiscard]] bool isTerminating() const { return m_isTerminating; }
    [[nodiscard]] bool isShutdownDelayed() const { return m_shutdownDelay.isHeld(); }

Q_SIGNALS:
    // The terminate above has kept what was running and is about to end the event loop.
    void terminating();
    // Launching could not open the local database for a reason the user can act on (a full disk), which
    // `description` tells them; launching goes on without it.
    void databaseUnavailable(const QString &description);

private:
    void handlePrepareForShutdown(bool start);
    void updateShutdownDelay();
    QCoro::Task<void> takeShutdownDelay(quint64 generation);

    ServiceContainer &m_container;
    Dependencies m_dependencies;
    std::unique_ptr<TerminationSignals> m_signals;
    std::unique_ptr<CrashReporter> m_crashReporter;
    std::shared_ptr<LoginManager> m_loginManager;
    QPointer<RecordingViewModel> m_recordingViewModel;
    InhibitorLock m_shutdownDelay;
    quint64 m_shutdownDelayGeneration = 0;
    bool m_isRequestingShutdownDelay = false;
    bool m_isTerminating = false;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>();
};

} // namespace kestrelune
