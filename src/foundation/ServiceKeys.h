#pragma once

#include "foundation/ServiceContainer.h"

namespace kestrelune {

class APIClientProtocol;
class AppLogger;
class AudioMixing;
class AuthServiceProtocol;
class PostHogAnalytics;
class TokenManaging;
class UserDefaults;
class UserSessionManager;
class WebAuthService;

// The fixed keys of the shared services, each with the type it resolves as.
namespace servicekey {
inline constexpr ServiceKey<AppLogger> appLogger { "appLogger" };
inline constexpr ServiceKey<PostHogAnalytics> postHogAnalytics { "postHogAnalytics" };
inline constexpr ServiceKey<AudioMixing> audioMixer { "audioMixer" };
inline constexpr ServiceKey<TokenManaging> tokenManager { "tokenManager" };
inline constexpr ServiceKey<UserSessionManager> userSessionManager { "userSessionManager" };
inline constexpr ServiceKey<AuthServiceProtocol> authService { "authService" };
inline constexpr ServiceKey<WebAuthService> webAuthService { "webAuthService" };
inline constexpr ServiceKey<APIClientProtocol> apiClient { "apiClient" };
// The standard user defaults, for owners built outside the registrations (the sign-in state).
inline constexpr ServiceKey<UserDefaults> userDefaults { "userDefaults" };
} // namespace servicekey

class ActiveRecordingSessionStore;
class FirebaseManager;
class RecordingRecoveryStoreProtocol;
class RecordingService;
class RecordingUsageEventBus;

namespace servicekey {
inline constexpr ServiceKey<ActiveRecordingSessionStore> activeRecordingSessionStore { "activeRecordingSessionStore" };
inline constexpr ServiceKey<RecordingRecoveryStoreProtocol> recordingRecoveryStore { "recordingRecoveryStore" };
inline constexpr ServiceKey<FirebaseManager> firebaseManager { "firebaseManager" };
inline constexpr ServiceKey<RecordingUsageEventBus> recordingUsageEventBus { "recordingUsageEventBus" };
inline constexpr ServiceKey<RecordingService> recordingService { "recordingService" };
} // namespace servicekey

class AudioInputDeviceProvider;
class CreationServiceProtocol;
class DatabaseManager;
class MicrophoneSettingsStore;
class RecordingsDBRepository;
class RecordingsRepository;

namespace servicekey {
inline constexpr ServiceKey<CreationServiceProtocol> creationService { "creationService" };
inline constexpr ServiceKey<DatabaseManager> databaseManager { "databaseManager" };
inline constexpr ServiceKey<RecordingsDBRepository> recordingsDBRepository { "recordingsDBRepository" };
inline constexpr ServiceKey<RecordingsRepository> recordingsRepository { "recordingsRepository" };
inline constexpr ServiceKey<MicrophoneSettingsStore> microphoneSettingsStore { "microphoneSettingsStore" };
inline constexpr ServiceKey<AudioInputDeviceProvider> audioInputDeviceProvider { "audioInputDeviceProvider" };
} // namespace servicekey

class ScribeAuthService;
class SpeechmaticsAuthService;

namespace servicekey {
inline constexpr ServiceKey<ScribeAuthService> scribeAuthService { "scribeAuthService" };
inline constexpr ServiceKey<SpeechmaticsAuthService> speechmaticsAuthService { "speechmaticsAuthService" };
} // namespace servicekey

} // namespace kestrelune
