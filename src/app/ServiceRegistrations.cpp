#include "app/ServiceRegistrations.h"

#include "accounts/AccountEventBus.h"
#include "accounts/AuthService.h"
#include "accounts/KeychainTokenManager.h"
#include "accounts/RequestTokenProvider.h"
#include "accounts/UserSessionManager.h"
#include "accounts/WebAuthService.h"
#include "askai/repository/AskAIChatRepository.h"
#include "askai/service/AIChatServiceImpl.h"
#include "askai/service/AskAIHistoryService.h"
#include "dictation/AVCaptureDictationAudioController.h"
#include "dictation/DictationsRepository.h"
#include "dictation/ShortcutSettingsStore.h"
#include "foundation/APIClient.h"
#include "foundation/AppEnvironment.h"
#include "foundation/AppInfo.h"
#include "foundation/AppLogger.h"
#include "foundation/ConnectivityMonitor.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/DeviceInfo.h"
#include "foundation/HTTPSession.h"
#include "foundation/MonotonicClock.h"
#include "foundation/PostHogAnalytics.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "platform/desktop/FileManager.h"
#include "platform/realtimedb/RealtimeDatabase.h"
#include "recording/AudioInputDeviceProvider.h"
#include "recording/AudioMixer.h"
#include "recording/MicrophoneRecorder.h"
#include "recording/MicrophoneSettingsStore.h"
#include "recording/RecordingEngine.h"
#include "recording/ScreenAudioCapture.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/CreationService.h"
#include "recordings/DatabaseManager.h"
#include "recordings/FirebaseManager.h"
#include "recordings/PendingNoteEdits.h"
#include "recordings/RecordingRecoveryStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUploadHandoff.h"
#include "recordings/RecordingUsageEventBus.h"
#include "recordings/RecordingsAccountListener.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "recordings/RecordingsRepository.h"
#include "settings/service/SettingsRepository.h"
#include "settings/service/SettingsService.h"
#include "transcription/MultiSocketTranscriptionService.h"
#include "transcription/ScribeAuthService.h"
#include "transcription/SpeechmaticsAuthService.h"
#include "ui/RemoteImageLoader.h"
#include "ui/RevealFolder.h"

#include <QCoreApplication>
#include <QDesktopServices>

#include <mutex>

namespace kestrelune {
namespace {

// What several registrations share: the application's paths and the one store of user defaults.
class SharedParts {
public:
    explicit SharedParts(AppPaths paths)
        : m_paths(std::move(paths))
    {
    }

    [[nodiscard]] const AppPaths &paths() const { return m_paths; }

