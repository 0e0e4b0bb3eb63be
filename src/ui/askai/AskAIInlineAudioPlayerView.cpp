/*
 * Puts a play button, a waveform and a time label in one row and turns clicks and pointer gestures
 * into calls on a view model that holds the playback state. Control runs in a circle: the button
 * and the waveform's three callbacks call the view model, and its stateChanged signal leads back
 * to updateFromViewModel, which refreshes all three children. While the view model reports a seek,
 * m_dragProgress replaces its progress on screen, so bars and label follow the pointer. The audio
 * is loaded in the first showEvent, not in the constructor, so an address set before that is
 * merely stored. Painting and seeking share the same inset geometry, which keeps the filled edge
 * under the pointer.
 */
#include "ui/askai/AskAIInlineAudioPlayerView.h"

#include "askai/playback/AskAIInlineAudioPlayerViewModel.h"
#include "ui/SemanticColors.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"
#include "ui/askai/AskAIPainting.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

constexpr int glyphSide = 11;
constexpr double tallestBarShare = 0.85;
constexpr double shortestBar = 2;

// The round button: play or pause in the window's colour on a near-primary disc, or a spinner while
// the length is read; it stays usable while loading.
class PlayPauseButton final : public askai::PlainButton {
public:
    explicit PlayPauseButton(QWidget *parent)
        : PlainButton(parent)
        , m_spinner(new Spinner(this))
    {
        setFixedSize(AskAIInlineAudioPlayerView::buttonSide, AskAIInlineAudioPlayerView::buttonSide);
        setCursor(Qt::PointingHandCursor);
        // The button paints the spinner itself in paintEvent, so each turn has to repaint the
        // button.
        connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
        // Gives the button its accessible name and tooltip before the view model has reported
        // anything.
        setState(false, false);
    }

    void setState(bool isPlaying, bool isLoading)
    {
        m_isPlaying = isPlaying;
        m_spinner->setRunning(isLoading);
        setAccessibleName(isPlaying ? tr("Pause") : tr("Play"));
        setToolTip(accessibleName());
        update();
    }

    [[nodiscard]] bool isPlaying() const { return m_isPlaying; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Colours are looked up at each paint, so nothing has to be refreshed here when the
        // palette changes.
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(colors.primary, isDown() ? 0.75 : 0.9));
        const QRectF disc(rect());
        painter.drawEllipse(disc);
        if (m_spinner->isRunning()) {
            constexpr double spinnerSide = 14;
            const QRectF bounds((width() - spinnerSide) / 2, (height() - spinnerSide) / 2, spinnerSide, spinnerSide);
            m_spinner->paint(painter, bounds, colors.windowBackground);
        } else {
            const QPixmap glyph = renderSymbol(m_isPlaying ? u"pause.fill"_s : u"play.fill"_s, { glyphSide, glyphSide },
                colors.windowBackground, devicePixelRatioF());
            // The play triangle's weight sits left of its box: a point to the right centres it by eye.
            const double nudge = m_isPlaying ? 0 : 1;
            painter.drawPixmap(QPointF((width() - glyphSide) / 2.0 + nudge, (height() - glyphSide) / 2.0), glyph);
        }
        if (showsFocusRing()) {
            QPainterPath ring;
            // The ring is drawn one point inside the disc, since a widget cannot paint beyond its
            // own rectangle.
            ring.addEllipse(disc.adjusted(1, 1, -1, -1));
            askai::drawFocusRing(painter, ring, colors);
        }
    }

private:
    Spinner *m_spinner;
    bool m_isPlaying = false;
};

