/*
 * Draws the overlay's pill or card and animates it as the manager changes. The manager's signals
 * update what the view remembers as shown (m_state, m_displayedHeights, m_cardText), and the
 * geometry is computed afresh from the widget's rect whenever it is needed. Two animations run
 * independently: one moves the bars from m_fromHeights to the meter's heights, the other blends a
 * picture of the old state into the new one. On a change of state the order matters: grab the
 * picture, end the old fade, switch m_state, lay out the children, then attach their fade effects.
 */
#include "ui/dictation/DictationRuntimeContentView.h"
#include "ui/MotionCurves.h"

#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"
#include "ui/dictation/DictationFinalizingDotView.h"
#include "ui/dictation/DictationRuntimeWaveformView.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr double messagePillSpacing = 16;
constexpr double messagePillHorizontalPadding = 16;
constexpr double messagePillVerticalPadding = 6;
constexpr double outerPadding = 2;
constexpr double cardCornerRadius = 12;
constexpr double messageHorizontalPadding = 16;
constexpr double messageVerticalPadding = 12;
constexpr int closeIconSide = 10;
constexpr int closeButtonPadding = 12;
// 10 + 2 * 12 makes a square of 34 pixels, which is also the width kept free beside the message
// and the least height of the card.
constexpr int closeButtonSide = closeIconSide + 2 * closeButtonPadding;
constexpr int barAnimationMs = 85;
constexpr int stateFadeMs = 100;

// The overlay looks the same on a light and a dark desktop: white marks on black, as the dark scheme
// draws them, with a faint white rim that keeps the black shape apart from a dark background.
struct OverlayColors {
    QColor fill = SemanticColors::forAppearance(Appearance::light).primary;
    QColor rim = withOpacity(SemanticColors::forAppearance(Appearance::dark).primary, 0.16);
    QColor mark = SemanticColors::forAppearance(Appearance::dark).primary;
    QColor frozenMark = SemanticColors::forAppearance(Appearance::dark).gray;
};

// The state is passed in rather than read from the manager, so the meter matches the state the
// view is showing, which changes only in stateChanged().
DictationRuntimeWaveformView meterFor(const DictationManager &manager, DictationManager::State state)
{
    return DictationRuntimeWaveformView { manager.waveformSamples(), state == DictationManager::State::finalizing };
}

QFont messageFont()
{
    QFont font;
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

// The failure card's close mark: the whole padded square takes the click, and it never takes the
// keyboard focus from the application being dictated into.
class CloseButton : public QAbstractButton {
public:
    explicit CloseButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(closeButtonSide, closeButtonSide);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(tr("Close"));
        setToolTip(tr("Close"));
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        QPainter painter(this);
        const OverlayColors colors;
        if (isDown() || underMouse()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(colors.mark, isDown() ? 0.24 : 0.12));
            // The inset of 6 pixels leaves a disc 22 pixels wide within the 34 pixel square that
            // takes the click.
            painter.drawEllipse(QRectF(rect()).adjusted(6, 6, -6, -6));
        }
        const QPixmap mark
            = renderSymbol(u"xmark"_s, QSize(closeIconSide, closeIconSide), colors.mark, devicePixelRatioF());
        painter.drawPixmap(closeButtonPadding, closeButtonPadding, mark);
    }
    // The disc depends on underMouse(), so both entering and leaving ask for a repaint.
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }
};

} // namespace

