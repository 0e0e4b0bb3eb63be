#include "dictation/DictationClipboardPaster.h"

#include "foundation/AppLogger.h"
#include "platform/x11/ClipboardKeeper.h"
#include "platform/x11/WindowRequests.h"
#include "platform/x11/X11KeyboardTap.h"
#include "platform/x11/XcbQueries.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace kestrelune {

QString DictationPasteError::errorDescription() const
{
    switch (m_kind) {
    case Kind::keyboardAccessUnavailable:
        return u"The dictation could not be pasted: typing into other applications needs an X11 display with "
               u"the XTEST extension. It is saved in your dictation history."_s;
    }
    Q_UNREACHABLE();
    return {};
}

DictationClipboardPaster::DictationClipboardPaster(
    std::shared_ptr<AppLogger> appLogger, Options options, QObject *parent)
    : QObject(parent)
    , m_appLogger(std::move(appLogger))
    , m_options(std::move(options))
{
    m_restoreTimer.setSingleShot(true);
    connect(&m_restoreTimer, &QTimer::timeout, this, &DictationClipboardPaster::restoreWhenRead);
    connect(
        QGuiApplication::clipboard(), &QClipboard::changed, this, &DictationClipboardPaster::dropRestoreWhenReplaced);
    m_atoms = clipboardAtoms();
    if (m_atoms) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

DictationClipboardPaster::~DictationClipboardPaster()
{
    // At the application's end as well: a copy the user made after the paste is not replaced.
    if (m_pendingSnapshot && clipboardHoldsPastedText()) {
        // Given up first: the restore itself changes the clipboard, which would read as a newer copy.
        const PasteboardSnapshot snapshot = std::move(*m_pendingSnapshot);
        m_pendingSnapshot.reset();
        m_restoredData = restorePasteboardItems(snapshot);
    }
    keepRestoredContent();
}

void DictationClipboardPaster::keepRestoredContent()
{
    // Only the user's own content: the pasted text, or a copy made later, is not handed on.
    if (!m_restoredData || QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) != m_restoredData.data()) {
        return;
    }
    x11::ClipboardKeeper::Formats formats;
    for (const QString &format : m_restoredData->formats()) {
        formats.append({ format, m_restoredData->data(format) });
    }
    switch (x11::ClipboardKeeper::handOver(formats)) {
    case x11::ClipboardKeeper::HandOver::notNeeded:
        return;
    case x11::ClipboardKeeper::HandOver::kept:
        m_appLogger->log(u"Dictation paste clipboard handed to the clipboard keeper"_s, AppLogCategory::dictation,
            AppLogLevel::info, {});
        return;
    case x11::ClipboardKeeper::HandOver::failed:
        m_appLogger->log(u"Dictation paste clipboard not kept: the clipboard keeper did not take it"_s,
            AppLogCategory::dictation, AppLogLevel::error, {});
        return;
    }
}

void DictationClipboardPaster::paste(const QString &text, const std::optional<RunningApplication> &target)
{
    // While a restore is pending the clipboard holds an earlier dictation: the user's content is the
    // snapshot taken then.
    PasteboardSnapshot snapshot = m_pendingSnapshot ? *m_pendingSnapshot : snapshotPasteboardItems();
    m_restoreTimer.stop();
    m_pendingSnapshot.reset();
    m_refusedText.reset();
    m_sinceKeystroke.invalidate();
    const bool taken = putOnClipboard(text);
    if (!canSendSyntheticKeys(m_options.displayName)) {
        if (taken) {
            m_restoredData = restorePasteboardItems(snapshot);
        }
        m_appLogger->log(u"Dictation paste skipped: no keyboard access"_s, AppLogCategory::dictation,
            AppLogLevel::error, { { u"textLength"_s, QString::number(text.size()) } });
        throw DictationPasteError(DictationPasteError::Kind::keyboardAccessUnavailable);
    }
    if (taken) {
        m_pendingSnapshot = std::move(snapshot);
    } else {
        m_refusedText = text;
    }
    if (target && !activateWindow(target->window, m_options.displayName)) {
        m_appLogger->log(u"Dictation paste target could not be activated"_s, AppLogCategory::dictation,
            AppLogLevel::info, { { u"windowClass"_s, target->windowClass } });
    }
    const std::optional<quint32> targetWindow = target ? std::optional(target->window) : std::nullopt;
    QTimer::singleShot(m_options.keystrokeDelay, this,
        [this, targetWindow] { postWhenReady(targetWindow, m_options.keystrokeDelay); });
}

