/*
 * Launches an AppDelegate against throwaway services and checks its effect on the process: whether
 * a request to terminate quits or hides a window, and what a launch logs, sends and reports.
 * LaunchFixture fills a ServiceContainer whose log, analytics and database live in a temporary
 * folder and on a loopback HTTP service, and it counts calls to quit instead of ending the
 * process. A test sets the process flags or changes the fixture first, then constructs the
 * delegate, then launches it or asks it to terminate. The tests that need a login manager give the
 * delegate one on a private D-Bus daemon.
 */
#include "app/AppDelegate.h"
#include "app/kestreluneMacApp.h"
#include "foundation/AppInfo.h"
#include "foundation/AppLogger.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/ProcessFlags.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "loopback/FakeHttpService.h"
#include "recordings/DatabaseError.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/SmallFileSystem.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <csignal>
#include <unistd.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr QLatin1StringView analyticsToken { "phc_test" };

// The services the launch sequence reaches, in a temporary folder and on loopback.
struct LaunchFixture {
    // Declared first because paths, defaults and the registered services are all derived from it.
    // Members are destroyed in reverse order, so the folder is removed from disk after everything
    // that uses it has gone.
    QTemporaryDir folder;
    FakeHttpService analyticsService;
    AppPaths paths { folder.filePath(u"data/Kestrelune"_s), folder.filePath(u"config/Kestrelune"_s) };
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(paths);
    // Where the database manager keeps the database; another disk's folders for a test of that disk.
    AppPaths databasePaths = paths;
    ServiceContainer container;
    // Calls to the delegate's quit callback. The test process keeps running, so a test can tell
    // one quit from none or from two.
    int quits = 0;

    // The factories capture this and read the members when they run. That is why a test may still
    // replace databasePaths after constructing the fixture, as the full disk row does, provided it
    // happens before the launch. The fixture must stay at its address and outlive the delegate.
    LaunchFixture()
    {
        analyticsService.route("POST", u"/batch/"_s).respond(HttpResponse::json(QJsonObject { { u"status"_s, 1 } }));
        container.registerService(
            servicekey::appLogger, ServiceThread::any,
            [this] {
                AppLogger::Options options;
                options.logsFolder = paths.logsFolder();
                options.appVersionDescription = u"1.2.0 (42)"_s;
                return std::make_shared<AppLogger>(std::move(options));
            },
            ServiceLifetime::onePerProcess);
        container.registerService(
            servicekey::postHogAnalytics, ServiceThread::any,
            [this] {
                // AnalyticsHost is the loopback service's own address, so what the launch sends
                // ends up in analyticsService.requests(), where analyticsEvents() finds it.
                return std::make_shared<PostHogAnalytics>(QString(analyticsToken), defaults,
                    AppInfo(QJsonObject { { u"AnalyticsHost"_s, analyticsService.baseUrl().toString() } }));
            },
            ServiceLifetime::onePerProcess);
        container.registerService(
            servicekey::databaseManager, ServiceThread::any,
            [this] { return std::make_shared<DatabaseManager>(databasePaths); }, ServiceLifetime::onePerProcess);
    }

    // Builds a fresh set on each call, which the caller may alter before moving it into the
    // delegate. The quit callback points back at this fixture, while trayAvailable is copied into
    // its callback and stays fixed for that delegate.
    [[nodiscard]] AppDelegate::Dependencies dependencies(bool trayAvailable = true)
    {
        AppDelegate::Dependencies dependencies;
        dependencies.defaults = defaults;
        // No test creates anything under old/, so both sandbox migrations find nothing to move.
        // The launch test relies on this when it expects them to be marked as done.
        dependencies.sandboxLocations.legacyPreferencesFiles = { folder.filePath(u"old/prefs.plist"_s) };
        dependencies.sandboxLocations.legacyApplicationSupportDirectory = folder.filePath(u"old/support"_s);
        dependencies.sandboxLocations.currentApplicationSupportDirectory = paths.supportFolder();
        dependencies.crashReporter.crashesFolder = paths.crashesFolder();
        dependencies.menuBarItemAvailable = [trayAvailable] { return trayAvailable; };
        dependencies.quit = [this] { ++quits; };
        return dependencies;
    }

    // Joins the text of every file in the logs folder that can be opened. Flush the logger before
    // calling this, or entries still waiting to be written are missing from the result.
    [[nodiscard]] QString logText() const
    {
        QString text;
        for (const QFileInfo &file : QDir(paths.logsFolder()).entryInfoList(QDir::Files)) {
            QFile log(file.filePath());
            if (log.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(log.readAll());
            }
        }
        return text;
    }

