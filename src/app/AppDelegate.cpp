/*
 * Carries a launch through to an open database, and decides for each request to quit whether the
 * process ends or only hides. Requests pass through `applicationShouldTerminate`, while
 * termination signals go straight to `terminate`; both end in the same coroutine, which stops a
 * running recording before it calls `quit`. Alongside this, changes of the recording state take
 * and release a lock that delays power-off. The coroutines can outlive the delegate, so after
 * waiting they check `m_lifetime` before touching members.
 */
#include "app/AppDelegate.h"

#include "app/WindowHelpers.h"
#include "foundation/APIClientProtocol.h"
#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "foundation/ClientDiagnostics.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/ProcessFlags.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/desktop/TerminationSignals.h"
#include "recordings/DatabaseError.h"
#include "recordings/DatabaseManager.h"
#include "recordingsession/RecordingViewModel.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

AppDelegate::AppDelegate(ServiceContainer &container, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_dependencies(std::move(dependencies))
    , m_signals(std::make_unique<TerminationSignals>())
{
    // The system (or the user at a terminal) ends the process: what is being recorded is kept first.
    connect(m_signals.get(), &TerminationSignals::terminationRequested, this, [this] { startDetached(terminate()); });
}

// Defined here because the header only forward-declares `TerminationSignals`, and the `unique_ptr`
// needs the complete type to delete it.
AppDelegate::~AppDelegate() = default;

void AppDelegate::setRecordingViewModel(RecordingViewModel *recordingViewModel)
{
    // The earlier model must stop driving the lock, which from here on follows the new one alone.
    if (m_recordingViewModel) {
        disconnect(m_recordingViewModel, nullptr, this, nullptr);
    }
    m_recordingViewModel = recordingViewModel;
    if (recordingViewModel != nullptr) {
        connect(
            recordingViewModel, &RecordingViewModel::recordingStateChanged, this, &AppDelegate::updateShutdownDelay);
    }
    // The signal reports only changes, so a model that is already recording when it is set has to
    // be picked up here.
    updateShutdownDelay();
}

QCoro::Task<void> AppDelegate::applicationDidFinishLaunching()
{
    // A second call keeps the manager it has, so power-off is never connected twice. The update at
    // the end serves a recording that began before there was a manager to ask for a lock.
    if (!m_loginManager && m_dependencies.makeLoginManager) {
        m_loginManager = m_dependencies.makeLoginManager();
        connect(m_loginManager.get(), &LoginManager::prepareForShutdown, this, &AppDelegate::handlePrepareForShutdown);
        updateShutdownDelay();
    }
    m_crashReporter = std::make_unique<CrashReporter>(m_dependencies.crashReporter);
    m_crashReporter->start();
    migrateUserDefaultsFromSandbox(*m_dependencies.defaults, m_dependencies.sandboxLocations);
    migrateApplicationSupportFromSandbox(*m_dependencies.defaults, m_dependencies.sandboxLocations);
    m_container.resolve(servicekey::appLogger)->logAppLaunch();
    m_container.resolve(servicekey::postHogAnalytics)->capture(u"desktop_app_opened"_s);
    // Opening waits for the file and for the database's own thread, for long on a busy machine: the
    // main thread goes on with its events meanwhile.
    auto opening = detail::runOnWorkerThread(
        [manager = m_container.resolve(servicekey::databaseManager)] { manager->initialize(); });
    // Neither handler rethrows, so the launch task completes normally after these failures; only a
    // `DatabaseError` is also announced by signal.
    try {
        co_await std::move(opening);
    } catch (const DatabaseError &error) {
        ClientDiagnostics::printLine(u"Failed to initialize database: "_s + error.errorDescription());
        // The database layer's own errors are written for the user, who can do something about them.
        Q_EMIT databaseUnavailable(error.errorDescription());
    } catch (const std::exception &error) {
        ClientDiagnostics::printLine(u"Failed to initialize database: "_s + describeError(error));
    }
}

// The order matters: power-off wins over everything, and the quit-completely flag is read only
// once permissions are granted. If no check applies, the window is hidden and the request is
// cancelled.
AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    if (processflags::systemIsPoweringOff) {
        return TerminateReply::terminateNow;
    }
    if (!processflags::requiredPermissionsGranted) {
        return TerminateReply::terminateNow;
    }
    if (processflags::quitCompletelyRequested) {
        // The flag is used up by one request, so a later ordinary one hides the application again.
        processflags::quitCompletelyRequested = false;
        return TerminateReply::terminateNow;
    }
    // Without a tray nothing could bring a hidden application back.
    if (m_dependencies.menuBarItemAvailable && !m_dependencies.menuBarItemAvailable()) {
        return TerminateReply::terminateNow;
    }
    hideToMenuBar();
    return TerminateReply::terminateCancel;
}