// failureText() runs in the initialiser list and reads m_manager, so m_manager has to stay
// declared before m_cardText. The bars begin at the meter's present heights, with nothing to
// animate from.
DictationRuntimeContentView::DictationRuntimeContentView(DictationManager &manager, QWidget *parent)
    : QWidget(parent)
    , m_manager(&manager)
    , m_state(manager.state())
    , m_finalizingDot(new DictationFinalizingDotView(this))
    , m_closeButton(new CloseButton(this))
    , m_barAnimation(new QVariantAnimation(this))
    , m_displayedHeights(meterFor(manager, manager.state()).barHeights())
    , m_cardText(failureText())
    , m_stateFade(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    m_barAnimation->setDuration(barAnimationMs);
    m_barAnimation->setEasingCurve(QEasingCurve::OutQuad);
    m_barAnimation->setStartValue(0.0);
    m_barAnimation->setEndValue(1.0);
    connect(m_barAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (!m_manager) {
            return;
        }
        // Read again at each step, so the bars head for the manager's current samples in the state
        // being shown.
        const QList<double> target = meterFor(*m_manager, m_state).barHeights();
        const double progress = value.toDouble();
        // The last step takes the target itself, so no rounding from the blend remains.
        if (progress >= 1) {
            m_displayedHeights = target;
            update();
            return;
        }
        QList<double> heights;
        heights.reserve(target.size());
        for (qsizetype index = 0; index < target.size(); ++index) {
            // A bar without an earlier height starts at its target and stands still. Otherwise a
            // bar going from 4 to 10 is drawn at 7 when progress is 0.5.
            const double from = m_fromHeights.value(index, target[index]);
            heights.append(from + (target[index] - from) * progress);
        }
        m_displayedHeights = heights;
        update();
    });
    connect(&manager, &DictationManager::stateChanged, this, &DictationRuntimeContentView::stateChanged);
    connect(&manager, &DictationManager::waveformSamplesChanged, this, &DictationRuntimeContentView::samplesChanged);
    connect(&manager, &DictationManager::errorMessageChanged, this, [this] {
        // Cleared while the card shows, the message belongs to what replaces the failure: the card
        // keeps its words while it fades out.
        if (m_state == DictationManager::State::failed && m_manager && !m_manager->errorMessage().isEmpty()) {
            m_cardText = failureText();
        }
        update();
    });
    m_stateFade->setDuration(stateFadeMs);
    m_stateFade->setEasingCurve(easeOutCurve());
    m_stateFade->setStartValue(0.0);
    m_stateFade->setEndValue(1.0);
    connect(&manager, &DictationManager::isMicrophoneLostChanged, this, [this] {
        // Only the loss sets these words. Once the microphone is back the pill is drawn instead,
        // and a later failure replaces the text.
        if (m_manager && m_manager->isMicrophoneLost()) {
            m_cardText = DictationManager::microphoneLostMessage();
        }
        layoutChildren();
        update();
    });
    connect(m_stateFade, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { followFade(value.toDouble()); });
    // Sent when the fade has run its full length. A fade stopped midway does not send it, which is
    // why stateChanged() and hideEvent() call endFade() themselves.
    connect(m_stateFade, &QVariantAnimation::finished, this, &DictationRuntimeContentView::endFade);
    // The application object receives the queued call, and the lambda holds no pointer to this
    // view, so the dismissal still goes through if the view is destroyed in the meantime.
    connect(m_closeButton, &QAbstractButton::clicked, this, [manager = QPointer<DictationManager>(&manager)] {
        // On a later turn, as the click's own handling finishes first; nothing once the manager is gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [manager] {
                if (manager) {
                    manager->dismissFailure();
                }
            },
            Qt::QueuedConnection);
    });
    layoutChildren();
}

QAbstractButton *DictationRuntimeContentView::closeButton() const
{
    return m_closeButton;
}

QString DictationRuntimeContentView::failureText() const
{
    const QString message = m_manager ? m_manager->errorMessage() : QString();
    return message.isEmpty() ? tr("An error occurred.") : message;
}

void DictationRuntimeContentView::stateChanged()
{
    if (!m_manager) {
        return;
    }
    const DictationManager::State next = m_manager->state();
    // Listening to finalizing is a change between two visible shapes; a change from or to idle
    // makes the overlay appear or go.
    const bool appearsOrGoes = m_state == DictationManager::State::idle || next == DictationManager::State::idle;
    // Without a compositor a transparent part of the window shows black, so nothing can fade into
    // or out of the desktop there.
    const bool fades = isVisible() && (m_desktopShowsThrough || !appearsOrGoes);
    // What is on screen now, a fade still running included, is where the new fade starts.
    QPixmap shown = fades ? grab() : QPixmap();
    // Has to come after the grab, since it drops the old picture and takes the effects off the
    // children, which changes what a grab would show.
    endFade();
    m_state = next;
    if (m_state == DictationManager::State::failed) {
        m_cardText = failureText();
    }
    // The meter may give other heights for the new state, so the bars set off towards them from
    // where they stand.
    samplesChanged();
    layoutChildren();
    if (fades) {
        m_fadeFrom = std::move(shown);
        // The pill and the card fade through the painter's opacity in paintEvent(), but child
        // widgets paint themselves and need an effect of their own. layoutChildren() has already
        // settled which of them are shown.
        for (QWidget *part : { static_cast<QWidget *>(m_finalizingDot), static_cast<QWidget *>(m_closeButton) }) {
            if (!part->isHidden()) {
                auto *effect = new QGraphicsOpacityEffect(part);
                part->setGraphicsEffect(effect);
                m_fadingParts.append(effect);
            }
        }
        // endFade() left m_fadeShown at 1; this sets it to 0 before the first step, so the new
        // content does not flash at full strength. It works only once m_fadeFrom is set.
        followFade(0);
        m_stateFade->start();
    }
    update();
}

