# Every production endpoint is a cache variable so one build can point the whole app at a local service.
set(KESTRELUNE_API_ROOT "https://api.kestrelune.app/api" CACHE STRING "Production REST API root")
set(KESTRELUNE_WEB_APP_URL "https://app.kestrelune.app" CACHE STRING "Production web app")
set(KESTRELUNE_WEB_HOST "kestrelune.app" CACHE STRING "Production web host")
set(KESTRELUNE_CDN_URL "https://cdn.kestrelune.app" CACHE STRING "Content-delivery root")
set(KESTRELUNE_REALTIME_PROXY_URL "wss://api.kestrelune.app" CACHE STRING "Transcription proxy WebSocket root")
set(KESTRELUNE_SCRIBE_URL "wss://api.elevenlabs.io" CACHE STRING "Scribe realtime root")
set(KESTRELUNE_SPEECHMATICS_URL "wss://eu2.rt.speechmatics.com" CACHE STRING "Speechmatics realtime root")
set(KESTRELUNE_REALTIME_DB_URL "https://kestrelune-default-rtdb.firebaseio.com" CACHE STRING "Realtime database URL")
set(KESTRELUNE_REALTIME_DB_AUTH "" CACHE STRING "Realtime database credential (empty: none)")
set(KESTRELUNE_ANALYTICS_HOST "https://us.i.posthog.com" CACHE STRING "Analytics capture host")
set(KESTRELUNE_POSTHOG_API_KEY "" CACHE STRING "Analytics project token (empty: nothing is sent)")
set(KESTRELUNE_GID_CLIENT_ID "" CACHE STRING "Google sign-in client identifier")
set(KESTRELUNE_UPDATE_FEED_URL "https://cdn.kestrelune.app/linux/appcast.xml" CACHE STRING "Update feed")
set(KESTRELUNE_UPDATE_PUBLIC_KEY "" CACHE STRING "Ed25519 public key of update signatures (base64)")
set(KESTRELUNE_CRASH_DSN "" CACHE STRING "Crash-report data-source name (empty: reports stay local)")
set(KESTRELUNE_BUILD_NUMBER "1" CACHE STRING "Build number")
# What the service takes as the old password when an account sets its first one.
set(KESTRELUNE_FIRST_PASSWORD_PLACEHOLDER "quietmoss" CACHE STRING "Old password sent when a first password is set")

# A build for the local service (`scripts/run --local`) points every endpoint at it; left empty, the
# production values above hold.
set(KESTRELUNE_LOCAL_SERVICE_PORT "" CACHE STRING "Port of the local service every endpoint points at (empty: production)")
include(${CMAKE_CURRENT_LIST_DIR}/LocalService.cmake)
if(KESTRELUNE_LOCAL_SERVICE_PORT)
    kestrelune_local_endpoints(${KESTRELUNE_LOCAL_SERVICE_PORT})
endif()
