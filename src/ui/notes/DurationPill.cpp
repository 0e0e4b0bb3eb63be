#include "ui/notes/DurationPill.h"

#include "foundation/DurationFormatter.h"
#include "notes/AudioPlaybackManager.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/AssetColors.h"
#include "ui/DisplayFont.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

namespace {

QFont durationFont()
{
    return systemFont(12, QFont::DemiBold);
}

} // namespace

DurationPill::DurationPill(Recording recording, Services services, QObject *parent)
    : QObject(parent)
    , m_recording(std::move(recording))
    , m_services(std::move(services))
{
    if (AudioPlaybackManager *manager = m_services.audioManager) {
        for (auto signal : { &AudioPlaybackManager::currentRecordingIdChanged, &AudioPlaybackManager::isPlayingChanged,
                 &AudioPlaybackManager::isLoadingAudioChanged }) {
            connect(manager, signal, this, &DurationPill::changed);
        }
    }
    if (RecordingViewModel *recorder = m_services.recordingViewModel) {
        connect(recorder, &RecordingViewModel::activeRecordingIdChanged, this, &DurationPill::changed);
        const QPointer<DurationPill> self(this);
        m_recordingDuration = recorder->recordingDurationSubject().subscribe([self](double) {
            if (self && self->isLiveRecording() && !self->m_liveSessionDurationMs) {
                Q_EMIT self->changed();
            }
        });
    }
    follow();
}

void DurationPill::follow()
{
    const QPointer<DurationPill> self(this);
    m_sessions = m_services.activeRecordingSessionStore->subscribe(
        [self](const ActiveRecordingSessionStore::Sessions &sessions) {
            if (!self) {
                return;
            }
            // Looked up under the note's own id only.
            const auto found = sessions.constFind(self->m_recording.id);
            const std::optional<ActiveRecordingSession> session
                = found == sessions.constEnd() ? std::nullopt : std::optional(found.value());
            if (self->m_hasLastSession && session == self->m_lastSession) {
                return;
            }
            self->m_hasLastSession = true;
            self->m_lastSession = session;
            self->m_liveSessionDurationMs = session ? std::optional<qint64>(session->durationMs) : std::nullopt;
            self->m_mergedAudioAvailable = session ? std::optional(session->mergedAudioAvailable) : std::nullopt;
            Q_EMIT self->changed();
        });
}

void DurationPill::setRecording(const Recording &recording)
{
    const bool sameId = recording.id == m_recording.id;
    m_recording = recording;
    if (!sameId) {
        m_hasLastSession = false;
        follow();
    }
    Q_EMIT changed();
}

bool DurationPill::isLiveRecording() const
{
    return m_services.recordingViewModel != nullptr
        && m_services.recordingViewModel->activeRecordingId() == m_recording.id;
}

bool DurationPill::isCurrentlyPlaying() const
{
    return m_services.audioManager != nullptr && m_services.audioManager->currentRecordingId() == m_recording.id
        && m_services.audioManager->isPlaying();
}

bool DurationPill::isLoadingCurrent() const
{
    return m_services.audioManager != nullptr && m_services.audioManager->isLoadingAudio()
        && m_services.audioManager->currentRecordingId() == m_recording.id;
}

qint64 DurationPill::displayDurationMs() const
{
    if (m_liveSessionDurationMs) {
        return *m_liveSessionDurationMs;
    }
    if (isLiveRecording()) {
        return qint64(std::round(m_services.recordingViewModel->recordingDuration() * 1000.0));
    }
    return m_recording.duration;
}

QString DurationPill::text() const
{
    return DurationFormatter::formatMilliseconds(displayDurationMs());
}

std::optional<QString> DurationPill::symbol() const
{
    if (isLoadingCurrent()) {
        return std::nullopt;
    }
    return isCurrentlyPlaying() ? u"pause.fill"_s : u"play.fill"_s;
}

bool DurationPill::isEnabled() const
{
    return !isLiveRecording() && m_mergedAudioAvailable != false;
}

int DurationPill::width() const
{
    return horizontalPadding * 2 + symbolSize + spacing + QFontMetrics(durationFont()).horizontalAdvance(text());
}

void DurationPill::paint(QPainter &painter, const QRect &rect, Appearance appearance, const Spinner &spinner) const
{
    const SemanticColors colors = SemanticColors::forAppearance(appearance);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colors.label, 0.06));
    painter.drawRoundedRect(QRectF(rect), rect.height() / 2.0, rect.height() / 2.0);
    if (!isEnabled()) {
        painter.setOpacity(0.6);
    }
    const QRectF symbolRect(
        rect.left() + horizontalPadding, rect.center().y() + 0.5 - symbolSize / 2.0, symbolSize, symbolSize);
    if (const std::optional<QString> name = symbol()) {
        const QColor tint = m_mergedAudioAvailable == false ? colors.secondaryLabel : colors.primary;
        const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
        painter.drawPixmap(symbolRect.topLeft(), renderSymbol(*name, QSize(symbolSize, symbolSize), tint, ratio));
    } else {
        spinner.paint(painter, symbolRect.adjusted(1, 1, -1, -1), colors.secondaryLabel);
    }
    painter.setFont(durationFont());
    painter.setPen(colors.primary);
    const int textLeft = rect.left() + horizontalPadding + symbolSize + spacing;
    painter.drawText(
        QRect(textLeft, rect.top(), rect.right() - textLeft, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    painter.restore();
}

void DurationPill::handleTap()
{
    AudioPlaybackManager *manager = m_services.audioManager;
    if (manager == nullptr || !isEnabled()) {
        return;
    }
    if (isCurrentlyPlaying()) {
        manager->pause();
        return;
    }
    if (m_recording.id.startsWith(u"crashed-"_s)) {
        manager->playAudioFile(m_recording.audioURL, m_recording.id);
    } else if (m_recording.recordingId) {
        manager->playRecording(*m_recording.recordingId);
    } else {
        const QString path = m_recording.audioURL.toLocalFile();
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            manager->playAudioFile(m_recording.audioURL, m_recording.id);
        }
    }
}

} // namespace kestrelune
