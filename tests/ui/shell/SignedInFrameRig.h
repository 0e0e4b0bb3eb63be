#pragma once

#include "accounts/AuthViewModel.h"
#include "dictation/ShortcutSettingsStore.h"
#include "foundation/UserDefaults.h"
#include "notes/AudioPlaybackManager.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "support/AccountsTestHarness.h"
#include "support/AskAITestSupport.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/UpdateManagerRig.h"
#include "ui/shell/MainContainerView.h"
#include "ui/shell/MainSplitView.h"

#include <QTemporaryDir>

#include <memory>

namespace kestrelune::test {

// The signed-in main frame over the real sign-in state (a loopback service answering /auth/me), the
// real recording controller with a scripted engine, and the Ask AI chat on a loopback service. Made
// per test, on a system bus the test class started.
struct SignedInFrameRig {
    explicit SignedInFrameRig(PrivateSystemBus &bus)
        : recording(bus)
    {
        static_cast<void>(recording.makeController());
        harness.signInAs(userJSON(7, QStringLiteral("ada@example.com"), true, QStringLiteral("Ada Lovelace")));
        auth = harness.makeViewModel();
    }

    [[nodiscard]] RecordingViewModel &recorder() { return *recording.controller; }

    // The frame's services; a test adds what it needs (a creation service, a player, toasts).
    [[nodiscard]] MainContainerView::Dependencies dependencies()
    {
        return { *auth, recorder(), *updates, recording.dependencies.recordingsRepository, nullptr, nullptr,
            shortcutSettingsStore, nullptr, {}, recording.pendingNoteEdits, {}, {}, askAI.viewModelDependencies() };
    }

    // The frame over the notes database, with the application's one player when one is given.
    [[nodiscard]] std::unique_ptr<MainSplitView> makeFrame(AudioPlaybackManager *player = nullptr)
    {
        MainContainerView::Dependencies frame = dependencies();
        frame.recordingsDBRepository = std::make_shared<RecordingsDBRepositoryImpl>(
            recording.databaseManager->databaseQueue(), nullptr, recording.log.logger());
        frame.audioPlaybackManager = player;
        return std::make_unique<MainSplitView>(std::move(frame));
    }

    RecordingSessionFixture recording;
    AuthHarness harness;
    std::unique_ptr<AuthViewModel> auth;
    UpdateManagerRig updateRig;
    // Switched off: no feed is asked for, and the card stays hidden.
    std::unique_ptr<AppUpdateManager> updates = updateRig.make(false);
    QTemporaryDir shortcutsFolder;
    std::shared_ptr<ShortcutSettingsStore> shortcutSettingsStore = std::make_shared<ShortcutSettingsStore>(
        std::make_shared<UserDefaults>(shortcutsFolder.filePath(QStringLiteral("defaults.json"))),
        QStringLiteral("mac_shortcut_settings_v2"));
    AskAIConversationRig askAI;
};

} // namespace kestrelune::test
