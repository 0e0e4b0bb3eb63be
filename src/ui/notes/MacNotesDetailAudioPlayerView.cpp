#include "ui/notes/MacNotesDetailAudioPlayerView.h"

#include "notes/AudioPlaybackManager.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "ui/KeyboardFocus.h"
#include "ui/notes/SharedAudioPlayerControls.h"

#include <QApplication>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QStackedLayout>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

MacNotesDetailAudioPlayerView::MacNotesDetailAudioPlayerView(Recording recording, AudioPlaybackManager &audioManager,
    std::shared_ptr<ActiveRecordingSessionStore> activeRecordingSessionStore, QWidget *parent)
    : QWidget(parent)
    , m_recording(std::move(recording))
    , m_audioManager(&audioManager)
    , m_activeRecordingSessionStore(std::move(activeRecordingSessionStore))
    , m_pages(new QStackedLayout(this))
    , m_playPage(new QWidget(this))
    , m_playButton(new PlaybackSymbolButton(QSize(30, 30), 14, m_playPage))
    , m_controlsPage(new QWidget(this))
{
    auto *playRow = new QHBoxLayout(m_playPage);
    playRow->setContentsMargins(0, 0, 0, 0);
    playRow->addWidget(m_playButton, 0, Qt::AlignCenter);
    m_playButton->setSymbol(u"play.fill"_s, 1);
    m_playButton->setAccessibleName(u"Play"_s);
    connect(m_playButton, &QAbstractButton::clicked, this, &MacNotesDetailAudioPlayerView::togglePlayback);

    SharedAudioPlayerControls::Actions actions;
    actions.onCyclePlaybackRate = [this] {
        if (m_audioManager) {
            m_audioManager->cyclePlaybackRate();
        }
    };
    actions.onSkipBackward = [this] {
        if (m_audioManager && isCurrentRecording()) {
            m_audioManager->skip(-15);
        }
    };
    actions.onPlayPause = [this] { togglePlayback(); };
    actions.onSkipForward = [this] {
        if (m_audioManager && isCurrentRecording()) {
            m_audioManager->skip(30);
        }
    };
    // Clicked or pressed by keys, × leaves the keyboard on ▶, which brings the player back, rather than
    // where an earlier click left it, a tab whose Down leads into the notes.
    actions.onClose = [this] {
        if (m_audioManager) {
            m_audioManager->stop();
        }
        if (m_playButton->isVisible()) {
            giveKeyboardTo(*m_playButton);
        }
    };
    actions.onSeekStart = [this] {
        if (!m_audioManager) {
            return;
        }
        m_isEditingSlider = true;
        m_sliderPosition = m_audioManager->currentPosition();
        m_audioManager->beginSeeking();
        refresh();
    };
    actions.onSeekChanged = [this](double fraction) {
        const double duration = displayedDuration();
        if (!m_audioManager || duration <= 0) {
            return;
        }
        m_sliderPosition = fraction * duration;
        m_audioManager->updateSeekPosition(m_sliderPosition);
        refresh();
    };
    actions.onSeekEnded = [this](double fraction) {
        const double duration = displayedDuration();
        if (m_audioManager && duration > 0) {
            m_sliderPosition = fraction * duration;
            m_audioManager->endSeeking(m_sliderPosition);
        }
        m_isEditingSlider = false;
        refresh();
    };
    m_controls = new SharedAudioPlayerControls(std::move(actions), m_controlsPage);
    auto *controlsRow = new QHBoxLayout(m_controlsPage);
    controlsRow->setContentsMargins(16, 0, 16, 0);
    controlsRow->addWidget(m_controls);

    m_pages->addWidget(m_playPage);
    m_pages->addWidget(m_controlsPage);
    setMinimumHeight(30);

    for (auto signal : { &AudioPlaybackManager::currentRecordingIdChanged, &AudioPlaybackManager::isLoadingAudioChanged,
             &AudioPlaybackManager::isPlayingChanged, &AudioPlaybackManager::durationChanged,
             &AudioPlaybackManager::bufferedPositionChanged, &AudioPlaybackManager::playbackRateChanged }) {
        connect(&audioManager, signal, this, &MacNotesDetailAudioPlayerView::refresh);
    }
    connect(&audioManager, &AudioPlaybackManager::currentPositionChanged, this, [this] {
        if (m_audioManager && !m_isEditingSlider && isCurrentRecording()) {
            m_sliderPosition = m_audioManager->currentPosition();
        }
        refresh();
    });

    const QPointer<MacNotesDetailAudioPlayerView> self(this);
    m_sessions
        = m_activeRecordingSessionStore->subscribe([self](const ActiveRecordingSessionStore::Sessions &sessions) {
              if (!self) {
                  return;
              }
              const auto found = sessions.constFind(self->m_recording.id);
              const std::optional<bool> flag
                  = found == sessions.constEnd() ? std::nullopt : std::optional(found.value().mergedAudioAvailable);
              if (flag != self->m_mergedAudioAvailable) {
                  self->m_mergedAudioAvailable = flag;
                  self->refresh();
              }
          });
    refresh();
}