void DictationRuntimeContentView::followFade(double shown)
{
    // A null picture means that no fade is running, so a stray step cannot move m_fadeShown away
    // from 1.
    if (m_fadeFrom.isNull()) {
        return;
    }
    m_fadeShown = shown;
    for (QGraphicsOpacityEffect *effect : std::as_const(m_fadingParts)) {
        effect->setOpacity(shown);
    }
    update();
}

void DictationRuntimeContentView::endFade()
{
    m_stateFade->stop();
    // Taking an effect off its widget deletes it, so after this loop the list holds dead pointers
    // and is cleared at once. With no fade running the list is empty and the loop does nothing.
    for (QGraphicsOpacityEffect *effect : std::as_const(m_fadingParts)) {
        if (auto *part = qobject_cast<QWidget *>(effect->parent())) {
            part->setGraphicsEffect(nullptr);
        }
    }
    m_fadingParts.clear();
    m_fadeFrom = QPixmap();
    m_fadeShown = 1;
    update();
}

void DictationRuntimeContentView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hidden view drops its fade, so the next show does not go on from an outdated picture.
    endFade();
}

void DictationRuntimeContentView::samplesChanged()
{
    // Starts from the heights drawn now and not from the last target, so samples arriving within
    // the 85 ms do not make the bars jump. The stop is needed because start() does nothing on an
    // animation that is already running.
    m_fromHeights = m_displayedHeights;
    m_barAnimation->stop();
    m_barAnimation->start();
}

void DictationRuntimeContentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The children are placed by hand and not by a layout, so they have to be moved after a
    // resize.
    layoutChildren();
}

bool DictationRuntimeContentView::saysMicrophoneLost() const
{
    // The loss counts only within a session: idle still draws nothing, and a failure keeps its own
    // message.
    return m_manager && m_manager->isMicrophoneLost()
        && (m_state == DictationManager::State::listening || m_state == DictationManager::State::finalizing);
}

void DictationRuntimeContentView::layoutChildren()
{
    // The card takes the pill's place when the microphone is lost, so the dot goes even though the
    // state is still finalizing.
    const bool finalizing = m_state == DictationManager::State::finalizing && !saysMicrophoneLost();
    m_finalizingDot->setVisible(finalizing);
    if (finalizing) {
        const QRectF pill = pillRect();
        const double right = pill.right() - messagePillHorizontalPadding;
        // Right-aligned in the room that pillRect() adds while finalizing; the two calculations
        // have to change together.
        m_finalizingDot->move(int(right - DictationFinalizingDotView::side),
            int(pill.center().y() - DictationFinalizingDotView::side / 2.0));
    }
    const bool failed = m_state == DictationManager::State::failed;
    m_closeButton->setVisible(failed);
    if (failed) {
        const QRectF card = cardRect();
        m_closeButton->move(int(card.right() - closeButtonSide), int(card.top()));
    }
}

QRectF DictationRuntimeContentView::pillRect() const
{
    // A default meter supplies the measures, so the pill's size depends on the state and not on
    // the samples.
    const DictationRuntimeWaveformView meter;
    double rowWidth = meter.width();
    double rowHeight = meter.maxBarHeight;
    if (m_state == DictationManager::State::finalizing) {
        rowWidth += messagePillSpacing + DictationFinalizingDotView::side;
        rowHeight = std::max<double>(rowHeight, DictationFinalizingDotView::side);
    }
    QRectF pill(0, 0, rowWidth + 2 * messagePillHorizontalPadding, rowHeight + 2 * messagePillVerticalPadding);
    pill.moveCenter(QRectF(rect()).center());
    return pill;
}

QRectF DictationRuntimeContentView::messageRect(const QRectF &card)
{
    // The close button sits over the card's top trailing corner; the text keeps clear of it.
    return QRectF(card.left() + messageHorizontalPadding, card.top() + messageVerticalPadding,
        card.width() - messageHorizontalPadding - closeButtonSide, card.height() - 2 * messageVerticalPadding);
}

