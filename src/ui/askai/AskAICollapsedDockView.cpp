/*
 * Draws and lays out the collapsed dock: a capsule that looks like a text field, a microphone
 * button over its trailing end and a record button beside it. The three buttons paint themselves,
 * and the dock passes their clicks to its callbacks if these are set. Keys typed on the field go
 * to a separate callback with the event, so the first character need not be lost. The field and
 * record buttons refer to the dock's own members instead of copies. layOutRow places everything by
 * hand on each resize, with a margin for the field's shadow.
 */
#include "ui/askai/AskAICollapsedDockView.h"

#include "ui/DisplayFont.h"
#include "ui/SemanticColors.h"
#include "ui/SymbolImage.h"
#include "ui/askai/AskAIPainting.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

constexpr int recordButtonSpacing = 10;
// Counted in the height hint only; the row is placed from the top, so this space stays free under
// it.
constexpr int spaceBelow = 12;
constexpr int fieldLeading = 16;
// The microphone and its margin take 32 + 8 = 40 of this, which leaves 12 between the text and the
// button.
constexpr int fieldTrailing = 52;
constexpr int fieldVertical = 11;
constexpr int micSide = 32;
constexpr int micTrailing = 8;
constexpr int recordSide = 38;
// The soft shadow around the field: primary at 8 %, spread over 8 around it.
constexpr double dockShadowRadius = 8;
constexpr double dockShadowOpacity = 0.08;

QFont dockFieldFont()
{
    return systemFont(15, QFont::Medium);
}

int dockFieldHeight()
{
    // Rounded up so that a fractional font height is not cut: a height of 17.6 gives 18 + 22 = 40.
    return static_cast<int>(std::ceil(QFontMetricsF(dockFieldFont()).height())) + 2 * fieldVertical;
}

// Whether the key types text into a field: printable, not the Space that presses a button, and not
// held with a modifier that makes it a shortcut.
bool typesText(const QKeyEvent &event)
{
    const QString text = event.text();
    // The empty text has to be caught here, because all_of below is true for an empty range; keys
    // such as the arrows or a lone Shift would otherwise pass as typing.
    if (text.isEmpty() || event.key() == Qt::Key_Space
        || (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != Qt::NoModifier) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](QChar character) { return character.isPrint(); });
}

