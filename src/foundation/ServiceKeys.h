#pragma once

#include "foundation/ServiceContainer.h"

namespace kestrelune {

class AIChatServiceImpl;
class APIClientProtocol;
class AccountEventBus;
class ActiveRecordingSessionStore;
class AppLogger;
class AskAIChatRepository;
class AskAIHistoryService;
class AudioInputDeviceProvider;
class AudioMixing;
class AuthServiceProtocol;
class CreationServiceProtocol;
class DatabaseManager;
class DictationsRepository;
class FirebaseManager;
class MicrophoneSettingsStore;
class PendingNoteEdits;
class PostHogAnalytics;
class RecordingRecoveryStoreProtocol;
class RecordingEngineProtocol;
class RecordingService;
class RecordingUploadHandoff;
class RecordingUsageEventBus;
class RecordingsAccountListener;
class RecordingsDBRepository;
class RecordingsRepository;
class RemoteImageLoader;
class ScribeAuthService;
class SettingsRepositoryProtocol;
class SettingsServiceProtocol;
class ShortcutSettingsStore;
class SpeechmaticsAuthService;
class TokenManaging;
class UserDefaults;
class UserSessionManager;
class WebAuthService;

// The fixed keys of the shared services, each with the type it resolves as.
namespace servicekey {
inline constexpr ServiceKey<AppLogger> appLogger { "appLogger" };
inline constexpr ServiceKey<PostHogAnalytics> postHogAnalytics { "postHogAnalytics" };
inline constexpr ServiceKey<APIClientProtocol> apiClient { "apiClient" };
inline constexpr ServiceKey<TokenManaging> tokenManager { "tokenManager" };
inline constexpr ServiceKey<UserSessionManager> userSessionManager { "userSessionManager" };
inline constexpr ServiceKey<AuthServiceProtocol> authService { "authService" };
inline constexpr ServiceKey<WebAuthService> webAuthService { "webAuthService" };
inline constexpr ServiceKey<AccountEventBus> accountEventBus { "accountEventBus" };
inline constexpr ServiceKey<CreationServiceProtocol> creationService { "creationService" };
inline constexpr ServiceKey<FirebaseManager> firebaseManager { "firebaseManager" };
inline constexpr ServiceKey<DatabaseManager> databaseManager { "databaseManager" };
inline constexpr ServiceKey<RecordingsDBRepository> recordingsDBRepository { "recordingsDBRepository" };
inline constexpr ServiceKey<RecordingsRepository> recordingsRepository { "recordingsRepository" };
inline constexpr ServiceKey<PendingNoteEdits> pendingNoteEdits { "pendingNoteEdits" };
inline constexpr ServiceKey<RecordingsAccountListener> recordingsAccountListener { "recordingsAccountListener" };
inline constexpr ServiceKey<RecordingService> recordingService { "recordingService" };
inline constexpr ServiceKey<RecordingRecoveryStoreProtocol> recordingRecoveryStore { "recordingRecoveryStore" };
inline constexpr ServiceKey<AudioMixing> audioMixer { "audioMixer" };
inline constexpr ServiceKey<ActiveRecordingSessionStore> activeRecordingSessionStore { "activeRecordingSessionStore" };
inline constexpr ServiceKey<RecordingUsageEventBus> recordingUsageEventBus { "recordingUsageEventBus" };
inline constexpr ServiceKey<MicrophoneSettingsStore> microphoneSettingsStore { "microphoneSettingsStore" };
inline constexpr ServiceKey<AudioInputDeviceProvider> audioInputDeviceProvider { "audioInputDeviceProvider" };
inline constexpr ServiceKey<DictationsRepository> dictationsRepository { "dictationsRepository" };
inline constexpr ServiceKey<ShortcutSettingsStore> shortcutSettingsStore { "shortcutSettingsStore" };
inline constexpr ServiceKey<AIChatServiceImpl> aiChatService { "aiChatService" };
inline constexpr ServiceKey<AskAIHistoryService> askAIHistoryService { "askAIHistoryService" };
inline constexpr ServiceKey<AskAIChatRepository> askAIChatRepository { "askAIChatRepository" };
inline constexpr ServiceKey<SettingsServiceProtocol> settingsService { "settingsService" };
inline constexpr ServiceKey<SettingsRepositoryProtocol> settingsRepository { "settingsRepository" };
// Beyond the fixed list: the standard user defaults, for owners built outside the registrations
// (the sign-in state), the upload hand-off that works on the recordings repository's list, the
// token services of the alternative transcription clients, the one recording engine of the process
// with its captures and transcription pipeline, and the store of downloaded images that every remote
// image and avatar shares.
inline constexpr ServiceKey<UserDefaults> userDefaults { "userDefaults" };
inline constexpr ServiceKey<RecordingUploadHandoff> recordingUploadHandoff { "recordingUploadHandoff" };
inline constexpr ServiceKey<ScribeAuthService> scribeAuthService { "scribeAuthService" };
inline constexpr ServiceKey<SpeechmaticsAuthService> speechmaticsAuthService { "speechmaticsAuthService" };
inline constexpr ServiceKey<RecordingEngineProtocol> recordingEngine { "recordingEngine" };
inline constexpr ServiceKey<RemoteImageLoader> remoteImageLoader { "remoteImageLoader" };
} // namespace servicekey

} // namespace kestrelune
