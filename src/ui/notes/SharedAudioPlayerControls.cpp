/*
 * Draws and drives the control row for note playback. State flows one way: the owner passes a
 * State to setState, which stores it, and apply then pushes every part of it into the buttons,
 * time labels and seek bar. Clicks and drags go the other way, out through the stored callbacks,
 * and change nothing shown here until the owner sets a new State. The buttons paint themselves,
 * and their setters store a value and ask for a repaint.
 */
#include "ui/notes/SharedAudioPlayerControls.h"

#include "foundation/DurationFormatter.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/SemanticColors.h"
#include "ui/Spinner.h"
#include "ui/SymbolImage.h"
#include "ui/notes/SharedAudioSeekBar.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

namespace {

// Set on the painter before anything else is drawn, so it fades the focus ring, spinner, label and
// symbol alike.
constexpr double disabledOpacity = 0.35;

// Shared by the time labels and by the width measurement in apply; if the two fonts differed, the
// fixed label width would no longer fit the digits.
QFont playerTimeFont()
{
    return systemFont(13, QFont::Medium);
}

} // namespace

// Tab focus only, so a mouse click does not take the focus. The spinner draws nothing into the
// button by itself: each turned signal schedules a repaint, and paintEvent asks it to paint.
PlaybackSymbolButton::PlaybackSymbolButton(QSize area, int symbolSize, QWidget *parent)
    : QAbstractButton(parent)
    , m_area(area)
    , m_symbolSize(symbolSize)
    , m_spinner(new Spinner(this))
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(area);
    connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
}

// The offset moves the symbol sideways from its centred place. It defaults to 0, so setting a
// symbol without one also clears the offset of the symbol before it.
void PlaybackSymbolButton::setSymbol(const QString &name, double offsetX)
{
    if (name == m_symbol && offsetX == m_offsetX) {
        return;
    }
    m_symbol = name;
    m_offsetX = offsetX;
    update();
}

// Loosens the fixed size from the constructor so that longer text can fit. With an area 34 wide
// and a text measuring 40, the width may range from 34 to 42; a text measuring 20 keeps it at 34.
// The height stays that of the area.
void PlaybackSymbolButton::setLabel(const QString &text, const QFont &font)
{
    m_label = text;
    setFont(font);
    setMinimumWidth(m_area.width());
    setMaximumWidth(std::max(m_area.width(), QFontMetrics(font).horizontalAdvance(text) + 2));
    setFixedHeight(m_area.height());
    update();
}

void PlaybackSymbolButton::setTint(Tint tint)
{
    m_tint = tint;
    update();
}

// The early return keeps apply, which calls this for every new state, from restarting a spinner
// that is already running.
void PlaybackSymbolButton::setLoading(bool loading)
{
    if (loading == m_isLoading) {
        return;
    }
    m_isLoading = loading;
    m_spinner->setRunning(loading);
    update();
}

// Must use the same sum as the maximum width in setLabel, including the 2 spare pixels. The
// widget's own font metrics match because setLabel also sets the font.
QSize PlaybackSymbolButton::sizeHint() const
{
    if (!m_label.isEmpty()) {
        return { std::max(m_area.width(), fontMetrics().horizontalAdvance(m_label) + 2), m_area.height() };
    }
    return m_area;
}

