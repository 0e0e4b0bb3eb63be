/*
 * Runs a capture from start to result: starting stores the completion and opens the keyboard
 * capture, whose events go through handleEvent until one forms a combination. Finishing, stopping
 * and restarting all release the keyboard through removeEventTap. If the connection is lost while
 * recording, the capture is reopened with the same completion.
 */
#include "ui/settings/NativeShortcutCaptureRecorder.h"

#include "platform/x11/X11KeyboardCapture.h"
#include "ui/settings/ShortcutKeyCaps.h"

#include <QMetaObject>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr quint8 chordModifiers = x11modifier::control | x11modifier::super;

// Maps each modifier bit separately, so shift with control gives both flags; bits outside these
// four are dropped.
quint64 flagsOfModifiers(quint8 modifiers)
{
    quint64 flags = 0;
    flags |= (modifiers & x11modifier::shift) != 0 ? modifierflag::shift : 0;
    flags |= (modifiers & x11modifier::control) != 0 ? modifierflag::control : 0;
    flags |= (modifiers & x11modifier::alt) != 0 ? modifierflag::option : 0;
    flags |= (modifiers & x11modifier::super) != 0 ? modifierflag::command : 0;
    return flags;
}

} // namespace

NativeShortcutCaptureRecorder::NativeShortcutCaptureRecorder(std::optional<QByteArray> displayName, QObject *parent)
    : QObject(parent)
    , m_displayName(std::move(displayName))
{
}

NativeShortcutCaptureRecorder::~NativeShortcutCaptureRecorder()
{
    m_completion = nullptr;
    removeEventTap();
}

void NativeShortcutCaptureRecorder::startRecording(Completion completion)
{
    m_fnIsPressed = false;
    removeEventTap();
    m_completion = nullptr;
    setRecording(false);
    m_completion = std::move(completion);
    // Must precede installEventTap, which reports failure by setting the state back to false; the
    // other order would leave it recording without a capture.
    setRecording(true);
    installEventTap();
}

void NativeShortcutCaptureRecorder::stopRecording()
{
    m_fnIsPressed = false;
    removeEventTap();
    m_completion = nullptr;
    setRecording(false);
}

void NativeShortcutCaptureRecorder::installEventTap()
{
    if (m_eventTap) {
        return;
    }
    m_failureReason.reset();
    try {
        m_eventTap = X11KeyboardCapture::open(m_displayName, [this](const X11KeyEvent &event) { handleEvent(event); });
    } catch (const X11KeyboardError &error) {
        m_failureReason = error.errorDescription();
        setRecording(false);
        return;
    }
    // Queued because the slot removes the very object that emits the signal.
    connect(m_eventTap.get(), &X11KeyboardCapture::connectionLost, this,
        &NativeShortcutCaptureRecorder::restartEventTapAfterDisable, Qt::QueuedConnection);
}

void NativeShortcutCaptureRecorder::removeEventTap()
{
    if (!m_eventTap) {
        return;
    }
    // This may run inside the capture's own event delivery: the keyboard goes back now, the object
    // once that delivery has returned.
    m_eventTap->end();
    m_eventTap->disconnect(this);
    // Releasing empties the pointer at once, so installEventTap can open a new capture before the
    // old object is deleted.
    m_eventTap.release()->deleteLater();
}

void NativeShortcutCaptureRecorder::handleEvent(const X11KeyEvent &event)
{
    if (!m_isRecording || event.modifierKey == x11modifier::lock) {
        return;
    }
    if (event.modifierKey != 0) {
        if (event.isAutorepeat) {
            return;
        }
        const bool chordKey = (event.modifierKey & chordModifiers) != 0;
        if (!event.isPress && chordKey && m_fnIsPressed) {
            m_fnIsPressed = false;
            finishRecording({ u"CTRL"_s, u"CMD"_s });
            return;
        }
        // Only a press completes the chord: releasing a third modifier does not make one.
        m_fnIsPressed = event.isPress && event.modifiers == chordModifiers;
        return;
    }
    if (!event.isPress || event.isAutorepeat) {
        return;
    }
    QStringList names = keyCapsForModifierFlags(flagsOfModifiers(event.modifiers));
    names.append(keyCapNameForKeysym(event.keysym, event.keyCode));
    finishRecording(names);
}

void NativeShortcutCaptureRecorder::finishRecording(const QStringList &names)
{
    const QStringList keys = normalizedKeyCaps(names);
    // Without usable key names the capture stays open and waits for another key.
    if (keys.isEmpty()) {
        return;
    }
    const SavedShortcut shortcut { displayKeyCaps(keys), keys, std::nullopt };
    // Taken out of the member first, so a completion that calls startRecording can store its
    // successor without replacing the function being run.
    Completion completion = std::exchange(m_completion, nullptr);
    m_fnIsPressed = false;
    removeEventTap();
    setRecording(false);
    // The keyboard is back before the completion runs, so nothing it does is captured.
    if (completion) {
        completion(shortcut);
    }
}

void NativeShortcutCaptureRecorder::restartEventTapAfterDisable()
{
    if (!m_isRecording) {
        return;
    }
    // installEventTap returns early while a capture exists, so the lost one has to go first.
    removeEventTap();
    installEventTap();
}

void NativeShortcutCaptureRecorder::setRecording(bool recording)
{
    if (m_isRecording != recording) {
        m_isRecording = recording;
        Q_EMIT isRecordingChanged();
    }
}

} // namespace kestrelune
