#pragma once

#include "dictation/ShortcutSettingsStore.h"
#include "platform/x11/X11KeyboardTap.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class X11KeyboardCapture;

// Records one new key combination for a shortcut row: while it records, it holds the whole keyboard
// (X11KeyboardCapture), so the keys reach no window and no global shortcut, and it turns the first
// complete combination into a SavedShortcut. A combination is a key with the modifiers held at its
// press (Escape included: there is no cancel key), or Ctrl with Super pressed and released on their
// own, which stands for the fn key here. Any other modifier pressed and released alone records
// nothing. Main thread.
class NativeShortcutCaptureRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)

public:
    using Completion = std::function<void(const SavedShortcut &)>;

    // Without a display name, $DISPLAY's.
    explicit NativeShortcutCaptureRecorder(
        std::optional<QByteArray> displayName = std::nullopt, QObject *parent = nullptr);
    // Ends a capture without a result.
    ~NativeShortcutCaptureRecorder() override;

    [[nodiscard]] bool isRecording() const { return m_isRecording; }
    // Why the last capture could not take the keyboard; cleared by the next start.
    [[nodiscard]] std::optional<QString> failureReason() const { return m_failureReason; }

    // Begins a capture whose result goes to the completion; a capture in progress ends first without
    // a result. When the keyboard cannot be taken the capture ends at once and the completion is
    // kept, never called.
    void startRecording(Completion completion);
    // Ends a capture without a result. Safe when idle.
    void stopRecording();

    // One key event of the capture.
    void handleEvent(const X11KeyEvent &event);

Q_SIGNALS:
    void isRecordingChanged();

private:
    void installEventTap();
    void removeEventTap();
    void finishRecording(const QStringList &names);
    void restartEventTapAfterDisable();
    void setRecording(bool recording);

    std::optional<QByteArray> m_displayName;
    bool m_isRecording = false;
    std::unique_ptr<X11KeyboardCapture> m_eventTap;
    Completion m_completion;
    // Ctrl and Super, and nothing else, are held: released now, they are the combination.
    bool m_fnIsPressed = false;
    std::optional<QString> m_failureReason;
};

} // namespace kestrelune