MacNotesDetailAudioPlayerView::~MacNotesDetailAudioPlayerView() = default;

QString MacNotesDetailAudioPlayerView::key() const
{
    return m_recording.recordingId.value_or(m_recording.id);
}

void MacNotesDetailAudioPlayerView::setRecording(const Recording &recording)
{
    const QString oldKey = key();
    m_recording = recording;
    if (key() != oldKey) {
        m_sliderPosition = displayedPosition();
    }
    refresh();
}

bool MacNotesDetailAudioPlayerView::isCurrentRecording() const
{
    if (!m_audioManager) {
        return false;
    }
    const std::optional<QString> &current = m_audioManager->currentRecordingId();
    return current && (*current == key() || *current == m_recording.id);
}

double MacNotesDetailAudioPlayerView::displayedPosition() const
{
    if (m_isEditingSlider) {
        return m_sliderPosition;
    }
    return isCurrentRecording() ? m_audioManager->currentPosition() : 0.0;
}

double MacNotesDetailAudioPlayerView::displayedDuration() const
{
    if (isCurrentRecording() && m_audioManager->duration() > 0) {
        return m_audioManager->duration();
    }
    return double(m_recording.duration) / 1000.0;
}

void MacNotesDetailAudioPlayerView::togglePlayback()
{
    if (m_audioManager == nullptr || m_mergedAudioAvailable == false) {
        return;
    }
    if (isCurrentRecording() && m_audioManager->isPlaying()) {
        m_audioManager->pause();
        return;
    }
    if (isCurrentRecording() && !m_audioManager->isLoadingAudio()) {
        m_audioManager->togglePlayPause();
        return;
    }
    startPlayback();
}

void MacNotesDetailAudioPlayerView::startPlayback()
{
    // A note that is current but still loading is asked for again: starting the same note only
    // resumes, so the current one is stopped first.
    if (isCurrentRecording()) {
        m_audioManager->stop();
    }
    if (m_recording.id.startsWith(u"crashed-"_s)) {
        m_audioManager->playAudioFile(m_recording.audioURL, m_recording.id);
    } else if (m_recording.recordingId) {
        m_audioManager->playRecording(*m_recording.recordingId);
    } else {
        const QString path = m_recording.audioURL.toLocalFile();
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            m_audioManager->playAudioFile(m_recording.audioURL, m_recording.id);
        }
    }
}

void MacNotesDetailAudioPlayerView::showEvent(QShowEvent *event)
{
    m_sliderPosition = displayedPosition();
    QWidget::showEvent(event);
}

void MacNotesDetailAudioPlayerView::refresh()
{
    const bool current = isCurrentRecording();
    const bool available = m_mergedAudioAvailable != false;
    m_playButton->setEnabled(available);
    m_playButton->setTint(available ? PlaybackSymbolButton::Tint::label : PlaybackSymbolButton::Tint::secondaryLabel);
    if (current && m_audioManager) {
        SharedAudioPlayerControls::State state;
        state.playbackRateLabel = m_audioManager->playbackRateLabel();
        state.isLoading = m_audioManager->isLoadingAudio();
        state.isPlaying = m_audioManager->isPlaying();
        state.displayedPosition = displayedPosition();
        state.displayedDuration = displayedDuration();
        state.displayedBufferedPosition = m_audioManager->bufferedPosition();
        m_controls->setState(state);
    }
    if (m_shownCurrent == current) {
        return;
    }
    const bool animate = m_shownCurrent.has_value() && isVisible();
    m_shownCurrent = current;
    QWidget *page = current ? m_controlsPage : m_playPage;
    // The keyboard on the page that goes moves to the same control on the page that comes: ▶ and the
    // row's play and pause. Left to Qt, it would go on along the Tab chain and then to the row's first
    // button.
    const bool hadKeyboard = m_pages->currentWidget()->isAncestorOf(QApplication::focusWidget());
    if (hadKeyboard) {
        setFocus(Qt::OtherFocusReason);
    }
    m_pages->setCurrentWidget(page);
    if (hadKeyboard) {
        giveKeyboardTo(current ? *m_controls->playPauseButton() : *m_playButton);
    }
    if (!animate) {
        return;
    }
    auto *fade = new QGraphicsOpacityEffect(page);
    page->setGraphicsEffect(fade);
    // Owned by the page, not by the effect that its end removes.
    auto *animation = new QPropertyAnimation(fade, "opacity", page);
    animation->setDuration(int(switchAnimation.count()));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QPropertyAnimation::finished, page, [page, fade] {
        if (page->graphicsEffect() == fade) {
            page->setGraphicsEffect(nullptr);
        }
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace kestrelune
