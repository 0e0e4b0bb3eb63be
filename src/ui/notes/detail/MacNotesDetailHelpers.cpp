/*
 * Holds three helpers for the notes detail view: one reports a widget's rectangle in its window,
 * one closes a popover on an outside press, and one shows the live transcript. The first two watch
 * events through filters and put off their callbacks by one event loop turn, checking again by
 * then that the callback still applies. The rectangle is in the same window coordinates that the
 * popover monitor compares presses with. The transcript view redraws from its stored list whenever
 * the list, the recording type or the palette changes.
 */
#include "ui/notes/detail/MacNotesDetailHelpers.h"

#include "model/Recording.h"
#include "recordings/RecordingsRepository.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/SemanticColors.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

// The measured widget becomes the parent, so it owns the reader and destroys it along with itself.
// Nothing is reported yet; the first report follows an event or a call to reportFrame.
MacWindowFrameReader::MacWindowFrameReader(QWidget &measured, std::function<void(const QRect &)> onFrameChange)
    : QObject(&measured)
    , m_measured(&measured)
    , m_onFrameChange(std::move(onFrameChange))
{
    measured.installEventFilter(this);
}

// Reports at once so the new callback need not wait for the next event. Reports already queued
// also go to the new callback, since it is looked up on delivery.
void MacWindowFrameReader::setOnFrameChange(std::function<void(const QRect &)> onFrameChange)
{
    m_onFrameChange = std::move(onFrameChange);
    reportFrame();
}

void MacWindowFrameReader::reportFrame()
{
    if (!m_measured || !m_measured->isVisible()) {
        return;
    }
    QWidget *window = m_measured->window();
    const QRect frame(m_measured->mapTo(window, QPoint(0, 0)), m_measured->size());
    // The rectangle is the one measured now, not at delivery. The window is held by a QPointer
    // because it may be destroyed in between, and using this as context drops the call if the
    // reader is gone.
    QTimer::singleShot(0, this, [this, frame, window = QPointer<QWidget>(window)] {
        if (!m_measured || !window || m_measured->window() != window || !m_measured->isVisible()) {
            return;
        }
        if (m_onFrameChange) {
            m_onFrameChange(frame);
        }
    });
}

bool MacWindowFrameReader::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_measured) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            reportFrame();
            break;
        default:
            break;
        }
    }
    // Passes the event on, so the measured widget still handles it as usual.
    return QObject::eventFilter(watched, event);
}

MacSharePopoverClickDismissMonitor::MacSharePopoverClickDismissMonitor(
    QWidget &host, std::function<void()> onDismiss, QObject *parent)
    : QObject(parent)
    , m_host(&host)
    , m_onDismiss(std::move(onDismiss))
{
}

// Takes the filter off the application if the monitor is destroyed while active.
MacSharePopoverClickDismissMonitor::~MacSharePopoverClickDismissMonitor()
{
    removeMonitor();
}

void MacSharePopoverClickDismissMonitor::setActive(bool active)
{
    m_isActive = active;
    if (active) {
        installMonitorIfNeeded();
    } else {
        removeMonitor();
    }
}

// Works on QRectF because QRect::right is one less than left plus width. A frame at 10, 20 sized
// 100 by 50 grows to 9...111 across and 19...71 down: x = 9 is inside, x = 111 is not.
bool MacSharePopoverClickDismissMonitor::isInsideGrownFrame(const QRect &frame, QPointF location)
{
    const QRectF grown = QRectF(frame).adjusted(-1, -1, 1, 1);
    return location.x() >= grown.left() && location.x() < grown.right() && location.y() >= grown.top()
        && location.y() < grown.bottom();
}

void MacSharePopoverClickDismissMonitor::installMonitorIfNeeded()
{
    // Installing the same filter again would move it ahead of filters added since, so repeated
    // activation leaves it where it is.
    if (!m_isInstalled) {
        qApp->installEventFilter(this);
        m_isInstalled = true;
    }
}

void MacSharePopoverClickDismissMonitor::removeMonitor()
{
    if (m_isInstalled) {
        qApp->removeEventFilter(this);
        m_isInstalled = false;
    }
}

// Sees the events of every object in the application, so it tests the cheap conditions first and
// lets through all that is not a left or right press on a widget in the host's window.
bool MacSharePopoverClickDismissMonitor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress || !m_isActive || !m_host || !m_host->isVisible()) {
        return QObject::eventFilter(watched, event);
    }
    auto *mouse = static_cast<QMouseEvent *>(event);
    auto *target = qobject_cast<QWidget *>(watched);
    if (target == nullptr || target->window() != m_host->window()
        || (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton)) {
        return QObject::eventFilter(watched, event);
    }
    // The event's own position is relative to the widget that was hit, while the popover frame is
    // relative to the window, so the press is mapped through global coordinates.
    const QPointF location = target->window()->mapFromGlobal(mouse->globalPosition());
    if (m_popoverFrameInWindow && isInsideGrownFrame(*m_popoverFrameInWindow, location)) {
        return QObject::eventFilter(watched, event);
    }
    // Delayed so that onDismiss does not run inside the delivery of the press. Calling
    // setActive(false) before then cancels it.
    QTimer::singleShot(0, this, [self = QPointer(this)] {
        if (self && self->m_isActive && self->m_onDismiss) {
            self->m_onDismiss();
        }
    });
    // Stops the press here, so neither the widget under the pointer nor its parents receive it.
    return true;
}