// The "Ask anything" field: the whole capsule is the button, with room left at its trailing end for
// the microphone button that sits over it. It looks like a field, so what is typed on it is handed on.
class AskAnythingButton final : public askai::PlainButton {
public:
    AskAnythingButton(QWidget *parent, const std::function<void(const QKeyEvent &)> &onType)
        : PlainButton(parent)
        , m_onType(onType)
    {
        setText(QObject::tr("Ask anything"));
        setAccessibleName(text());
        setCursor(Qt::IBeamCursor);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Typing is taken before the base class sees it and accepted, so it does not travel on to
        // the parent. Other keys, Space among them, keep their normal button behaviour, as does
        // typing while no callback is set.
        if (m_onType && typesText(*event)) {
            event->accept();
            m_onType(*event);
            return;
        }
        PlainButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The widget is larger than the visible field by the shadow's radius on each side; this is
        // the field itself.
        const QRectF capsule
            = QRectF(rect()).adjusted(dockShadowRadius, dockShadowRadius, -dockShadowRadius, -dockShadowRadius);
        // A shadow without offset: rings fading outwards.
        for (int ring = static_cast<int>(dockShadowRadius); ring > 0; --ring) {
            const double fade = 1.0 - static_cast<double>(ring) / (dockShadowRadius + 1);
            painter.setPen(Qt::NoPen);
            // The shapes are filled, not outlined, and go from the widest to the narrowest, so
            // their opacities add up towards the field. The fade is 1/9 for ring 8 and 8/9 for
            // ring 1; squaring it makes the outer edge softer.
            painter.setBrush(withOpacity(colors.primary, dockShadowOpacity * fade * fade / 2.5));
            painter.drawPath(askai::capsulePath(capsule.adjusted(-ring, -ring, ring, ring)));
        }
        const QPainterPath shape = askai::capsulePath(capsule);
        // Painted after the shadow, whose filled shapes also cover the inside of the capsule.
        painter.setBrush(colors.windowBackground);
        painter.drawPath(shape);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(colors.secondaryLabel, 0.15), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        // Half a pixel inwards, so the stroke of width 1 lies inside the capsule's edge.
        painter.drawPath(askai::capsulePath(capsule.adjusted(0.5, 0.5, -0.5, -0.5)));
        if (showsFocusRing()) {
            // The ring lies 2 outside the field and still fits in the 8 left for the shadow.
            askai::drawFocusRing(painter, askai::capsulePath(capsule.adjusted(-2, -2, 2, 2)), colors);
        }
        painter.setFont(dockFieldFont());
        painter.setPen(withOpacity(colors.primary, 0.55));
        const QRectF textArea = capsule.adjusted(fieldLeading, 0, -fieldTrailing, 0);
        // A capsule 236 wide leaves 236 - 16 - 52 = 168 for the text; longer text ends in an
        // ellipsis.
        const QString shown = QFontMetricsF(dockFieldFont()).elidedText(text(), Qt::ElideRight, textArea.width());
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

    // Keeps clicks on the shadow from opening the dock. The test uses the bounding rectangle, so
    // the corners outside the capsule's curve still count.
    [[nodiscard]] bool hitButton(const QPoint &position) const override
    {
        return QRectF(rect())
            .adjusted(dockShadowRadius, dockShadowRadius, -dockShadowRadius, -dockShadowRadius)
            .contains(position);
    }

private:
    // A reference, so a callback assigned after construction is the one called. The function
    // object has to outlive any key press handled here.
    const std::function<void(const QKeyEvent &)> &m_onType;
};

// The round microphone button, which paints its own disc on top of the field and tints it while
// pressed.
class MicButton final : public askai::PlainButton {
public:
    explicit MicButton(QWidget *parent)
        : PlainButton(parent)
    {
        setAccessibleName(QObject::tr("Ask by voice"));
        setFixedSize(micSide, micSide);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setBrush(isDown() ? withOpacity(colors.primary, 0.08) : colors.windowBackground);
        painter.drawEllipse(circle);
        if (showsFocusRing()) {
            QPainterPath ring;
            ring.addEllipse(circle);
            askai::drawFocusRing(painter, ring, colors);
        }
        constexpr int symbolSide = 17;
        const QPixmap symbol
            = renderSymbol(u"mic"_s, { symbolSide, symbolSide }, withOpacity(colors.primary, 0.8), devicePixelRatioF());
        // Half of 32 - 17 is 7.5, so the position is kept in floating point.
        painter.drawPixmap(QPointF((width() - symbolSide) / 2.0, (height() - symbolSide) / 2.0), symbol);
    }
};

// Two red circles, the inner one inset 3; while recording a white stop mark over them.
class RecordButton final : public askai::PlainButton {
public:
    RecordButton(QWidget *parent, const bool &isRecording)
        : PlainButton(parent)
        , m_isRecording(isRecording)
    {
        setFixedSize(recordSide, recordSide);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SemanticColors colors = SemanticColors::of(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(isEnabled() ? 1.0 : 0.55);
        painter.setPen(Qt::NoPen);
        const QRectF outer(rect());
        painter.setBrush(withOpacity(colors.red, 0.72));
        painter.drawEllipse(outer);
        painter.setBrush(withOpacity(colors.red, isDown() ? 0.8 : 0.94));
        // The inner circle lies over the outer one, and its lower opacity while pressed is the
        // press feedback.
        painter.drawEllipse(outer.adjusted(3, 3, -3, -3));
        if (m_isRecording) {
            constexpr double markSide = 13;
            painter.setBrush(Qt::white);
            painter.drawRoundedRect(
                QRectF((width() - markSide) / 2, (height() - markSide) / 2, markSide, markSide), 3, 3);
        }
        if (showsFocusRing()) {
            QPainterPath ring;
            // The red circle fills the whole widget, so the ring goes inside its edge; outside it
            // would be clipped.
            ring.addEllipse(outer.adjusted(1, 1, -1, -1));
            askai::drawFocusRing(painter, ring, colors);
        }
    }

private:
    // Refers to the dock's flag. The button is not told of a change, so whoever writes the flag
    // also has to call update().
    const bool &m_isRecording;
};

} // namespace

AskAICollapsedDockView::AskAICollapsedDockView(QWidget *parent)
    : QWidget(parent)
    , m_openButton(new AskAnythingButton(this, m_onType))
    , m_micButton(new MicButton(this))
    , m_recordButton(new RecordButton(this, m_isRecording))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The callback is tested at the time of the click, so it may be set later, replaced or left
    // empty. The other two buttons work the same way.
    connect(m_openButton, &QAbstractButton::clicked, this, [this] {
        if (m_onOpen) {
            m_onOpen();
        }
    });
    connect(m_micButton, &QAbstractButton::clicked, this, [this] {
        if (m_onMicTap) {
            m_onMicTap();
        }
    });
    connect(m_recordButton, &QAbstractButton::clicked, this, [this] {
        if (m_onRecordTap) {
            m_onRecordTap();
        }
    });
    // Reading order: the field, its microphone, then the record button.
    setTabOrder(m_openButton, m_micButton);
    setTabOrder(m_micButton, m_recordButton);
    // The microphone overlaps the field, so it has to be above it to be seen and to receive the
    // clicks there.
    m_micButton->raise();
    // Gives the record button its first accessible name, which its constructor does not set.
    setRecording(false);
}