// Paints from back to front: hover fill, focus ring, then exactly one of spinner, label or symbol.
// Loading wins over a label, and a label over a symbol.
void PlaybackSymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SemanticColors colors = SemanticColors::of(*this);
    const QColor ink = m_tint == Tint::label ? colors.label : colors.secondaryLabel;
    if (!isEnabled()) {
        painter.setOpacity(disabledOpacity);
    }
    const bool highlighted = isEnabled() && (isDown() || underMouse());
    // A label gets no fill; it answers the pointer further down by switching from its tint to the
    // full label colour.
    if (m_label.isEmpty() && highlighted) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(colors.label, isDown() ? 0.12 : 0.06));
        // A double on purpose, so the halves below keep their fraction. The shorter side sets the
        // circle: a 34 by 24 button gets one 24 across, starting at x = 5.
        const double side = std::min(width(), height());
        painter.drawEllipse(QRectF((width() - side) / 2, (height() - side) / 2, side, side));
    }
    if (hasFocus() && m_showsFocus) {
        painter.setPen(QPen(withOpacity(colors.blue, 0.8), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by one pixel because the 1.5 wide pen reaches 0.75 beyond the outline and would
        // otherwise be cut off at the widget's edge.
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (m_label.isEmpty()) {
            const double side = std::min(ring.width(), ring.height());
            painter.drawEllipse(QRectF(ring.center().x() - side / 2, ring.center().y() - side / 2, side, side));
        } else {
            painter.drawRoundedRect(ring, 6, 6);
        }
    }
    if (m_isLoading) {
        const double side = 12;
        m_spinner->paint(
            painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), colors.secondaryLabel);
        return;
    }
    if (!m_label.isEmpty()) {
        painter.setPen(highlighted ? colors.label : ink);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_label);
        return;
    }
    if (m_symbol.isEmpty()) {
        return;
    }
    // Rendered for the screen's pixel ratio so the symbol stays sharp on high-density displays.
    const QPixmap symbol = renderSymbol(m_symbol, QSize(m_symbolSize, m_symbolSize), ink, devicePixelRatioF());
    // Dividing by 2.0 keeps half pixels: a 13 pixel symbol in a 30 pixel button starts at 8.5, or
    // at 9.5 with an offset of 1.
    painter.drawPixmap(QPointF((width() - m_symbolSize) / 2.0 + m_offsetX, (height() - m_symbolSize) / 2.0), symbol);
}

// Decides once, on gaining focus, whether the ring shows; paintEvent cannot tell later how the
// focus arrived.
void PlaybackSymbolButton::focusInEvent(QFocusEvent *event)
{
    m_showsFocus = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
}

void PlaybackSymbolButton::focusOutEvent(QFocusEvent *event)
{
    m_showsFocus = false;
    QAbstractButton::focusOutEvent(event);
}

// The handlers capture this and read m_actions only when they run, so moving the actions in first
// is enough. The two seek callbacks with a fraction check for an empty function themselves, since
// call takes only functions without arguments.
SharedAudioPlayerControls::SharedAudioPlayerControls(Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_rate(new PlaybackSymbolButton(QSize(34, 24), 13, this))
    , m_skipBackward(new PlaybackSymbolButton(QSize(24, 24), 15, this))
    , m_playPause(new PlaybackSymbolButton(QSize(30, 30), 13, this))
    , m_skipForward(new PlaybackSymbolButton(QSize(24, 24), 15, this))
    , m_elapsed(new QLabel(this))
    , m_seekBar(new SharedAudioSeekBar({ [this] { call(m_actions.onSeekStart); },
                                           [this](double fraction) {
                                               if (m_actions.onSeekChanged) {
                                                   m_actions.onSeekChanged(fraction);
                                               }
                                           },
                                           [this](double fraction) {
                                               if (m_actions.onSeekEnded) {
                                                   m_actions.onSeekEnded(fraction);
                                               }
                                           } },
          this))
    , m_total(new QLabel(this))
    , m_close(new PlaybackSymbolButton(QSize(24, 24), 12, this))
{
    m_rate->setLabel(m_state.playbackRateLabel, systemFont(13));
    m_rate->setTint(PlaybackSymbolButton::Tint::secondaryLabel);
    m_rate->setAccessibleName(u"Playback speed"_s);
    m_skipBackward->setSymbol(u"gobackward.15"_s);
    m_skipBackward->setAccessibleName(u"Back 15 seconds"_s);
    m_skipForward->setSymbol(u"goforward.30"_s);
    m_skipForward->setAccessibleName(u"Forward 30 seconds"_s);
    m_close->setSymbol(u"xmark"_s);
    m_close->setAccessibleName(u"Close player"_s);
    connect(m_rate, &QAbstractButton::clicked, this, [this] { call(m_actions.onCyclePlaybackRate); });
    connect(m_skipBackward, &QAbstractButton::clicked, this, [this] { call(m_actions.onSkipBackward); });
    connect(m_playPause, &QAbstractButton::clicked, this, [this] { call(m_actions.onPlayPause); });
    connect(m_skipForward, &QAbstractButton::clicked, this, [this] { call(m_actions.onSkipForward); });
    connect(m_close, &QAbstractButton::clicked, this, [this] { call(m_actions.onClose); });

    for (QLabel *label : { m_elapsed, m_total }) {
        label->setFont(playerTimeFont());
    }
    m_elapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_total->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_elapsed->setAccessibleName(u"Elapsed time"_s);
    m_total->setAccessibleName(u"Total time"_s);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_rate);
    buttons->addWidget(m_skipBackward);
    buttons->addWidget(m_playPause);
    buttons->addWidget(m_skipForward);
    row->addLayout(buttons);
    auto *times = new QHBoxLayout;
    times->setContentsMargins(12, 0, 12, 0);
    times->setSpacing(8);
    times->addWidget(m_elapsed);
    // The only stretch in this row, so the seek bar takes all the spare width while the times keep
    // their fixed one.
    times->addWidget(m_seekBar, 1);
    times->addWidget(m_total);
    row->addLayout(times, 1);
    row->addWidget(m_close);
    // Needed because setState returns early for a state equal to the default one; without this
    // call such a first state would leave the play symbol and the times unset.
    apply();
}