    // Flattens the batches: one request can carry several events, so the size of the result counts
    // events and not requests. A body without a batch array adds nothing.
    [[nodiscard]] QList<QJsonObject> analyticsEvents() const
    {
        QList<QJsonObject> events;
        for (const RecordedRequest &request : analyticsService.requests()) {
            for (const QJsonValue &event : request.jsonBody().object().value(u"batch"_s).toArray()) {
                events.append(event.toObject());
            }
        }
        return events;
    }
};

// Each entry follows the order in which logind lists inhibitors: what is at 0, who at 1, why at 2
// and mode at 3. Matching the reason as well keeps another program's shutdown lock from counting.
// value() gives an empty string for an index past the end, so a short entry simply doesn't match.
bool holdsShutdownDelay(const PrivateSystemBus &bus)
{
    for (const QStringList &lock : bus.inhibitors()) {
        if (lock.value(0) == u"shutdown" && lock.value(2) == AppDelegate::shutdownDelayReason
            && lock.value(3) == u"delay") {
            return true;
        }
    }
    return false;
}

} // namespace

// When a request to end the application ends the process, what launching does, and that a recording
// is kept when the process is told to end.
class AppDelegateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // These flags belong to the process and not to a delegate, so they survive from one test to
    // the next. Without the reset, the power-off test would leave systemIsPoweringOff set and a
    // later test that expects a window to be hidden would see a quit.
    void init()
    {
        processflags::systemIsPoweringOff = false;
        processflags::quitCompletelyRequested = false;
        processflags::requiredPermissionsGranted = false;
    }

    // The first row is the one case that hides. Each row after it changes a single condition of
    // that row, which shows that any one of the four is enough on its own to end the process.
    void terminationPolicy_data()
    {
        QTest::addColumn<bool>("poweringOff");
        QTest::addColumn<bool>("permissionsGranted");
        QTest::addColumn<bool>("quitRequested");
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<bool>("terminates");

        QTest::newRow("all granted, nothing asked: hides") << false << true << false << true << false;
        QTest::newRow("a permission missing") << false << false << false << true << true;
        QTest::newRow("quit completely") << false << true << true << true << true;
        QTest::newRow("powering off") << true << true << false << true << true;
        QTest::newRow("no tray to come back from") << false << true << false << false << true;
    }

    void terminationPolicy()
    {
        QFETCH(bool, poweringOff);
        QFETCH(bool, permissionsGranted);
        QFETCH(bool, quitRequested);
        QFETCH(bool, trayAvailable);
        QFETCH(bool, terminates);
        processflags::systemIsPoweringOff = poweringOff;
        processflags::requiredPermissionsGranted = permissionsGranted;
        processflags::quitCompletelyRequested = quitRequested;
        // Constructed before the delegate so that it is destroyed after it; the delegate's quit
        // callback writes to fixture.quits.
        LaunchFixture fixture;
        AppDelegate delegate(fixture.container, fixture.dependencies(trayAvailable));
        QWidget first;
        QWidget second;
        first.show();
        second.show();
        // Mapping through the window manager of the test's display can be slow on a loaded machine.
        QVERIFY(QTest::qWaitForWindowExposed(&second, 20000));

        delegate.requestTermination();
        // Polled because the quit may come through the event loop. In the row that expects 0 the
        // comparison holds at once, and the check on the first window below tells whether the hide
        // took place.
        QTRY_COMPARE(fixture.quits, terminates ? 1 : 0);
        // A hide leaves the first window only hidden; the process goes on.
        QCOMPARE(first.isVisible(), terminates);
        // The second window stays on screen in either case: a hide takes just the first one, and a
        // quit leaves both to the end of the process.
        QVERIFY(second.isVisible());
        // The request to quit completely is used up by the termination it caused, even in the row
        // that set it to true. The power-off flag keeps its value, as nothing takes a shutdown
        // back here.
        QCOMPARE(processflags::quitCompletelyRequested.load(), false);
        QCOMPARE(processflags::systemIsPoweringOff.load(), poweringOff);
    }

    // Showing the window again must put the delegate back where it was: the second request has to
    // hide it once more and still answer terminateCancel, not treat the repeat as a wish to quit.
    void aSecondHideRequestHidesAgain()
    {
        processflags::requiredPermissionsGranted = true;
        LaunchFixture fixture;
        AppDelegate delegate(fixture.container, fixture.dependencies());
        QWidget window;
        window.show();
        QCOMPARE(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateCancel);
        QVERIFY(!window.isVisible());
        window.show();
        QCOMPARE(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateCancel);
        QVERIFY(!window.isVisible());
    }

    // The login manager announces power-off: the process ends, and every later request would too.
    void powerOffEndsTheProcess()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        processflags::requiredPermissionsGranted = true;
        LaunchFixture fixture;
        AppDelegate::Dependencies dependencies = fixture.dependencies();
        dependencies.makeLoginManager = [&bus] { return std::make_shared<LoginManager>(bus.connection()); };
        AppDelegate delegate(fixture.container, std::move(dependencies));
        // A D-Bus signal isn't kept for subscribers that arrive late, so the launch has to finish
        // before the signal below is emitted.
        QCoro::waitFor(delegate.applicationDidFinishLaunching());

        // PrepareForShutdown carries one boolean, hence the signature b; true means that the
        // shutdown is about to begin.
        QVERIFY(bus.emitManagerSignal(u"PrepareForShutdown"_s, u"b"_s, { true }));
        QTRY_COMPARE(fixture.quits, 1);
        QVERIFY(processflags::systemIsPoweringOff);
        // Asked twice because the answer must not use up the power-off state, in contrast to
        // quitCompletelyRequested, which is cleared after one use.
        QCOMPARE(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateNow);
        QCOMPARE(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateNow);
    }

    // SIGTERM while recording: the recording is kept in its recovery folder for the next start, the
    // power-off delay it held is let go and only then does the event loop end.
    void terminationSignalDuringARecordingLeavesARecoverableFolder()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        RecordingSessionFixture session(bus);
        session.scriptedEngine->capturedSeconds = 1.0;
        session.answerUploads();
        RecordingViewModel &model = session.makeController();
        LaunchFixture fixture;
        AppDelegate::Dependencies dependencies = fixture.dependencies();
        dependencies.makeLoginManager = [&bus] { return std::make_shared<LoginManager>(bus.connection()); };
        AppDelegate delegate(fixture.container, std::move(dependencies));
        delegate.setRecordingViewModel(&model);
        QCoro::waitFor(delegate.applicationDidFinishLaunching());
        // With no recording running there must be no delay lock yet, so the one found further down
        // can only have come from starting the recording.
        QVERIFY(!holdsShutdownDelay(bus));

        session.startRecording();
        // Checked from both sides: the delegate believes it holds the delay, and the bus really
        // lists a lock with its reason.
        QTRY_VERIFY(delegate.isShutdownDelayed());
        QVERIFY(holdsShutdownDelay(bus));
        // Read while the recording runs, because the model is idle after the signal and need not
        // have a current recovery directory any more.
        const QDir folder(model.currentRecoveryDirectory()->toLocalFile());
        const qsizetype requestsBefore = session.api.requests().size();

        // raise() sends the signal to the test process itself. SIGTERM's default action would end
        // the whole test program here, so getting past this line already depends on the delegate
        // having taken the signal over.
        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_COMPARE(fixture.quits, 1);
        QCOMPARE(model.recordingState(), RecordingViewState::idle);
        QVERIFY(folder.exists());
        QVERIFY(QFile::exists(folder.filePath(recoveryfile::microphoneAudio.toString())));
        QFile id(folder.filePath(recoveryfile::recordingId.toString()));
        QVERIFY(id.open(QIODevice::ReadOnly));
        // The file holds the bare id, with no line break or other bytes around it.
        QCOMPARE(id.readAll(), QByteArray("rec-42"));
        // Kept, not sent: the next start uploads it.
        QCOMPARE(session.api.requests().size(), requestsBefore);
        // The delegate has dropped its delay by the time it quits, so this is compared at once.
        // The bus may notice the closed lock a little later, which is why the next check polls.
        QVERIFY(!delegate.isShutdownDelayed());
        QTRY_VERIFY(!holdsShutdownDelay(bus));
    }

    void launchLogsAndAnnouncesTheOpenedApplication()
    {
        LaunchFixture fixture;
        // Stored before the launch, since the opened event takes its user from the cached one: id
        // 77 here has to come back as the event's user_id.
        fixture.defaults->set(
            defaultskey::cachedCurrentUser, QByteArray(R"({"id":77,"email":"ada@example.com","name":"Ada"})"));
        AppDelegate delegate(fixture.container, fixture.dependencies());
        StdoutCapture output;
        QCoro::waitFor(delegate.applicationDidFinishLaunching());
        QVERIFY(output.lines().filter(u"Failed to initialize database"_s).isEmpty());

        // Brings the entries written during the launch into the log file, which logText() reads
        // from disk.
        fixture.container.resolve(servicekey::appLogger)->flush();
        QVERIFY(fixture.logText().contains(u"App launched"_s));
        QVERIFY(fixture.logText().contains(u"app_version=1.2.0 (42)"_s));
        // The event travels over HTTP and can arrive after the launch has finished, so it is
        // waited for. Exactly one is expected; a second would mean that one launch was announced
        // twice.
        QTRY_COMPARE(fixture.analyticsEvents().size(), 1);
        const QJsonObject event = fixture.analyticsEvents().first();
        QCOMPARE(event.value(u"event"_s).toString(), u"desktop_app_opened"_s);
        QCOMPARE(event.value(u"properties"_s).toObject().value(u"user_id"_s).toInteger(), 77);
        QVERIFY(QFile::exists(fixture.paths.databaseFile()));
        // No old container: the migrations only mark themselves done.
        QCOMPARE(fixture.defaults->get(defaultskey::userDefaultsSandboxMigration), std::optional(true));
        QCOMPARE(fixture.defaults->get(defaultskey::appSupportSandboxMigration), std::optional(true));
    }

    void aDatabaseThatCannotOpenIsReportedAndLaunchingGoesOn_data()
    {
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("a folder in the file's place") << false;
        QTest::newRow("a full disk") << true;
    }

    void aDatabaseThatCannotOpenIsReportedAndLaunchingGoesOn()
    {
        QFETCH(bool, diskFull);
        LaunchFixture fixture;
        std::unique_ptr<FailingDisk> disk;
        if (diskFull) {
            if (::geteuid() != 0) {
                QSKIP("the full disk is a file system mounted as root");
            }
            // Blocks smaller than a memory page and no room kept back for root, whom the test runs as.
            disk = std::make_unique<FailingDisk>(u"4M"_s, QStringList { u"-b"_s, u"1024"_s, u"-m"_s, u"0"_s });
            QVERIFY2(disk->isMounted(), qPrintable(disk->errorString()));
            fixture.databasePaths
                = AppPaths(disk->filePath(u"data/Kestrelune"_s), disk->filePath(u"config/Kestrelune"_s));
            // Creates the database while there is still room, then the rest of the disk is filled.
            // The launch therefore meets an existing database it has no space to work with, not a
            // folder it fails to create.
            DatabaseManager(fixture.databasePaths).initialize();
            QVERIFY(disk->leaveFree(0));
        } else {
            QVERIFY(QDir().mkpath(fixture.paths.supportFolder()));
            // A folder where the database file belongs.
            QVERIFY(QDir().mkpath(fixture.paths.databaseFile()));
        }
        AppDelegate delegate(fixture.container, fixture.dependencies());
        // Must be listening before the launch, because the signal is emitted while it runs and a
        // spy doesn't see earlier emissions.
        QSignalSpy announced(&delegate, &AppDelegate::databaseUnavailable);
        StdoutCapture output;
        QCoro::waitFor(delegate.applicationDidFinishLaunching());
        const QStringList lines = output.lines().filter(u"Failed to initialize database: "_s);
        QCOMPARE(lines.size(), 1);
        // Being longer than the bare prefix means that the line also gives a reason. For the
        // folder row the wording is left open, since it depends on the database library.
        QVERIFY(lines.first().size() > u"Failed to initialize database: "_s.size());
        // Only what the user can act on comes to them; the rest is for the log.
        if (diskFull) {
            const QString description = DatabaseError::diskFull().errorDescription();
            QCOMPARE(lines.first(), u"Failed to initialize database: "_s + description);
            QCOMPARE(announced.size(), 1);
            // The signal's single argument is the same text that went to the output, so the user
            // and the log are told the same thing.
            QCOMPARE(announced.first().first().toString(), description);
        } else {
            QCOMPARE(announced.size(), 0);
        }
    }

    // Only the exact lower-case words light and dark choose an appearance. Everything else, a
    // missing value and "Dark" included, gives nullopt, the same result as auto.
    void themeValues_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<std::optional<Appearance>>("appearance");
        QTest::newRow("light") << std::optional(u"light"_s) << std::optional(Appearance::light);
        QTest::newRow("dark") << std::optional(u"dark"_s) << std::optional(Appearance::dark);
        QTest::newRow("auto") << std::optional(u"auto"_s) << std::optional<Appearance>();
        QTest::newRow("missing") << std::optional<QString>() << std::optional<Appearance>();
        QTest::newRow("other letter case") << std::optional(u"Dark"_s) << std::optional<Appearance>();
        QTest::newRow("anything else") << std::optional(u"sepia"_s) << std::optional<Appearance>();
    }

    void themeValues()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(std::optional<Appearance>, appearance);
        QCOMPARE(kestreluneMacApp::preferredAppearance(stored), appearance);
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(AppDelegateTest)
#include "AppDelegateTest.moc"
