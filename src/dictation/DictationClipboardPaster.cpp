#include "dictation/DictationClipboardPaster.h"

#include "foundation/AppLogger.h"
#include "platform/x11/WindowRequests.h"
#include "platform/x11/X11KeyboardTap.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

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
    connect(&m_restoreTimer, &QTimer::timeout, this, &DictationClipboardPaster::restoreNow);
}

DictationClipboardPaster::~DictationClipboardPaster()
{
    if (m_pendingSnapshot) {
        restorePasteboardItems(*m_pendingSnapshot);
    }
}

void DictationClipboardPaster::paste(const QString &text, const std::optional<RunningApplication> &target)
{
    // While a restore is pending the clipboard holds an earlier dictation: the user's content is the
    // snapshot taken then.
    PasteboardSnapshot snapshot = m_pendingSnapshot ? *m_pendingSnapshot : snapshotPasteboardItems();
    m_restoreTimer.stop();
    m_pendingSnapshot.reset();
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    if (!canSendSyntheticKeys(m_options.displayName)) {
        restorePasteboardItems(snapshot);
        m_appLogger->log(u"Dictation paste skipped: no keyboard access"_s, AppLogCategory::dictation,
            AppLogLevel::error, { { u"textLength"_s, QString::number(text.size()) } });
        throw DictationPasteError(DictationPasteError::Kind::keyboardAccessUnavailable);
    }
    m_pendingSnapshot = std::move(snapshot);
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
        m_restoreTimer.start(m_options.restoreDelay);
    }
    Q_EMIT pasteShortcutPosted(posted);
}

void DictationClipboardPaster::restoreNow()
{
    if (!m_pendingSnapshot) {
        return;
    }
    const PasteboardSnapshot snapshot = std::move(*m_pendingSnapshot);
    m_pendingSnapshot.reset();
    restorePasteboardItems(snapshot);
    Q_EMIT pasteboardRestored();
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

void DictationClipboardPaster::restorePasteboardItems(const PasteboardSnapshot &snapshot)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (snapshot.isEmpty()) {
        clipboard->clear(QClipboard::Clipboard);
        return;
    }
    auto data = std::make_unique<QMimeData>();
    for (const auto &[format, bytes] : snapshot) {
        data->setData(format, bytes);
    }
    clipboard->setMimeData(data.release(), QClipboard::Clipboard);
}

} // namespace kestrelune
