#include "ui/notes/AudioPlayerView.h"

#include "notes/AudioPlaybackManager.h"
#include "ui/GlassContainerWrapper.h"
#include "ui/SemanticColors.h"
#include "ui/notes/SharedAudioPlayerControls.h"

#include <QHBoxLayout>
#include <QPainter>

namespace kestrelune {

AudioPlayerView::AudioPlayerView(AudioPlaybackManager &manager, QWidget *parent)
    : QWidget(parent)
    , m_manager(&manager)
{
    SharedAudioPlayerControls::Actions actions;
    actions.onCyclePlaybackRate = [this] {
        if (m_manager) {
            m_manager->cyclePlaybackRate();
        }
    };
    actions.onSkipBackward = [this] {
        if (m_manager) {
            m_manager->skip(-15);
        }
    };
    actions.onPlayPause = [this] {
        if (m_manager) {
            m_manager->togglePlayPause();
        }
    };
    actions.onSkipForward = [this] {
        if (m_manager) {
            m_manager->skip(30);
        }
    };
    actions.onClose = [this] {
        if (m_manager) {
            m_manager->stop();
        }
    };
    actions.onSeekStart = [this] {
        if (!m_manager) {
            return;
        }
        m_isEditingSlider = true;
        m_sliderPosition = m_manager->currentPosition();
        m_manager->beginSeeking();
        refresh();
    };
    actions.onSeekChanged = [this](double fraction) {
        if (!m_manager || m_manager->duration() <= 0) {
            return;
        }
        m_sliderPosition = fraction * m_manager->duration();
        m_manager->updateSeekPosition(m_sliderPosition);
        refresh();
    };
    actions.onSeekEnded = [this](double fraction) {
        if (m_manager && m_manager->duration() > 0) {
            m_sliderPosition = fraction * m_manager->duration();
            m_manager->endSeeking(m_sliderPosition);
        }
        m_isEditingSlider = false;
        refresh();
    };
    m_controls = new SharedAudioPlayerControls(std::move(actions), this);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(shadowMargin + horizontalInset, shadowMargin + verticalInset,
        shadowMargin + horizontalInset, shadowMargin + verticalInset);
    layout->addWidget(m_controls);
    setFixedWidth(barWidth + 2 * shadowMargin);
    setAttribute(Qt::WA_TranslucentBackground);

    for (auto signal : { &AudioPlaybackManager::showPlayerChanged, &AudioPlaybackManager::currentRecordingIdChanged,
             &AudioPlaybackManager::isLoadingAudioChanged, &AudioPlaybackManager::isPlayingChanged,
             &AudioPlaybackManager::durationChanged, &AudioPlaybackManager::bufferedPositionChanged,
             &AudioPlaybackManager::playbackRateChanged }) {
        connect(&manager, signal, this, &AudioPlayerView::refresh);
    }
    connect(&manager, &AudioPlaybackManager::currentPositionChanged, this, [this] {
        if (m_manager && !m_isEditingSlider) {
            m_sliderPosition = m_manager->currentPosition();
        }
        refresh();
    });
    refresh();
}

bool AudioPlayerView::hasContent() const
{
    return m_manager != nullptr && m_manager->showPlayer() && m_manager->currentRecordingId().has_value();
}

void AudioPlayerView::showEvent(QShowEvent *event)
{
    if (m_manager) {
        m_sliderPosition = m_manager->currentPosition();
    }
    QWidget::showEvent(event);
}

void AudioPlayerView::refresh()
{
    // A bar without a host is shown by whoever made it; in its host it comes and goes on its own.
    if (parentWidget() != nullptr) {
        setVisible(hasContent());
    }
    if (!m_manager) {
        return;
    }
    SharedAudioPlayerControls::State state;
    state.playbackRateLabel = m_manager->playbackRateLabel();
    state.isLoading = m_manager->isLoadingAudio();
    state.isPlaying = m_manager->isPlaying();
    state.displayedPosition = m_isEditingSlider ? m_sliderPosition : m_manager->currentPosition();
    state.displayedDuration = m_manager->duration();
    state.displayedBufferedPosition = m_manager->bufferedPosition();
    m_controls->setState(state);
}

void AudioPlayerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF card = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    paintRegularMaterial(painter, card, card.height() / 2, appearanceOf(palette()));
}

} // namespace kestrelune