void DictationClipboardPaster::postWhenReady(std::optional<quint32> targetWindow, std::chrono::milliseconds waited)
{
    static constexpr std::chrono::milliseconds pollInterval { 20 };
    const auto pollAgain = [this, targetWindow, waited] {
        QTimer::singleShot(
            pollInterval, this, [this, targetWindow, waited] { postWhenReady(targetWindow, waited + pollInterval); });
    };
    if (m_refusedText) {
        // What the clipboard holds now is the other client's: that is what comes back after the paste.
        PasteboardSnapshot snapshot = snapshotPasteboardItems();
        if (putOnClipboard(*m_refusedText)) {
            m_pendingSnapshot = std::move(snapshot);
            m_refusedText.reset();
        } else if (waited < m_options.keystrokeDelay + m_options.keyReleaseGrace) {
            pollAgain();
            return;
        } else {
            m_refusedText.reset();
            m_appLogger->log(u"Dictation paste keystroke not sent: the clipboard was not taken"_s,
                AppLogCategory::dictation, AppLogLevel::error, {});
            keystrokeDone(false);
            return;
        }
    }
    if (targetWindow && waited < m_options.keystrokeDelay + m_options.activationGrace) {
        const std::optional<RunningApplication> active = frontmostApplication(m_options.displayName);
        if (!active || active->window != *targetWindow) {
            pollAgain();
            return;
        }
    }
    // Synthetic keys join the keys held on the keyboard: while the shortcut that asked for this paste
    // is still down, Ctrl+V would arrive as Ctrl+Super+V (that shortcut again), and a held V would
    // take in the synthetic one.
    if (pasteShortcutKeysHeld(m_options.displayName)) {
        if (waited < m_options.keystrokeDelay + m_options.keyReleaseGrace) {
            pollAgain();
            return;
        }
        m_appLogger->log(u"Dictation paste keystroke not sent: keys still held"_s, AppLogCategory::dictation,
            AppLogLevel::error, {});
        keystrokeDone(false);
        return;
    }
    postPasteShortcut();
}

void DictationClipboardPaster::postPasteShortcut()
{
    const bool posted = kestrelune::postPasteShortcut(m_options.displayName);
    if (!posted) {
        m_appLogger->log(
            u"Dictation paste keystroke could not be sent"_s, AppLogCategory::dictation, AppLogLevel::error, {});
    }
    keystrokeDone(posted);
}

void DictationClipboardPaster::keystrokeDone(bool posted)
{
    // From the last keystroke: an earlier paste's restore must not overtake this one's.
    if (m_pendingSnapshot) {
        m_sinceKeystroke.start();
        m_textWasRead = !posted || !m_atoms;
        m_restoreTimer.start(m_options.restoreDelay);
    }
    Q_EMIT pasteShortcutPosted(posted);
}

void DictationClipboardPaster::restoreWhenRead()
{
    const std::chrono::milliseconds waited(m_sinceKeystroke.elapsed());
    const std::chrono::milliseconds deadline = m_options.restoreDelay + m_options.readGrace;
    if (!m_textWasRead && waited < deadline) {
        m_restoreTimer.start(deadline - waited);
        return;
    }
    if (!m_textWasRead) {
        m_appLogger->log(
            u"Dictation paste target did not read the clipboard"_s, AppLogCategory::dictation, AppLogLevel::info, {});
    }
    restoreNow();
}