LiveTranscriptSegmentsView::LiveTranscriptSegmentsView(RecordingViewModel &recordingViewModel,
    Publisher<QList<TranscriptionSegment>> &transcriptionSegmentsPublisher,
    QList<TranscriptionSegment> transcriptionSegments, QWidget *parent)
    : QWidget(parent)
    , m_recordingViewModel(&recordingViewModel)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, verticalPadding, 0, verticalPadding);
    m_column->setSpacing(qRound(segmentSpacing));
    // Shown before subscribing, so a list from the publisher can replace the initial one but never
    // the other way round.
    setSegments(transcriptionSegments);
    m_subscription = transcriptionSegmentsPublisher.subscribe(
        [this](const QList<TranscriptionSegment> &segments) { setSegments(segments); });
    // The type decides whether labels show, so the same segments are laid out again when it
    // changes.
    connect(&recordingViewModel, &RecordingViewModel::activeRecordingTypeChanged, this,
        [this] { setSegments(m_segments); });
}

// Fills only the start time and speaker of a transcript line, so the shared formatter yields just
// the label.
QString LiveTranscriptSegmentsView::labelText(const TranscriptionSegment &segment)
{
    RecordingTranscriptSegment line;
    line.start_ms = segment.startTimeMs;
    line.speaker = QString::number(segment.speakerNumber);
    return formatTranscriptSegmentLine(line);
}

// The plain-text twin of html: both must join label, content and partial text in the same order.
// An index out of range gives an empty string.
QString LiveTranscriptSegmentsView::paragraphText(int index) const
{
    if (index < 0 || index >= m_segments.size()) {
        return {};
    }
    const TranscriptionSegment &segment = m_segments.at(index);
    return (showsLabels() ? labelText(segment) : QString()) + segment.content + segment.partial;
}

// Labels also show once the view model has been destroyed, as the QPointer is null then.
bool LiveTranscriptSegmentsView::showsLabels() const
{
    return m_recordingViewModel == nullptr || m_recordingViewModel->activeRecordingType() != 1;
}

// The paragraphs are rich text, so everything from the transcript is escaped; a less-than sign in
// speech would otherwise start a tag. The italics are the only markup added.
QString LiveTranscriptSegmentsView::html(const TranscriptionSegment &segment) const
{
    QString text = showsLabels() ? labelText(segment).toHtmlEscaped() : QString();
    text += segment.content.toHtmlEscaped();
    if (!segment.partial.isEmpty()) {
        text += u"<i>"_s + segment.partial.toHtmlEscaped() + u"</i>"_s;
    }
    return text;
}

// Reuses labels by position: going from five segments to three deletes the last two, and growing
// appends new ones. When called with m_segments itself, the assignment changes nothing.
void LiveTranscriptSegmentsView::setSegments(const QList<TranscriptionSegment> &segments)
{
    m_segments = segments;
    while (m_paragraphs.size() > m_segments.size()) {
        delete m_paragraphs.takeLast();
    }
    while (m_paragraphs.size() < m_segments.size()) {
        auto *paragraph = new QLabel(this);
        paragraph->setTextFormat(Qt::RichText);
        paragraph->setWordWrap(true);
        paragraph->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont font = paragraph->font();
        font.setPixelSize(static_cast<int>(fontSize));
        paragraph->setFont(font);
        m_column->addWidget(paragraph);
        m_paragraphs.append(paragraph);
    }
    for (qsizetype index = 0; index < m_segments.size(); ++index) {
        const QString text = html(m_segments.at(index));
        // Setting the text again would drop the user's selection, so paragraphs that did not
        // change are left alone while later ones grow.
        if (m_paragraphs.at(index)->text() != text) {
            m_paragraphs.at(index)->setText(text);
        }
    }
    // Labels created above still have the default colour.
    applyColor();
}

void LiveTranscriptSegmentsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColor();
    }
}

// Writes a palette only where the colour differs, since this runs for every list received and most
// paragraphs already have it.
void LiveTranscriptSegmentsView::applyColor()
{
    const QColor color = withOpacity(SemanticColors::of(*this).primary, 0.75);
    for (QLabel *paragraph : std::as_const(m_paragraphs)) {
        QPalette palette = paragraph->palette();
        if (palette.color(QPalette::WindowText) != color) {
            palette.setColor(QPalette::WindowText, color);
            paragraph->setPalette(palette);
        }
    }
}

} // namespace kestrelune
