#pragma once

#include "foundation/EventStream.h"
#include "foundation/Publisher.h"
#include "recordingsession/LiveTranscript.h"

#include <QList>
#include <QWidget>

class QVariantAnimation;

namespace kestrelune {

// The meeting panel's small level meter: a row of thin green bars that ripple with the recording's
// loudness, rest at a low flat height while the input is silent or nothing records, and dim while
// the recording is paused. Each bar is the loudness scaled by a fixed envelope, tallest in the middle,
// and modulated by two sine waves whose phase advances with every amplitude sample. Main thread only.
class CompactWaveformView : public QWidget {
    Q_OBJECT

public:
    static constexpr double restHeight = 2;
    static constexpr double barWidth = 1.5;
    static constexpr QSize frameSize { 28, 14 };

    CompactWaveformView(Publisher<double> &amplitudes, RecordingViewState recordingState, int barCount, double spacing,
        QWidget *parent = nullptr);

    [[nodiscard]] RecordingViewState recordingState() const { return m_recordingState; }
    void setRecordingState(RecordingViewState state);
    [[nodiscard]] int barCount() const { return m_barCount; }
    void setBarCount(int barCount);

    // The heights the bars move to, in points.
    [[nodiscard]] const QList<double> &barLevels() const { return m_barLevels; }
    [[nodiscard]] double phase() const { return m_phase; }
    [[nodiscard]] double currentWaveformAmplitude() const { return m_currentWaveformAmplitude; }

    // Per-bar scale factors for a bar count (fewer than one counts as one).
    [[nodiscard]] static QList<double> barEnvelopes(int barCount);

    [[nodiscard]] QSize sizeHint() const override { return frameSize; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] int effectiveCount() const { return std::max(m_barCount, 1); }
    void setUp();
    void reset();
    void updateLevels(bool recording, double amplitude);
    void setBarLevels(QList<double> levels);

    RecordingViewState m_recordingState;
    int m_barCount;
    double m_spacing;
    QList<double> m_barLevels;
    QList<double> m_barEnvelopes;
    QList<double> m_primaryPhaseOffsets;
    QList<double> m_secondaryPhaseOffsets;
    double m_phase = 0;
    double m_currentWaveformAmplitude = 0;
    // What is drawn: the levels part of the way from the previous ones to the current ones.
    QList<double> m_drawnFrom;
    double m_progress = 1;
    QVariantAnimation *m_animation;
    Subscription m_subscription;
};

} // namespace kestrelune