void AppDelegate::requestTermination()
{
    if (applicationShouldTerminate() == TerminateReply::terminateNow) {
        startDetached(terminate());
    }
}

void AppDelegate::systemWillPowerOff()
{
    processflags::systemIsPoweringOff = true;
    processflags::quitCompletelyRequested = true;
}

void AppDelegate::handlePrepareForShutdown(bool start)
{
    if (!start) {
        return;
    }
    systemWillPowerOff();
    // The login manager sends no request to end of its own; power-off is that request.
    requestTermination();
}

QCoro::Task<void> AppDelegate::terminate()
{
    if (m_isTerminating) {
        co_return;
    }
    m_isTerminating = true;
    // The weak pointer expires together with the delegate, which may be destroyed while the
    // recording is being stopped.
    const std::weak_ptr<int> lifetime = m_lifetime;
    if (const QPointer<RecordingViewModel> recording = m_recordingViewModel;
        recording && recording->recordingState() != RecordingViewState::idle) {
        auto keeping = recording->stopRecordingForSystemSleep();
        co_await std::move(keeping);
        if (lifetime.expired()) {
            co_return;
        }
    }
    // Released only after the recording has been stopped, because the lock is what holds power-off
    // back until then.
    m_shutdownDelay.release();
    Q_EMIT terminating();
    if (m_dependencies.quit) {
        m_dependencies.quit();
    }
}

// Brings the lock in line with the recording state. It can be called at any time: nothing is
// requested while a lock is held or a request is on its way.
void AppDelegate::updateShutdownDelay()
{
    const bool recording
        = m_recordingViewModel != nullptr && m_recordingViewModel->recordingState() != RecordingViewState::idle;
    if (!recording) {
        ++m_shutdownDelayGeneration;
        // During termination the lock stays, even though stopping the recording makes the state
        // idle; `terminate` releases it itself.
        if (!m_isTerminating) {
            m_shutdownDelay.release();
        }
        return;
    }
    if (!m_shutdownDelay.isHeld() && !m_isRequestingShutdownDelay && m_loginManager) {
        startDetached(takeShutdownDelay(++m_shutdownDelayGeneration));
    }
}

// The generation tells whether the answer is still wanted. A recording starts and asks with 1,
// then ends, which raises the counter to 2; the answer for 1 is not stored, and if another
// recording runs by then, `updateShutdownDelay` asks again with 3.
QCoro::Task<void> AppDelegate::takeShutdownDelay(quint64 generation)
{
    m_isRequestingShutdownDelay = true;
    const std::weak_ptr<int> lifetime = m_lifetime;
    // A reference of its own keeps the login manager alive during the wait, even if the delegate
    // goes.
    const auto loginManager = m_loginManager;
    InhibitorLock lock;
    std::optional<QString> failure;
    try {
        auto inhibiting
            = loginManager->inhibit(u"shutdown"_s, shutdownDelayReason.toString(), LoginManager::InhibitMode::delay);
        lock = co_await std::move(inhibiting);
    } catch (const LoginManagerError &error) {
        failure = error.errorDescription();
    }
    if (lifetime.expired()) {
        co_return;
    }
    // Cleared before `updateShutdownDelay` can run below, which would otherwise take this request
    // for one still pending and ask for nothing.
    m_isRequestingShutdownDelay = false;
    if (failure) {
        m_container.resolve(servicekey::appLogger)
            ->log(u"Power-off delay unavailable"_s, AppLogCategory::recording, AppLogLevel::error,
                { { u"error"_s, *failure } });
        co_return;
    }
    // A recording that ended while the lock was asked for needs none.
    if (generation == m_shutdownDelayGeneration) {
        m_shutdownDelay = std::move(lock);
    } else {
        updateShutdownDelay();
    }
}

} // namespace kestrelune