bool DictationClipboardPaster::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (m_textWasRead || !m_pendingSnapshot || !m_sinceKeystroke.isValid() || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & ~0x80) != XCB_SELECTION_REQUEST) {
        return false;
    }
    const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
    // A paste first asks which formats there are, then for one of them: only that takes the text.
    if (request->selection != m_atoms->clipboard || request->target == m_atoms->targets
        || request->target == m_atoms->timestamp) {
        return false;
    }
    m_textWasRead = true;
    if (!m_restoreTimer.isActive() || std::chrono::milliseconds(m_sinceKeystroke.elapsed()) >= m_options.restoreDelay) {
        // Queued: Qt answers the request once this filter has let it through.
        m_restoreTimer.start(0);
    }
    return false;
}

void DictationClipboardPaster::restoreNow()
{
    if (!m_pendingSnapshot) {
        return;
    }
    // A copy made while this process had not yet heard of it: the server already has its owner.
    if (!clipboardHoldsPastedText()) {
        dropRestore();
        return;
    }
    const PasteboardSnapshot snapshot = std::move(*m_pendingSnapshot);
    m_pendingSnapshot.reset();
    m_restoredData = restorePasteboardItems(snapshot);
    Q_EMIT pasteboardRestored();
}

void DictationClipboardPaster::dropRestoreWhenReplaced(QClipboard::Mode mode)
{
    if (mode == QClipboard::Clipboard && m_pendingSnapshot && !clipboardHoldsPastedText()) {
        dropRestore();
    }
}

void DictationClipboardPaster::dropRestore()
{
    m_restoreTimer.stop();
    m_pendingSnapshot.reset();
    m_appLogger->log(u"Dictation paste clipboard not restored: it holds a newer copy"_s, AppLogCategory::dictation,
        AppLogLevel::info, {});
}

bool DictationClipboardPaster::clipboardHoldsPastedText() const
{
    // Qt answers with the data it was given only while the server names this process the owner.
    return m_pastedData && QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) == m_pastedData.data();
}

bool DictationClipboardPaster::putOnClipboard(const QString &text)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    m_pastedData = data.get();
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
    if (!m_atoms) {
        return true;
    }
    // Qt stamps the request with the time of the last event it has handled. When another client took
    // the clipboard after that, in an event still waiting in the queue, the server refuses the request
    // as older than that client's, and the clipboard still holds what that client offers.
    xcb_connection_t *connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(connection, m_atoms->clipboard);
    xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return false;
    }
    const xcb_window_t owner = reply->owner;
    std::free(reply);
    // Every window this process made carries its connection's resource base.
    const xcb_setup_t *setup = xcb_get_setup(connection);
    return owner != XCB_NONE && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

std::optional<DictationClipboardPaster::ClipboardAtoms> DictationClipboardPaster::clipboardAtoms()
{
    const auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    const auto *x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // The offscreen platform offers the interface without a connection.
    xcb_connection_t *connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return std::nullopt;
    }
    const ClipboardAtoms atoms { x11::internAtom(connection, "CLIPBOARD"), x11::internAtom(connection, "TARGETS"),
        x11::internAtom(connection, "TIMESTAMP") };
    if (atoms.clipboard == 0 || atoms.targets == 0 || atoms.timestamp == 0) {
        return std::nullopt;
    }
    return atoms;
}

DictationClipboardPaster::PasteboardSnapshot DictationClipboardPaster::snapshotPasteboardItems()
{
    PasteboardSnapshot snapshot;
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data) {
        return snapshot;
    }
    for (const QString &format : data->formats()) {
        QByteArray bytes = data->data(format);
        if (!bytes.isNull()) {
            snapshot.append({ format, std::move(bytes) });
        }
    }
    return snapshot;
}

QMimeData *DictationClipboardPaster::restorePasteboardItems(const PasteboardSnapshot &snapshot)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (snapshot.isEmpty()) {
        clipboard->clear(QClipboard::Clipboard);
        return nullptr;
    }
    auto data = std::make_unique<QMimeData>();
    for (const auto &[format, bytes] : snapshot) {
        data->setData(format, bytes);
    }
    QMimeData *restored = data.get();
    clipboard->setMimeData(data.release(), QClipboard::Clipboard);
    return restored;
}

} // namespace kestrelune