// Calling an empty std::function throws, so an owner may leave out actions it does not handle.
void SharedAudioPlayerControls::call(const std::function<void()> &action)
{
    if (action) {
        action();
    }
}

void SharedAudioPlayerControls::setState(const State &state)
{
    if (state == m_state) {
        return;
    }
    m_state = state;
    apply();
}

// Turns seconds into fractions of the duration: position 30 and buffered 60 of 120 give 0.25 and
// 0.5. A zero, negative or NaN duration gives an empty bar that takes no input, which also avoids
// the division. Fractions above 1 are passed on, and the seek bar limits them when it draws.
SharedAudioPlayerControls::SeekInputs SharedAudioPlayerControls::seekInputs(const State &state)
{
    if (state.displayedDuration > 0) {
        return { state.displayedPosition / state.displayedDuration,
            state.displayedBufferedPosition / state.displayedDuration, !state.isLoading };
    }
    return {};
}

QString SharedAudioPlayerControls::timeText(double seconds, bool hourForm)
{
    if (!hourForm) {
        return DurationFormatter::formatSeconds(seconds);
    }
    // NaN is handled first because std::clamp would return it unchanged, and converting it to an
    // integer is undefined. The upper limit shows as 24:00:00.
    const double bounded = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 86400.0);
    // Rounds down, so a second appears only once it is complete: 3725.9 becomes 3725, shown as
    // 01:02:05.
    const auto whole = qint64(std::floor(bounded));
    return QString::asprintf("%02lld:%02lld:%02lld", whole / 3600, (whole % 3600) / 60, whole % 60);
}

// Safe to repeat in full, since it derives everything from m_state and reads nothing back from the
// widgets.
void SharedAudioPlayerControls::apply()
{
    m_rate->setLabel(m_state.playbackRateLabel, systemFont(13));
    m_rate->setEnabled(!m_state.isLoading);
    m_skipBackward->setEnabled(!m_state.isLoading);
    m_skipForward->setEnabled(!m_state.isLoading);
    // Play / pause is not disabled while loading, unlike its neighbours; it only swaps its symbol
    // for the spinner, and clicks still reach onPlayPause.
    m_playPause->setLoading(m_state.isLoading);
    if (m_state.isPlaying) {
        m_playPause->setSymbol(u"pause.fill"_s);
        m_playPause->setAccessibleName(u"Pause"_s);
    } else {
        // Shifted one pixel to the right; the pause symbol above goes back to the centre through
        // the default offset.
        m_playPause->setSymbol(u"play.fill"_s, 1);
        m_playPause->setAccessibleName(u"Play"_s);
    }
    // The total decides the form for both labels, so they always match: at 65 seconds into a 3600
    // second note the elapsed time reads 00:01:05.
    const bool hourForm = m_state.displayedDuration >= 3600;
    m_elapsed->setText(timeText(m_state.displayedPosition, hourForm));
    m_total->setText(timeText(m_state.displayedDuration, hourForm));
    // Digits of the widest form, so the bar does not shift while the time runs.
    const int timeWidth = QFontMetrics(playerTimeFont()).horizontalAdvance(hourForm ? u"00:00:00"_s : u"00:00"_s) + 2;
    m_elapsed->setFixedWidth(timeWidth);
    m_total->setFixedWidth(timeWidth);
    const SeekInputs seek = seekInputs(m_state);
    m_seekBar->setState(seek.progress, seek.bufferedProgress, seek.isInteractive);
}

// Gives both time labels the current label colour. Setting a child's palette sends the change
// event to that child, not to this row, so this does not call itself again.
void SharedAudioPlayerControls::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        const SemanticColors colors = SemanticColors::of(*this);
        for (QLabel *label : { m_elapsed, m_total }) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, colors.label);
            label->setPalette(palette);
        }
    }
    QWidget::changeEvent(event);
}

} // namespace kestrelune
