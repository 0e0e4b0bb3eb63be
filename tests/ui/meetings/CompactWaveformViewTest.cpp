/*
 * Feeds amplitudes through a publisher into a small waveform view and checks its bar heights, its
 * phase and the envelope that gives the bars their shape. Heights are read straight after each
 * send, with no turn of the event loop, so the view has to update within the call. The recording
 * state decides whether an amplitude moves the bars or is only remembered.
 */
#include "ui/meetings/CompactWaveformView.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;

namespace {

bool near(const QList<double> &actual, const QList<double> &expected, double tolerance)
{
    // Lists of different lengths do not match, and checking this first keeps the index below
    // within both.
    if (actual.size() != expected.size()) {
        return false;
    }
    for (qsizetype index = 0; index < actual.size(); ++index) {
        if (std::abs(actual.at(index) - expected.at(index)) > tolerance) {
            return false;
        }
    }
    return true;
}

QByteArray describe(const QList<double> &values)
{
    QStringList texts;
    for (const double value : values) {
        // Three decimals, to match the finest tolerance used here, 0.001.
        texts.append(QString::number(value, 'f', 3));
    }
    return texts.join(u", ").toUtf8();
}

} // namespace

class CompactWaveformViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void envelopesAreTallestInTheMiddle_data()
    {
        QTest::addColumn<int>("barCount");
        QTest::addColumn<QList<double>>("envelopes");
        // The values fit 1 - 0.45 * d, where d is a bar's distance from the centre divided by the
        // outermost bar's. With 6 bars the centre is 2.5, so bar 1 has d = 1.5 / 2.5 = 0.6 and
        // gets 0.73. An even count has no bar on the centre, so none reaches 1.
        QTest::newRow("6 bars") << 6 << QList<double> { 0.55, 0.73, 0.91, 0.91, 0.73, 0.55 };
        QTest::newRow("10 bars") << 10 << QList<double> { 0.55, 0.65, 0.75, 0.85, 0.95, 0.95, 0.85, 0.75, 0.65, 0.55 };
        // A single bar has no outermost distance to divide by; its value lies halfway between 0.55
        // and 1.
        QTest::newRow("1 bar") << 1 << QList<double> { 0.775 };
        QTest::newRow("no bars draw one") << 0 << QList<double> { 0.775 };
        QTest::newRow("negative draws one") << -4 << QList<double> { 0.775 };
    }

    void envelopesAreTallestInTheMiddle()
    {
        QFETCH(int, barCount);
        QFETCH(QList<double>, envelopes);
        const QList<double> actual = CompactWaveformView::barEnvelopes(barCount);
        QVERIFY2(near(actual, envelopes, 0.001), describe(actual));
    }

    void barHeightsFollowTheAmplitude_data()
    {
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<QList<double>>("heights");
        QTest::addColumn<double>("phase");
        // Unlike the envelopes, these heights are not mirrored, so the bare envelope scaled by the
        // amplitude would not pass.
        QTest::newRow("half") << 0.5 << QList<double> { 6.27, 8.64, 7.40, 6.06, 5.04, 3.05 } << 0.45;
        // Full scale is reached long before 1; anything above 1 counts as 1.
        QTest::newRow("above one") << 3.0 << QList<double> { 6.27, 8.64, 7.40, 6.06, 5.04, 3.05 } << 0.45;
        // Without sound the bars rest at 2.0 and the phase stays at 0.
        QTest::newRow("silence") << 0.0 << QList<double>(6, 2.0) << 0.0;
        QTest::newRow("negative") << -0.5 << QList<double>(6, 2.0) << 0.0;
    }

    void barHeightsFollowTheAmplitude()
    {
        QFETCH(double, amplitude);
        QFETCH(QList<double>, heights);
        QFETCH(double, phase);
        // Declared before the view, so it is destroyed after it.
        Publisher<double> amplitudes(0.0);
        CompactWaveformView view(amplitudes, RecordingViewState::recording, 6, 2);
        amplitudes.send(amplitude);
        QVERIFY2(near(view.barLevels(), heights, 0.01), describe(view.barLevels()));
        QCOMPARE(view.phase(), phase);
        for (const double height : view.barLevels()) {
            QVERIFY(height <= CompactWaveformView::frameSize.height());
        }
    }

    void restsWhilePausedAndResumesWithTheLastAmplitude()
    {
        Publisher<double> amplitudes(0.0);
        CompactWaveformView view(amplitudes, RecordingViewState::recording, 10, 1.5);
        amplitudes.send(0.3);
        // Proves that the bars had moved; otherwise the check for rest after pausing would show
        // nothing.
        QVERIFY(view.barLevels() != QList<double>(10, 2.0));

        view.setRecordingState(RecordingViewState::paused);
        QCOMPARE(view.barLevels(), QList<double>(10, 2.0));
        QCOMPARE(view.phase(), 0.0);
        amplitudes.send(0.8);
        QCOMPARE(view.barLevels(), QList<double>(10, 2.0));
        // The amplitude sent during the pause is kept even though the bars ignore it.
        QCOMPARE(view.currentWaveformAmplitude(), 0.8);

        view.setRecordingState(RecordingViewState::recording);
        // Resuming takes one step from phase 0 with the remembered 0.8, without waiting for a new
        // amplitude.
        QCOMPARE(view.phase(), 0.45);
        QVERIFY(view.barLevels() != QList<double>(10, 2.0));
    }

    void middleBarOfThreeStaysUnderItsCeiling()
    {
        Publisher<double> amplitudes(0.0);
        // Three bars put one exactly on the centre, where the envelope is at its highest.
        CompactWaveformView view(amplitudes, RecordingViewState::recording, 3, 2);
        double tallest = 0;
        for (int sample = 0; sample < 200; ++sample) {
            amplitudes.send(1.0);
            // One sample shows the bar at one phase only, so the peak is gathered over many.
            tallest = std::max(tallest, view.barLevels().at(1));
        }
        // The small margin allows for floating-point rounding at the ceiling.
        QVERIFY(tallest <= 12.0 + 1e-9);
        // Bars that stayed at rest would also be under the ceiling, so they must have risen too.
        QVERIFY(tallest > 2.0);
    }
};

KESTRELUNE_TEST_CLASS(CompactWaveformViewTest)
#include "CompactWaveformViewTest.moc"