    // Made at first need, from whichever thread resolves first; it belongs to the main thread so
    // its coalesced writes run on an event loop that exists.
    [[nodiscard]] std::shared_ptr<UserDefaults> standardUserDefaults()
    {
        std::call_once(m_defaultsMade, [this] {
            m_defaults = std::make_shared<UserDefaults>(m_paths);
            if (const QCoreApplication *application = QCoreApplication::instance()) {
                m_defaults->moveToThread(application->thread());
            }
        });
        return m_defaults;
    }

private:
    AppPaths m_paths;
    std::once_flag m_defaultsMade;
    std::shared_ptr<UserDefaults> m_defaults;
};

} // namespace

void registerServices(ServiceContainer &container, AppPaths paths)
{
    const auto shared = std::make_shared<SharedParts>(std::move(paths));

    container.registerService(
        servicekey::appLogger, ServiceThread::any,
        [shared] {
            const AppInfo &info = AppInfo::main();
            AppLogger::Options options;
            options.logsFolder = shared->paths().logsFolder();
            options.subsystem = info.string(u"CFBundleIdentifier").value_or(AppLogger::defaultSubsystem.toString());
            options.appVersionDescription = AppLogger::versionDescription(
                info.string(appinfokey::shortVersion), info.string(appinfokey::buildNumber));
            options.revealFolder = [](const QString &folder) { revealFolderOrShowPath(FileManager(), folder); };
            return std::make_shared<AppLogger>(std::move(options));
        },
        ServiceLifetime::onePerProcess);

    container.registerService(
        servicekey::postHogAnalytics, ServiceThread::any,
        [shared] {
            const AppInfo &info = AppInfo::main();
            return std::make_shared<PostHogAnalytics>(
                PostHogAnalytics::readProjectToken(info), shared->standardUserDefaults(), info);
        },
        ServiceLifetime::onePerProcess);

    container.registerService(
        servicekey::userDefaults, ServiceThread::any, [shared] { return shared->standardUserDefaults(); },
        ServiceLifetime::onePerProcess);
    container.registerService(
        servicekey::tokenManager, ServiceThread::main,
        []() -> std::shared_ptr<TokenManaging> {
            return std::make_shared<KeychainTokenManager>(
                QStringLiteral("auth_token"), QStringLiteral("com.kestrelune.app.auth"));
        },
        ServiceLifetime::onePerProcess);
    container.registerService(
        servicekey::userSessionManager, ServiceThread::main,
        [shared] { return std::make_shared<UserSessionManager>(shared->standardUserDefaults()); },
        ServiceLifetime::onePerProcess);
    // Always the production root, whatever environment is chosen elsewhere.
    container.registerService(
        servicekey::apiClient, ServiceThread::main, [&container]() -> std::shared_ptr<APIClientProtocol> {
            return std::make_shared<APIClient>(apiBaseURL(AppEnvironment::production),
                HTTPSession::create(SessionConfiguration::standard(), SystemConnectivityMonitor::shared()),
                requestTokenProvider(container.resolve(servicekey::tokenManager),
                    container.resolve(servicekey::userSessionManager), container.resolve(servicekey::accountEventBus)));
        });
    container.registerService(
        servicekey::authService, ServiceThread::main, [&container]() -> std::shared_ptr<AuthServiceProtocol> {
            return std::make_shared<AuthService>(container.resolve(servicekey::apiClient));
        });
    container.registerService(
        servicekey::webAuthService, ServiceThread::main,
        [&container] {
            return std::make_shared<WebAuthService>(
                container.resolve(servicekey::tokenManager), container.resolve(servicekey::appLogger),
                [](const QUrl &url) { return QDesktopServices::openUrl(url); }, webAppURL(AppEnvironment::production),
                apiBaseURL(AppEnvironment::production));
        },
        ServiceLifetime::onePerProcess);
    container.registerService(
        servicekey::accountEventBus, ServiceThread::any, [] { return std::make_shared<AccountEventBus>(); },
        ServiceLifetime::onePerProcess);

    container.registerService(
        servicekey::databaseManager, ServiceThread::any,
        [shared] { return std::make_shared<DatabaseManager>(shared->paths()); }, ServiceLifetime::onePerProcess);
    container.registerService(
        servicekey::recordingsDBRepository, ServiceThread::main,
        [&container]() -> std::shared_ptr<RecordingsDBRepository> {
            const auto manager = container.resolve(servicekey::databaseManager);
            const auto session = container.resolve(servicekey::userSessionManager);
            return RecordingsDBRepositoryImpl::open(*manager, session, container.resolve(servicekey::appLogger));
        },
        ServiceLifetime::onePerProcess);

    container.registerService(
        servicekey::activeRecordingSessionStore, ServiceThread::any,
        [] { return std::make_shared<ActiveRecordingSessionStore>(); }, ServiceLifetime::onePerProcess);
    container.registerService(
        servicekey::recordingUsageEventBus, ServiceThread::any,
        [] { return std::make_shared<RecordingUsageEventBus>(); }, ServiceLifetime::onePerProcess);
    // The signed-in user is asked on the main thread, where the store is used, whoever built it.
    container.registerService(
        servicekey::recordingRecoveryStore, ServiceThread::any,
        [shared, &container]() -> std::shared_ptr<RecordingRecoveryStoreProtocol> {
            return std::make_shared<RecordingRecoveryStore>(
                shared->paths().recoveryFolder(), container.resolve(servicekey::audioMixer),
                [&container] { return container.resolve(servicekey::userSessionManager)->currentUserId(); },
                [&container] { return container.resolve(servicekey::recordingsDBRepository); });
        },
        ServiceLifetime::onePerProcess);
    // The only place the realtime-database client is configured.
    container.registerService(
        servicekey::firebaseManager, ServiceThread::main,
        [] {
            return std::make_shared<FirebaseManager>(
                std::make_shared<RealtimeDatabase>(FirebaseManager::defaultConfiguration(AppInfo::main())));
        },
        ServiceLifetime::onePerProcess);
    container.registerService(
        servicekey::recordingService, ServiceThread::main,
        [&container] {
            RecordingService::Dependencies dependencies;
            dependencies.apiClient = container.resolve(servicekey::apiClient);
            dependencies.firebaseManager = container.resolve(servicekey::firebaseManager);
            dependencies.recordingRecoveryStore = container.resolve(servicekey::recordingRecoveryStore);
            dependencies.activeRecordingSessionStore = container.resolve(servicekey::activeRecordingSessionStore);
            dependencies.recordingUsageEventBus = container.resolve(servicekey::recordingUsageEventBus);
            dependencies.appLogger = container.resolve(servicekey::appLogger);
            return std::make_shared<RecordingService>(std::move(dependencies));
        },
        ServiceLifetime::onePerProcess);
    container.registerService(
        servicekey::recordingsRepository, ServiceThread::main,
        [&container] {
            RecordingsRepository::Dependencies dependencies;
            dependencies.apiClient = container.resolve(servicekey::apiClient);
            dependencies.recordingService = container.resolve(servicekey::recordingService);
            dependencies.dbRepository = container.resolve(servicekey::recordingsDBRepository);
            dependencies.activeRecordingSessionStore = container.resolve(servicekey::activeRecordingSessionStore);
            dependencies.appLogger = container.resolve(servicekey::appLogger);
            return std::make_shared<RecordingsRepository>(std::move(dependencies));
        },
        ServiceLifetime::onePerProcess);
    container.registerService(
        servicekey::pendingNoteEdits, ServiceThread::main,
        [&container] {
            PendingNoteEdits::Dependencies dependencies;
            dependencies.recordingsRepository = container.resolve(servicekey::recordingsRepository);
            dependencies.dbRepository = container.resolve(servicekey::recordingsDBRepository);
            dependencies.apiClient = container.resolve(servicekey::apiClient);
            dependencies.userSessionManager = container.resolve(servicekey::userSessionManager);
            dependencies.events = container.resolve(servicekey::accountEventBus);
            dependencies.connectivityMonitor = SystemConnectivityMonitor::shared();
            dependencies.appLogger = container.resolve(servicekey::appLogger);
            dependencies.clock = MonotonicClock::system();
            return std::make_shared<PendingNoteEdits>(std::move(dependencies));
        },
        ServiceLifetime::onePerProcess);
    container.registerService(
        servicekey::recordingsAccountListener, ServiceThread::main,
        [&container] {
            RecordingsAccountListener::Dependencies dependencies;
            dependencies.events = container.resolve(servicekey::accountEventBus);
            dependencies.dbRepository = container.resolve(servicekey::recordingsDBRepository);
            dependencies.recordingsRepository = container.resolve(servicekey::recordingsRepository);
            dependencies.appLogger = container.resolve(servicekey::appLogger);
            return std::make_shared<RecordingsAccountListener>(std::move(dependencies));
        },
        ServiceLifetime::onePerProcess);
    container.registerService(
        servicekey::recordingUploadHandoff, ServiceThread::main,
        [&container] {
            RecordingUploadHandoff::Dependencies dependencies;
            dependencies.repository = container.resolve(servicekey::recordingsRepository);
            dependencies.recordingService = container.resolve(servicekey::recordingService);
            dependencies.recordingRecoveryStore = container.resolve(servicekey::recordingRecoveryStore);
            dependencies.activeRecordingSessionStore = container.resolve(servicekey::activeRecordingSessionStore);
            dependencies.appLogger = container.resolve(servicekey::appLogger);
            return std::make_shared<RecordingUploadHandoff>(std::move(dependencies));
        },
        ServiceLifetime::onePerProcess);
    container.registerService(
        servicekey::creationService, ServiceThread::main,
        [&container]() -> std::shared_ptr<CreationServiceProtocol> {
            auto apiClient = container.resolve(servicekey::apiClient);
            auto firebaseManager = container.resolve(servicekey::firebaseManager);
            return std::make_shared<CreationService>(std::move(apiClient), std::move(firebaseManager));
        },
        ServiceLifetime::onePerProcess);

    container.registerService(
        servicekey::microphoneSettingsStore, ServiceThread::any,
        [shared] {
            auto store = std::make_shared<MicrophoneSettingsStore>(shared->standardUserDefaults(),
                defaultskey::dictationMicrophoneUID.name.toString(), QStringLiteral("system_default"));
            if (const QCoreApplication *application = QCoreApplication::instance()) {
                store->moveToThread(application->thread());
            }
            return store;
        },
        ServiceLifetime::onePerProcess);
    container.registerService(
        servicekey::audioInputDeviceProvider, ServiceThread::any,
        [] { return std::make_shared<AudioInputDeviceProvider>(); }, ServiceLifetime::onePerProcess);

    container.registerService(
        servicekey::shortcutSettingsStore, ServiceThread::main,
        [shared] {
            return std::make_shared<ShortcutSettingsStore>(
                shared->standardUserDefaults(), defaultskey::shortcutSettings.name.toString());
        },
        ServiceLifetime::onePerProcess);

    container.registerService(
        servicekey::audioMixer, ServiceThread::any,
        [&container] { return std::make_shared<AudioMixer>(container.resolve(servicekey::appLogger)); },
        ServiceLifetime::onePerProcess);

    // Listens for sign-out from its creation; before that it holds nothing of the user.
    container.registerService(
        servicekey::dictationsRepository, ServiceThread::main,
        [shared, &container] {
            DictationsRepository::Dependencies dependencies;
            dependencies.apiClient = container.resolve(servicekey::apiClient);
            dependencies.defaults = shared->standardUserDefaults();
            dependencies.events = container.resolve(servicekey::accountEventBus);
            dependencies.deviceInfo = [] { return DeviceInfo::current(AppInfo::main()); };
            dependencies.appVersion = AppInfo::main().string(appinfokey::shortVersion).value_or(QString());
            return std::make_shared<DictationsRepository>(std::move(dependencies));
        },
        ServiceLifetime::onePerProcess);

    // The recording side's microphone source lives in the dictation subsystem, above the recorder.
    container.registerService(
        servicekey::recordingEngine, ServiceThread::main,
        [shared, &container]() -> std::shared_ptr<RecordingEngineProtocol> {
            const auto logger = container.resolve(servicekey::appLogger);
            MicrophoneRecorder::Dependencies microphone;
            microphone.appLogger = logger;
            microphone.audioCaptureFactory
                = [captureDependencies = AVCaptureDictationAudioController::Dependencies::fromContainer(container)] {
                      return AVCaptureDictationAudioController::makeRecordingMicrophoneCapture(captureDependencies);
                  };
            ScreenAudioCapture::Dependencies systemAudio;
            systemAudio.appLogger = logger;
            RecordingEngine::Dependencies engine;
            engine.appLogger = logger;
            engine.micRecorder = std::make_shared<MicrophoneRecorder>(std::move(microphone));
            engine.screenCapture = std::make_shared<ScreenAudioCapture>(std::move(systemAudio));
            engine.transcriptionService
                = MultiSocketTranscriptionService::create(false, container, shared->standardUserDefaults());
            return std::make_shared<RecordingEngine>(std::move(engine));
        },
        ServiceLifetime::onePerProcess);

    container.registerService(servicekey::scribeAuthService, ServiceThread::main,
        [&container] { return std::make_shared<ScribeAuthService>(container.resolve(servicekey::apiClient)); });
    container.registerService(servicekey::speechmaticsAuthService, ServiceThread::main,
        [&container] { return std::make_shared<SpeechmaticsAuthService>(container.resolve(servicekey::apiClient)); });

    container.registerService(
        servicekey::aiChatService, ServiceThread::main,
        [&container] { return std::make_shared<AIChatServiceImpl>(container.resolve(servicekey::apiClient)); },
        ServiceLifetime::onePerProcess);
    container.registerService(servicekey::askAIHistoryService, ServiceThread::main,
        [&container] { return std::make_shared<AskAIHistoryService>(container.resolve(servicekey::apiClient)); });
    container.registerService(servicekey::askAIChatRepository, ServiceThread::main,
        [&container] { return std::make_shared<AskAIChatRepository>(container.resolve(servicekey::aiChatService)); });

    container.registerService(
        servicekey::settingsService, ServiceThread::main, [&container]() -> std::shared_ptr<SettingsServiceProtocol> {
            return std::make_shared<SettingsService>(container.resolve(servicekey::apiClient),
                AppInfo::main().string(appinfokey::firstPasswordPlaceholder).value_or(QString()));
        });
    container.registerService(servicekey::settingsRepository, ServiceThread::main,
        [&container]() -> std::shared_ptr<SettingsRepositoryProtocol> {
            return std::make_shared<SettingsRepository>(container.resolve(servicekey::settingsService));
        });

    container.registerService(
        servicekey::remoteImageLoader, ServiceThread::main,
        [shared] { return std::make_shared<RemoteImageLoader>(shared->paths().imageCacheFolder()); },
        ServiceLifetime::onePerProcess);
}

} // namespace kestrelune