QRectF DictationRuntimeContentView::cardRect() const
{
    const QRectF available = QRectF(rect()).adjusted(outerPadding, outerPadding, -outerPadding, -outerPadding);
    // The same width that messageRect() gives the text; a different one would wrap the words
    // differently from what is measured here. In a 460 pixel window, 456 remain inside the outer
    // padding and 456 - 16 - 34 leaves 406 for the text.
    const double textWidth = available.width() - messageHorizontalPadding - closeButtonSide;
    const QFontMetricsF metrics(messageFont());
    // The height of 10'000 is there to be ample, so the result is the full height of the wrapped
    // text.
    const QRectF textBounds = metrics.boundingRect(
        QRectF(0, 0, textWidth, 10'000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_cardText);
    // In a window 100 high, 96 are available: a text 30 high gives a card of 54, one 80 high would
    // need 104 and is held to 96, and one 8 high is raised from 32 to 34 so that the close button
    // fits.
    const double height
        = std::clamp(textBounds.height() + 2 * messageVerticalPadding, double(closeButtonSide), available.height());
    // Rests on the panel's bottom edge, however tall the message makes it.
    return QRectF(available.left(), available.bottom() - height, available.width(), height);
}

QRectF DictationRuntimeContentView::contentRect() const
{
    switch (m_state) {
    case DictationManager::State::idle:
        return {};
    case DictationManager::State::listening:
    case DictationManager::State::finalizing:
        return saysMicrophoneLost() ? cardRect() : pillRect();
    case DictationManager::State::failed:
        return cardRect();
    }
    return {};
}

QRegion DictationRuntimeContentView::shapeRegion() const
{
    const QRectF content = contentRect();
    if (content.isEmpty()) {
        return {};
    }
    const bool card = m_state == DictationManager::State::failed || saysMicrophoneLost();
    // Half the height gives the pill fully round ends. These radii have to match the ones in
    // paintPill() and paintCard(), or a masked window would cut into the drawing or show black
    // beside it.
    const double radius = card ? cardCornerRadius : content.height() / 2;
    QPainterPath path;
    path.addRoundedRect(content, radius, radius);
    // A region consists of whole pixels, so the polygon is rounded to integer points and the
    // masked edge has no smoothing.
    return QRegion(path.toFillPolygon().toPolygon());
}

void DictationRuntimeContentView::paintEvent(QPaintEvent * /*event*/)
{
    if (!m_manager) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_fadeFrom.isNull()) {
        // The window keeps its horizontal centre and its bottom edge when the state resizes it.
        const QSizeF from = m_fadeFrom.deviceIndependentSize();
        // A 180 by 40 picture in a window now 460 by 100 goes to (140, 60). The other way round it
        // goes to (-140, -60), and its top and sides fall outside the window.
        const QPointF at((width() - from.width()) / 2, height() - from.height());
        const QRegion incoming = shapeRegion();
        painter.save();
        // Whole under the new shape, so that the overlay does not thin out halfway; fading elsewhere.
        painter.setClipRegion(incoming);
        painter.drawPixmap(at, m_fadeFrom);
        painter.setClipRegion(QRegion(rect()).subtracted(incoming));
        // With m_fadeShown at 0.3 the old picture is drawn here at 0.7, and the new content below
        // at 0.3. When the new state is idle its shape is empty, so the whole old picture falls to
        // this pass.
        painter.setOpacity(1 - m_fadeShown);
        painter.drawPixmap(at, m_fadeFrom);
        // Lifts the clip as well, which would otherwise cut away the new content inside its own
        // shape.
        painter.restore();
        painter.setOpacity(m_fadeShown);
    }
    switch (m_state) {
    case DictationManager::State::idle:
        return;
    case DictationManager::State::listening:
    case DictationManager::State::finalizing:
        if (saysMicrophoneLost()) {
            paintCard(painter);
        } else {
            paintPill(painter);
        }
        return;
    case DictationManager::State::failed:
        paintCard(painter);
        return;
    }
}

void DictationRuntimeContentView::paintPill(QPainter &painter) const
{
    const OverlayColors colors;
    const QRectF pill = pillRect();
    const double radius = pill.height() / 2;
    painter.setPen(QPen(colors.rim, 1));
    painter.setBrush(colors.fill);
    // The pen is one pixel wide and centred on the outline, so the half-pixel inset keeps the rim
    // inside the pill. The card is drawn in the same way.
    painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    const DictationRuntimeWaveformView meter = meterFor(*m_manager, m_state);
    // The meter keeps to the left; while finalizing, the spacing and the dot take up the rest of
    // the pill.
    const QRectF meterBounds(pill.left() + messagePillHorizontalPadding, pill.top() + messagePillVerticalPadding,
        meter.width(), pill.height() - 2 * messagePillVerticalPadding);
    // The bars use the animated heights and not the meter's own, which would jump with each new
    // set of samples.
    meter.paint(painter, meterBounds, m_displayedHeights, meter.isFinalizing ? colors.frozenMark : colors.mark);
}

void DictationRuntimeContentView::paintCard(QPainter &painter) const
{
    const OverlayColors colors;
    const QRectF card = cardRect();
    painter.setPen(QPen(colors.rim, 1));
    painter.setBrush(colors.fill);
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cardCornerRadius, cardCornerRadius);

    painter.setPen(colors.mark);
    // cardRect() measured the text in this font, so a change in one place alone would make the
    // card too tall or too short for its words.
    painter.setFont(messageFont());
    painter.drawText(messageRect(card), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, m_cardText);
}

} // namespace kestrelune
