/*
 * Fills a ServiceContainer through registerServices() and checks what resolve() hands out: which
 * keys give one shared object, which give a new one each time, and whether dependent objects
 * receive the shared ones. Comparisons are between pointers, so equal means the same object. Each
 * test builds its own container, but the temporary folder lives as long as the test class, so
 * files written by one test are still there for the next. Tests that need stored state write it to
 * disk before they register the services.
 */
#include "app/ServiceRegistrations.h"
#include "accounts/AccountEventBus.h"
#include "askai/repository/AskAIChatRepository.h"
#include "askai/service/AIChatServiceImpl.h"
#include "askai/service/AskAIHistoryService.h"
#include "dictation/DictationsRepository.h"
#include "foundation/AppInfo.h"
#include "foundation/AppLogger.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "recording/RecordingEngine.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingsRepository.h"
#include "recordingsession/RecordingViewModel.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <future>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

class ServiceRegistrationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The paths come out the same for every test. A failed check here makes Qt Test skip the test
    // function, so none runs without a usable folder.
    void init()
    {
        QVERIFY(m_folder.isValid());
        m_paths = std::make_unique<AppPaths>(
            m_folder.path() + u"/data/Kestrelune"_s, m_folder.path() + u"/config/Kestrelune"_s);
    }

    void loggerIsOnePerProcessFromAnyThreadAndWritesToTheLogsFolder()
    {
        ServiceContainer container;
        registerServices(container, *m_paths);
        // From here to the end of this test function any Qt warning is a failure, including those
        // Qt prints when an object is used from the wrong thread.
        QTest::failOnWarning(QRegularExpression(u".*"_s));

        const auto logger = container.resolve(servicekey::appLogger);
        // The explicit launch policy matters: without it the call could be deferred and run on
        // this same thread inside get(), and nothing would be tested across threads.
        auto fromWorker = std::async(std::launch::async, [&] { return container.resolve(servicekey::appLogger); });
        QCOMPARE(fromWorker.get(), logger);

        logger->logAppLaunch();
        // The file is read right below, so buffered entries have to be on disk by then.
        logger->flush();
        const QStringList files = QDir(m_paths->logsFolder()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile file(m_paths->logsFolder() + u'/' + files.front());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The expected version is built from the same application info, so a version change does
        // not break the test. Only the end of the file is compared, which leaves open what
        // precedes the level on the line.
        const AppInfo &info = AppInfo::main();
        const QString version = AppLogger::versionDescription(
            info.string(appinfokey::shortVersion), info.string(appinfokey::buildNumber));
        QVERIFY(QString::fromUtf8(file.readAll())
                    .endsWith(u"[INFO] [AppUpdate] App launched | app_version="_s + version + u'\n'));
    }

    void analyticsIsOnePerProcessAndReadsTheStandardDefaults()
    {
        {
            // The inner scope ends this writer before the container opens its own defaults on the
            // same paths, so two objects never hold the file at once.
            UserDefaults defaults(*m_paths);
            defaults.set(u"cached_current_user"_s, QByteArray(R"({"id": 31, "email": "ada@example.com"})"));
            QVERIFY(defaults.synchronize());
        }
        ServiceContainer container;
        registerServices(container, *m_paths);

        const auto analytics = container.resolve(servicekey::postHogAnalytics);
        auto fromWorker
            = std::async(std::launch::async, [&] { return container.resolve(servicekey::postHogAnalytics); });
        QCOMPARE(fromWorker.get(), analytics);
        // The 31 can only come from the JSON stored above, which shows that analytics reads the
        // defaults under the given paths.
        QCOMPARE(analytics->cachedUserId(), std::optional<qint64>(31));
        // Nothing is set up at creation.
        QVERIFY(!analytics->didSetupSDK());
    }

    void dictationHistoryIsOnePerProcessAndForgetsTheUserAtSignOut()
    {
        {
            UserDefaults defaults(*m_paths);
            defaults.set(u"mac_cached_dictations"_s,
                QByteArray(
                    R"([{"id":"7","duration":10,"transcript":"kept","created_at":"2025-01-01T00:00:00.000Z"}])"));
            QVERIFY(defaults.synchronize());
        }
        ServiceContainer container;
        registerServices(container, *m_paths);

        // Resolved before the sign-out is sent, so that the repository exists to hear it. The
        // stored transcript is available at once, with no call to load it.
        const auto repository = container.resolve(servicekey::dictationsRepository);
        QCOMPARE(container.resolve(servicekey::dictationsRepository), repository);
        QCOMPARE(repository->latestDictationText(), std::optional<QString>(u"kept"_s));

        container.resolve(servicekey::accountEventBus)->signedOut.send(SignedOutEvent {});
        // No event loop runs between the sending and this check, so the repository has to empty
        // itself within send().
        QVERIFY(repository->dictations().isEmpty());
        QCOMPARE(repository->latestDictationText(), std::nullopt);
    }

    // Every chat works through the one chat client, so cancelling stops the latest answer of any of them.
    void askAIRepositoriesAreNewEachTimeOverOneChatClient()
    {
        ServiceContainer container;
        registerServices(container, *m_paths);

        const auto chatService = container.resolve(servicekey::aiChatService);
        QVERIFY(chatService);
        QCOMPARE(container.resolve(servicekey::aiChatService), chatService);
        // The first object is held in a local while the second is resolved. Were it released, a
        // new one could be placed at the same address and look like the same object.
        const auto repository = container.resolve(servicekey::askAIChatRepository);
        QVERIFY(repository && repository != container.resolve(servicekey::askAIChatRepository));
        const auto history = container.resolve(servicekey::askAIHistoryService);
        QVERIFY(history && history != container.resolve(servicekey::askAIHistoryService));
    }

    // One engine for the process, built with its captures and pipeline but starting nothing.
    void recordingEngineIsOnePerProcessAndIdle()
    {
        ServiceContainer container;
        registerServices(container, *m_paths);

        // The cast gives null if another implementation is registered under the key, so the next
        // check covers the concrete class as well as the presence of an engine.
        const auto engine = std::dynamic_pointer_cast<RecordingEngine>(container.resolve(servicekey::recordingEngine));
        QVERIFY(engine);
        QCOMPARE(container.resolve(servicekey::recordingEngine), engine);
        QVERIFY(!engine->currentFilePath());
        // Stopping without a recording is reported as an error and is not silently accepted.
        QCOMPARE(failureOf<RecordingEngineError>(engine->stopRecording()).value().errorDescription(),
            u"No recording in progress"_s);
    }

    // The recording controller works on the very services the rest of the application shares.
    void recordingControllerTakesTheSharedServices()
    {
        ServiceContainer container;
        registerServices(container, *m_paths);

        const RecordingViewModel::Dependencies dependencies
            = RecordingViewModel::Dependencies::fromContainer(container);
        // Each comparison guards against a controller that works on a private copy, whose changes
        // the rest of the application would not see. The login manager is only checked for
        // presence.
        QCOMPARE(dependencies.recordingsRepository, container.resolve(servicekey::recordingsRepository));
        QCOMPARE(dependencies.recordingService, container.resolve(servicekey::recordingService));
        QCOMPARE(dependencies.appLogger, container.resolve(servicekey::appLogger));
        QCOMPARE(dependencies.postHogAnalytics, container.resolve(servicekey::postHogAnalytics));
        QCOMPARE(dependencies.recordingRecoveryStore, container.resolve(servicekey::recordingRecoveryStore));
        QCOMPARE(dependencies.activeRecordingSessionStore, container.resolve(servicekey::activeRecordingSessionStore));
        QCOMPARE(dependencies.recordingEngine, container.resolve(servicekey::recordingEngine));
        QCOMPARE(dependencies.userDefaults, container.resolve(servicekey::userDefaults));
        QVERIFY(dependencies.loginManager);

        // Building the controller must not start a recording. No test here stores a screen sharing
        // choice, so hiding is what applies without one.
        const RecordingViewModel controller(dependencies);
        QCOMPARE(controller.recordingState(), RecordingViewState::idle);
        QVERIFY(controller.hideFromScreenShare());
    }

private:
    QTemporaryDir m_folder;
    std::unique_ptr<AppPaths> m_paths;
};

KESTRELUNE_TEST_CLASS(ServiceRegistrationsTest)

#include "ServiceRegistrationsTest.moc"
