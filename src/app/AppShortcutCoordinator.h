#pragma once

#include "dictation/AppShortcutController.h"
#include "platform/x11/FrontmostApplication.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class AuthViewModel;
class DictationManager;
class RecordingViewModel;

// The question asked before a recording longer than the threshold is cancelled from the keyboard:
// "Yes, cancel" answers true, "No, continue" (the default) false. Brings the application forward first.
[[nodiscard]] bool presentCancelRecordingConfirmation();

// Owns the global shortcut controller while a user is signed in (it exists only then) and turns each
// shortcut into an operation of the recording or of dictation. Main thread; the three objects outlive it.
class AppShortcutCoordinator : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        AppShortcutController::Dependencies controller;
        AppShortcutController::Options controllerOptions;
        // Asked before a long recording is cancelled.
        std::function<bool()> confirmCancelRecording = &presentCancelRecordingConfirmation;
        // The application that a pasted last dictation goes to.
        std::function<std::optional<RunningApplication>()> frontmostApplication
            = [] { return kestrelune::frontmostApplication(); };
    };

    // A recording up to this long is cancelled without a question.
    static constexpr double cancelConfirmationThreshold = 20.0;

    AppShortcutCoordinator(AuthViewModel &authViewModel, RecordingViewModel &recordingViewModel,
        DictationManager &dictationManager, Dependencies dependencies, QObject *parent = nullptr);
    // Stops the shortcuts.
    ~AppShortcutCoordinator() override;
    AppShortcutCoordinator(const AppShortcutCoordinator &) = delete;
    AppShortcutCoordinator &operator=(const AppShortcutCoordinator &) = delete;

    // Makes and starts the controller unless one is there: never a second event tap.
    void startShortcuts();
    // Stops and drops the controller.
    void stopShortcuts();

    void handleAction(const AppShortcutController::Action &action);
    // Escape ends dictation only while a session is active or one is listening or finalising.
    [[nodiscard]] bool shouldStopDictationWithEscape() const;
    void confirmCancelRecording();

    [[nodiscard]] AppShortcutController *shortcutController() const { return m_shortcutController.get(); }

private:
    void startOrStopRecording();
    void pasteLastDictatedText();

    AuthViewModel &m_authViewModel;
    QPointer<RecordingViewModel> m_recordingViewModel;
    QPointer<DictationManager> m_dictationManager;
    Dependencies m_dependencies;
    std::unique_ptr<AppShortcutController> m_shortcutController;
};

} // namespace kestrelune
