#pragma once

#include "foundation/UserDefaults.h"

// The fixed keys of the user defaults, each with the kind of value stored under it. The names are
// those earlier versions stored, so they must never change.
namespace kestrelune::defaultskey {
// The signed-in user as the service last gave it (compact JSON).
inline constexpr DefaultsKey<QByteArray> cachedCurrentUser { u"cached_current_user" };
// The id of the signed-in user, kept across launches.
inline constexpr DefaultsKey<qint64> currentUserId { u"current_user_id" };
// The stored token only serves the e-mailed code step: the sign-in has not finished.
inline constexpr DefaultsKey<bool> pendingVerificationAuth { u"pending_verification_auth" };
// The signed-in user's dictations and their statistics; removed at sign-out.
inline constexpr DefaultsKey<QByteArray> cachedDictations { u"mac_cached_dictations" };
inline constexpr DefaultsKey<QByteArray> cachedDictationStats { u"mac_cached_dictation_stats" };
// The microphone chosen for dictation, or "system_default".
inline constexpr DefaultsKey<QString> dictationMicrophoneUID { u"mac_dictation_microphone_uid" };
// Whether the recording windows keep out of screen sharing; read as true unless a Boolean is stored.
inline constexpr DefaultsKey<bool> hideFromScreenShare { u"pref.hideFromScreenShare" };
// The global shortcuts (compact JSON).
inline constexpr DefaultsKey<QByteArray> shortcutSettings { u"mac_shortcut_settings_v2" };
// Set on the first launch that ran the updater, so only that launch delays its start.
inline constexpr DefaultsKey<bool> updaterFirstLaunchCompleted { u"updater.firstLaunchCompleted" };
// The chosen look: "light", "dark", or anything else for the desktop's own.
inline constexpr DefaultsKey<QString> appTheme { u"appTheme" };
// Whether meetings are detected from the applications using the microphone.
inline constexpr DefaultsKey<bool> autoDetectMeetings { u"pref.autoDetectMeetings" };
// Set once the preferences and the files of the old sandboxed build have been brought across.
inline constexpr DefaultsKey<bool> userDefaultsSandboxMigration { u"mac_user_defaults_sandbox_migration_v1" };
inline constexpr DefaultsKey<bool> appSupportSandboxMigration { u"mac_app_support_sandbox_migration_v1" };
} // namespace kestrelune::defaultskey
