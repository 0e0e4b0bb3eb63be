#pragma once

#include "dictation/DictationTextPasting.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QClipboard>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QMimeData;

namespace kestrelune {

class AppLogger;

// Pastes through the clipboard, as a user would: the text goes on the clipboard, the target window is
// activated, Ctrl+V is typed through XTEST once the keyboard holds no key it would be merged with,
// and what the clipboard held before comes back once the target has read the text (the restore delay
// after the keystroke at the earliest, the read grace after that at the latest). This process owns the
// clipboard meanwhile, so its content stays readable until the restore.
//
// What the clipboard held before comes back only over the pasted text itself: once the clipboard holds
// anything else (the user copied something in another application, or in this one), that copy is the
// user's latest and stays, and nothing is put back, not at the restore and not when the paster goes.
//
// A paste that comes while a restore is still pending keeps the first snapshot: the clipboard then
// holds the earlier dictation, not the user's content, and that must not be what comes back.
//
// The server may refuse this process the clipboard when another client took it just before, in an
// event this process has not handled yet; the clipboard then still holds that client's content. The
// keystroke then waits, at most as long as for held keys, while the text is put again, and what the
// other client offers is what comes back.
//
// Main thread. The clipboard is the application's (QGuiApplication::clipboard()); the keystroke and
// the activation go to the display named in the options.
class DictationClipboardPaster final : public QObject, public DictationTextPasting, private QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // The formats of the clipboard's one item, each with its bytes, in the order the owner offered them.
    using PasteboardSnapshot = QList<std::pair<QString, QByteArray>>;

    struct Options {
        // Without one, $DISPLAY's: the display the application's own clipboard lives on.
        std::optional<QByteArray> displayName;
        // From activating the target to the keystroke, so the window manager has moved the focus.
        std::chrono::milliseconds keystrokeDelay { 60 };
        // How much longer the keystroke waits for a window manager that is slow to activate the target;
        // after that it goes to whatever is in front.
        std::chrono::milliseconds activationGrace { 500 };
        // How long from the paste the keystroke waits for the keys it would be merged with (the
        // shortcut that asked for the paste, still held) to be released, or for the clipboard to take
        // the text; after that it is not sent.
        std::chrono::milliseconds keyReleaseGrace { 5000 };
        // From the keystroke to the restore at the earliest, for a target that reads the clipboard more
        // than once.
        std::chrono::milliseconds restoreDelay { 300 };
        // How much longer the restore waits for the target to read the text: a loaded machine may take
        // seconds to get to it. After that the clipboard comes back all the same (the keystroke may
        // have reached no text field).
        std::chrono::milliseconds readGrace { 10'000 };
    };

    DictationClipboardPaster(std::shared_ptr<AppLogger> appLogger, Options options, QObject *parent = nullptr);
    // Puts the user's clipboard back at once when a restore is still pending and the clipboard still
    // holds the pasted text. What this process then holds for the user goes to a clipboard keeper: the
    // paster goes only as the application ends, and the content would end with it.
    ~DictationClipboardPaster() override;
    DictationClipboardPaster(const DictationClipboardPaster &) = delete;
    DictationClipboardPaster &operator=(const DictationClipboardPaster &) = delete;

    void paste(const QString &text, const std::optional<RunningApplication> &target) override;

    [[nodiscard]] bool isRestorePending() const { return m_pendingSnapshot.has_value(); }

    // Every format the clipboard offers, with its data; a format without data is left out.
    [[nodiscard]] static PasteboardSnapshot snapshotPasteboardItems();
    // The clipboard holds exactly the snapshot's formats again; an empty snapshot clears it. The data
    // now on the clipboard, which owns it; none for an empty snapshot.
    static QMimeData *restorePasteboardItems(const PasteboardSnapshot &snapshot);

Q_SIGNALS:
    // The keystroke went out (or could not); `posted` says which.
    void pasteShortcutPosted(bool posted);
    // The user's clipboard is back.
    void pasteboardRestored();

private:
    struct ClipboardAtoms {
        quint32 clipboard = 0;
        quint32 targets = 0;
        quint32 timestamp = 0;
    };
    [[nodiscard]] static std::optional<ClipboardAtoms> clipboardAtoms();

    // Once the target is in front, or the grace has run out, and no key is held that the keystroke
    // would be merged with.
    void postWhenReady(std::optional<quint32> targetWindow, std::chrono::milliseconds waited);
    void postPasteShortcut();
    // Puts the text on the clipboard; whether the server gave this process the clipboard. Without an
    // X11 connection there is nothing to ask, and the text counts as put.
    [[nodiscard]] bool putOnClipboard(const QString &text);
    // Whether the clipboard, as the server has it now, still holds the text this paste put there.
    [[nodiscard]] bool clipboardHoldsPastedText() const;
    // The user's content this paster put back, while the clipboard still holds it, to a clipboard keeper.
    void keepRestoredContent();
    // Another copy has replaced the pasted text: it stays, and the pending restore is given up.
    void dropRestoreWhenReplaced(QClipboard::Mode mode);
    void dropRestore();
    // The keystroke went out or never will: the clipboard comes back after the restore delay, once
    // the target has read the text or the read grace has run out.
    void keystrokeDone(bool posted);
    void restoreWhenRead();
    void restoreNow();
    // Notes another client's request for the clipboard's text, which Qt answers right after.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    std::shared_ptr<AppLogger> m_appLogger;
    Options m_options;
    std::optional<PasteboardSnapshot> m_pendingSnapshot;
    // What this paster last put on the clipboard; the clipboard owns it, and it goes once replaced.
    QPointer<QMimeData> m_pastedData;
    // What this paster last put back for the user; the clipboard owns it, and it goes once replaced.
    QPointer<QMimeData> m_restoredData;
    // The text the server would not yet put on the clipboard for this process: the keystroke waits
    // while it is put again on the next polls, with the snapshot taken anew each time.
    std::optional<QString> m_refusedText;
    QTimer m_restoreTimer;
    QElapsedTimer m_sinceKeystroke;
    // The clipboard's atoms on the application's display; none where the application has no X11
    // connection, which then restores after the delay alone.
    std::optional<ClipboardAtoms> m_atoms;
    // Another client has asked for the clipboard's text since the last keystroke.
    bool m_textWasRead = false;
};

} // namespace kestrelune