// The fixed bars, the played part in full colour; a press, a drag or a click seeks.
class CompactWaveform final : public QWidget {
public:
    explicit CompactWaveform(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(AskAIInlineAudioPlayerView::waveformHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(tr("Playback position"));
    }

    std::function<void()> onSeekStart;
    std::function<void(double)> onSeekChanged;
    std::function<void(double)> onSeekEnded;

    void setProgress(double progress)
    {
        if (m_progress != progress) {
            m_progress = progress;
            update();
        }
    }

    [[nodiscard]] QSize sizeHint() const override { return { 120, AskAIInlineAudioPlayerView::waveformHeight }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const double w = width();
        const double h = height();
        const int count = AskAIInlineAudioPlayerView::waveformBarCount(w);
        const QList<double> levels
            = AskAIInlineAudioPlayerView::resampleWaveform(AskAIInlineAudioPlayerView::inlineWaveformSamples, count);
        QPainterPath bars;
        for (int index = 0; index < levels.size(); ++index) {
            const double level = std::clamp(levels.at(index), 0.0, 1.0);
            // The exponent below 1 lifts quiet levels so that they stay visible. At a height of 20
            // the formula is 2 + 15 * level^0.6: level 0 gives 2, 0.22 gives about 8, 0.62 about
            // 13 and 1 gives 17.
            const double barHeight = shortestBar + (tallestBarShare * h - shortestBar) * std::pow(level, 0.6);
            // Bars start at the inset and repeat every 3.5: the first is centred at 3 and covers 2
            // to 4, the second is centred at 6.5.
            const double centre = AskAIInlineAudioPlayerView::waveformInset + AskAIInlineAudioPlayerView::barWidth / 2
                + (AskAIInlineAudioPlayerView::barWidth + AskAIInlineAudioPlayerView::barSpacing) * index;
            bars.addRoundedRect(QRectF(centre - AskAIInlineAudioPlayerView::barWidth / 2, (h - barHeight) / 2,
                                    AskAIInlineAudioPlayerView::barWidth, barHeight),
                1, 1);
        }
        const QColor primary = SemanticColors::of(*this).primary;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(bars, withOpacity(primary, 0.35));
        const double usable = std::max(w - 2 * AskAIInlineAudioPlayerView::waveformInset, 0.0);
        // The inverse of seekFraction: at a width of 120 the usable part is 116, so a progress of
        // 0.5 puts the edge at 60, and a press at 60 gives 0.5 again.
        const double played = std::clamp(m_progress, 0.0, 1.0) * usable + AskAIInlineAudioPlayerView::waveformInset;
        const double maskWidth = std::max(0.0, std::min(w, played));
        if (m_progress > 0 && maskWidth > 0) {
            // The same path is filled a second time under a clip, so the edge may fall within a
            // bar and fill just part of it.
            painter.setClipRect(QRectF(0, 0, maskWidth, h));
            painter.fillPath(bars, primary);
        }
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            // A press already counts as a seek, so a plain click sends start, changed and ended
            // without any movement.
            m_isPressed = true;
            change(event->position().x());
        }
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_isPressed) {
            change(event->position().x());
        }
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Releases of other buttons, or without a left press seen here, must not end a seek that
        // was not begun.
        if (event->button() != Qt::LeftButton || !m_isPressed) {
            return;
        }
        m_isPressed = false;
        const double fraction = AskAIInlineAudioPlayerView::seekFraction(event->position().x(), width());
        if (onSeekEnded) {
            onSeekEnded(fraction);
        }
        // Cleared after the end is reported, so that the next press announces a new start.
        m_hasStartedSeek = false;
    }

private:
    void change(double x)
    {
        const double fraction = AskAIInlineAudioPlayerView::seekFraction(x, width());
        // The exchange comes first in the condition, so the flag is set even without a start
        // callback. The start goes out once per gesture and before the first change.
        if (!std::exchange(m_hasStartedSeek, true) && onSeekStart) {
            onSeekStart();
        }
        if (onSeekChanged) {
            onSeekChanged(fraction);
        }
    }

    double m_progress = 0;
    bool m_isPressed = false;
    bool m_hasStartedSeek = false;
};