void AskAICollapsedDockView::setRecordDisabled(bool isRecordDisabled)
{
    m_isRecordDisabled = isRecordDisabled;
    m_recordButton->setEnabled(!isRecordDisabled);
    m_recordButton->update();
}

void AskAICollapsedDockView::setRecording(bool isRecording)
{
    m_isRecording = isRecording;
    m_recordButton->setAccessibleName(isRecording ? tr("Stop recording") : tr("Record"));
    // The new flag is read in the button's paint event, so the stop mark appears or goes with this
    // repaint.
    m_recordButton->update();
}

QSize AskAICollapsedDockView::sizeHint() const
{
    return { maximumRowWidth + 2 * static_cast<int>(dockShadowRadius), minimumSizeHint().height() };
}

QSize AskAICollapsedDockView::minimumSizeHint() const
{
    const int row = std::max(dockFieldHeight(), recordSide);
    // The width is 2 × 32 + 10 + 38 = 112. With a field 40 high, the height is 40 + 16 + 12 = 68.
    return { 2 * micSide + recordButtonSpacing + recordSide,
        row + 2 * static_cast<int>(dockShadowRadius) + spaceBelow };
}

void AskAICollapsedDockView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOutRow();
}

// The field gives up width in a narrow area; the record button keeps its 38. The field's button is
// drawn with room for its shadow around it.
void AskAICollapsedDockView::layOutRow()
{
    const int margin = static_cast<int>(dockShadowRadius);
    // For a dock 300 wide, and a maximum above that, the row is 300 - 16 = 284 and the field 284 -
    // 10 - 38 = 236. The record button then starts at 8 + 236 + 10 = 254 and ends at 292, 8 before
    // the edge.
    const int rowWidth = std::min(maximumRowWidth, width() - 2 * margin);
    const int rowHeight = std::max(dockFieldHeight(), recordSide);
    const int left = (width() - rowWidth) / 2;
    const int top = margin;
    // Never narrower than the microphone with its margin, 40; below that the row runs past its
    // width instead of giving a negative size.
    const int fieldWidth = std::max(micSide + micTrailing, rowWidth - recordButtonSpacing - recordSide);
    const int fieldTop = top + (rowHeight - dockFieldHeight()) / 2;
    // The shadow margin is added back around the field, so the capsule painted inside lands
    // exactly on the computed place.
    m_openButton->setGeometry(
        left - margin, fieldTop - margin, fieldWidth + 2 * margin, dockFieldHeight() + 2 * margin);
    m_micButton->move(left + fieldWidth - micTrailing - micSide, fieldTop + (dockFieldHeight() - micSide) / 2);
    m_recordButton->move(left + fieldWidth + recordButtonSpacing, top + (rowHeight - recordSide) / 2);
}

} // namespace kestrelune
