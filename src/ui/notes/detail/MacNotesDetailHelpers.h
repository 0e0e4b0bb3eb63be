#pragma once

#include "foundation/EventStream.h"
#include "foundation/Publisher.h"
#include "recordingsession/LiveTranscript.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace kestrelune {

class RecordingViewModel;

// Reports where a widget lies in its window (top-left origin, the coordinates in which the window's
// mouse events arrive) after it was shown, moved or resized. Each report is delivered one turn of the
// event loop later and dropped when the widget is gone or has moved to another window by then; a
// widget in no window reports nothing. The same rectangle may be reported more than once.
class MacWindowFrameReader : public QObject {
    Q_OBJECT

public:
    MacWindowFrameReader(QWidget &measured, std::function<void(const QRect &)> onFrameChange);

    void setOnFrameChange(std::function<void(const QRect &)> onFrameChange);
    // Schedules a report of the current frame.
    void reportFrame();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_measured;
    std::function<void(const QRect &)> m_onFrameChange;
};

// Closes the share popover when the user presses a mouse button in the host's window outside the
// popover's frame: such a press is swallowed, so nothing in the window acts on it, and `onDismiss`
// runs one turn later if the monitor is then still active. Presses inside the frame grown by one
// pixel (its minimum edges included, its maximum edges not), and presses in other windows, pass.
// While the frame is unknown every press in the window closes the popover. Main thread only.
class MacSharePopoverClickDismissMonitor : public QObject {
    Q_OBJECT

public:
    MacSharePopoverClickDismissMonitor(QWidget &host, std::function<void()> onDismiss, QObject *parent = nullptr);
    ~MacSharePopoverClickDismissMonitor() override;

    [[nodiscard]] bool isActive() const { return m_isActive; }
    // Installs the application-wide filter while active; removes it otherwise.
    void setActive(bool active);
    void setPopoverFrameInWindow(const std::optional<QRect> &frame) { m_popoverFrameInWindow = frame; }
    [[nodiscard]] const std::optional<QRect> &popoverFrameInWindow() const { return m_popoverFrameInWindow; }
    [[nodiscard]] bool isMonitorInstalled() const { return m_isInstalled; }

    // The test of step 4: inside the frame grown by one pixel on every side.
    [[nodiscard]] static bool isInsideGrownFrame(const QRect &frame, QPointF location);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void installMonitorIfNeeded();
    void removeMonitor();

    QPointer<QWidget> m_host;
    std::function<void()> m_onDismiss;
    bool m_isActive = false;
    bool m_isInstalled = false;
    std::optional<QRect> m_popoverFrameInWindow;
};

// The live transcript of the recording in progress: one paragraph per segment, in list order, with
// "[hh:mm:ss] Speaker n: " before the committed text and the partial text in italics. Memos (type 1)
// carry no label. It replaces its segments with every list the publisher sends and never scrolls
// by itself.
class LiveTranscriptSegmentsView : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal fontSize = 15;
    // 15 × 1.15 × 1.35 between paragraphs, and 11 above and below.
    static constexpr qreal segmentSpacing = 23.2875;
    static constexpr int verticalPadding = 11;

    LiveTranscriptSegmentsView(RecordingViewModel &recordingViewModel,
        Publisher<QList<TranscriptionSegment>> &transcriptionSegmentsPublisher,
        QList<TranscriptionSegment> transcriptionSegments = {}, QWidget *parent = nullptr);

    [[nodiscard]] const QList<TranscriptionSegment> &transcriptionSegments() const { return m_segments; }
    // The paragraph's text as shown, the label included.
    [[nodiscard]] QString paragraphText(int index) const;
    [[nodiscard]] static QString labelText(const TranscriptionSegment &segment);

protected:
    void changeEvent(QEvent *event) override;

private:
    void setSegments(const QList<TranscriptionSegment> &segments);
    [[nodiscard]] bool showsLabels() const;
    [[nodiscard]] QString html(const TranscriptionSegment &segment) const;
    void applyColor();

    QPointer<RecordingViewModel> m_recordingViewModel;
    QList<TranscriptionSegment> m_segments;
    QList<QLabel *> m_paragraphs;
    QVBoxLayout *m_column;
    Subscription m_subscription;
};

} // namespace kestrelune