QFont playbackTimeFont()
{
    // A fixed-pitch font keeps the label's width steady while the digits change, so the waveform
    // beside it does not shift with each second.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

const QList<double> AskAIInlineAudioPlayerView::inlineWaveformSamples { 0.22, 0.35, 0.28, 0.52, 0.40, 0.30, 0.46, 0.26,
    0.58, 0.33, 0.24, 0.50, 0.29, 0.62, 0.36, 0.27, 0.44, 0.31, 0.55, 0.25, 0.38, 0.60, 0.32, 0.48, 0.28, 0.57, 0.34,
    0.41, 0.23, 0.53 };

AskAIInlineAudioPlayerView::AskAIInlineAudioPlayerView(
    QUrl url, bool shouldAutoPlay, AudioPlaybackManager *playbackManager, QWidget *parent)
    : QWidget(parent)
    , m_url(std::move(url))
    , m_shouldAutoPlay(shouldAutoPlay)
    , m_viewModel(new AskAIInlineAudioPlayerViewModel(playbackManager, this))
    , m_button(new PlayPauseButton(this))
    , m_waveform(new CompactWaveform(this))
    , m_timeLabel(new QLabel(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, topPadding, 0, bottomPadding);
    row->setSpacing(spacing);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    // The waveform alone has a stretch factor and takes the width that the button and the label
    // leave over.
    row->addWidget(m_waveform, 1, Qt::AlignVCenter);
    row->addWidget(m_timeLabel, 0, Qt::AlignVCenter);
    m_timeLabel->setFont(playbackTimeFont());
    m_timeLabel->setTextFormat(Qt::PlainText);
    m_timeLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    applyColors();

    connect(m_button, &QAbstractButton::clicked, m_viewModel, &AskAIInlineAudioPlayerViewModel::togglePlayPause);
    auto *waveform = static_cast<CompactWaveform *>(m_waveform);
    waveform->onSeekStart = [this] {
        m_viewModel->beginSeeking();
        // Seeds the drag value with the current position. Otherwise the display could fall back to
        // where the previous gesture ended until the first change arrives.
        m_dragProgress = m_viewModel->progress();
        updateFromViewModel();
    };
    waveform->onSeekChanged = [this](double fraction) {
        // Stored before the view model is told, so an update arriving during that call already
        // shows the new fraction.
        m_dragProgress = fraction;
        m_viewModel->updateSeekProgress(fraction);
        updateFromViewModel();
    };
    waveform->onSeekEnded = [this](double fraction) {
        m_dragProgress = fraction;
        m_viewModel->endSeeking(fraction);
        updateFromViewModel();
    };
    connect(m_viewModel, &AskAIInlineAudioPlayerViewModel::stateChanged, this,
        &AskAIInlineAudioPlayerView::updateFromViewModel);
    // Fills the button, bars and label from the initial state, without waiting for a first signal.
    updateFromViewModel();
}

AskAIInlineAudioPlayerView::~AskAIInlineAudioPlayerView() = default;

// An equal address changes nothing, so repeated calls with the same one do not load it again.
// Before the first show the address is kept for showEvent; afterwards a new one is loaded at once,
// with the same auto-play choice.
void AskAIInlineAudioPlayerView::setUrl(const QUrl &url)
{
    if (m_url == url) {
        return;
    }
    m_url = url;
    if (m_hasLoaded) {
        m_viewModel->load(m_url, m_shouldAutoPlay);
    }
}

double AskAIInlineAudioPlayerView::displayedProgress() const
{
    return m_viewModel->isUserSeeking() ? m_dragProgress : m_viewModel->progress();
}

QString AskAIInlineAudioPlayerView::formatPlaybackTime(double seconds)
{
    // Rounding comes before the split into minutes and seconds, so 59.6 becomes 60 and reads 1:00
    // rather than 0:60.
    const auto whole = qint64(std::round(seconds));
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

QString AskAIInlineAudioPlayerView::timeText(double duration, double progress, bool isPlaying)
{
    // Written as a negation so that a NaN duration also ends here; every comparison with NaN is
    // false.
    if (!(duration > 0)) {
        return u"0:00"_s;
    }
    // For a length of 90 seconds, progress 0 reads 1:30 while paused but 0:00 once playing, and
    // progress 0.5 reads 0:45 either way.
    const double time = progress > 0 || isPlaying ? progress * duration : duration;
    return formatPlaybackTime(std::clamp(time, 0.0, duration));
}

int AskAIInlineAudioPlayerView::waveformBarCount(double width)
{
    const double usable = std::max(width - 2 * waveformInset, 0.0);
    if (usable <= 0) {
        return 0;
    }
    // The last bar needs no gap after it, so n bars take 3.5n - 1.5 and one gap is added before
    // dividing. A width of 120 leaves 116, and 117.5 / 3.5 gives 33 bars. Any usable width,
    // however small, gets at least one bar.
    return std::max(1, int(std::floor((usable + barSpacing) / (barWidth + barSpacing))));
}

QList<double> AskAIInlineAudioPlayerView::resampleWaveform(const QList<double> &samples, int count)
{
    const qsizetype n = samples.size();
    if (n == 0 || count < 1) {
        return {};
    }
    if (count == n) {
        return samples;
    }
    QList<double> result;
    result.reserve(count);
    // Bar i covers the samples from floor(i * step) up to, but not including, floor((i + 1) *
    // step). With 30 samples and 15 bars the step is 2 and each bar is the mean of a pair: 0.22
    // and 0.35 give 0.285.
    const double step = double(n) / double(count);
    for (int index = 0; index < count; ++index) {
        const auto start = qsizetype(std::floor(index * step));
        const qsizetype end = std::min(n, qsizetype(std::floor((index + 1) * step)));
        if (end > start) {
            double sum = 0;
            for (qsizetype sample = start; sample < end; ++sample) {
                sum += samples.at(sample);
            }
            result.append(sum / double(end - start));
        } else {
            // With more bars than samples some ranges are empty and take the sample at their
            // start. For 30 samples and 33 bars, bar 0 covers nothing and takes sample 0, and bar
            // 1 averages sample 0 alone, so that level appears twice.
            result.append(samples.at(std::min(n - 1, start)));
        }
    }
    return result;
}

double AskAIInlineAudioPlayerView::seekFraction(double x, double width)
{
    const double usable = std::max(width - 2 * waveformInset, 0.0);
    if (usable <= 0) {
        return 0;
    }
    // A drag may leave the widget, so x is held between the insets first. At a width of 120, x =
    // 31 gives 29 / 116 = 0.25, and anything left of 2 gives 0.
    const double clamped = std::max(waveformInset, std::min(width - waveformInset, x));
    return std::clamp((clamped - waveformInset) / usable, 0.0, 1.0);
}

QSize AskAIInlineAudioPlayerView::sizeHint() const
{
    return { 260, rowHeight };
}

QSize AskAIInlineAudioPlayerView::minimumSizeHint() const
{
    // 60 is the least width left for the waveform; the two spacings lie on either side of it.
    return { buttonSide + 2 * spacing + 60 + m_timeLabel->sizeHint().width(), rowHeight };
}

void AskAIInlineAudioPlayerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Showing the row again after it was hidden must not load the audio a second time.
    if (!std::exchange(m_hasLoaded, true)) {
        m_viewModel->load(m_url, m_shouldAutoPlay);
    }
}

void AskAIInlineAudioPlayerView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The label holds an explicit colour in its own palette, which does not follow the new one by
    // itself. Setting the label's palette notifies the label, not this widget, so this does not
    // recurse.
    if (event->type() == QEvent::PaletteChange) {
        applyColors();
    }
}

void AskAIInlineAudioPlayerView::applyColors()
{
    QPalette palette = m_timeLabel->palette();
    palette.setColor(QPalette::WindowText, withOpacity(SemanticColors::of(*this).primary, 0.7));
    m_timeLabel->setPalette(palette);
}

void AskAIInlineAudioPlayerView::updateFromViewModel()
{
    static_cast<PlayPauseButton *>(m_button)->setState(m_viewModel->isPlaying(), m_viewModel->isLoading());
    static_cast<CompactWaveform *>(m_waveform)->setProgress(displayedProgress());
    m_timeLabel->setText(timeText(m_viewModel->duration(), displayedProgress(), m_viewModel->isPlaying()));
}

} // namespace kestrelune
