#include "ui/askai/AskAIRecordingWaveformIcon.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "support/TimerEvents.h"
#include "ui/askai/AskAITypingIndicatorView.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <algorithm>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

bool atRest(const AskAIRecordingWaveformIcon &icon)
{
    return std::all_of(icon.shownHeights().begin(), icon.shownHeights().end(),
        [](double height) { return height == AskAIRecordingWaveformIcon::minimumBarHeight; });
}

// At a level of 1 every rise lifts the bars well above their rest.
bool raised(const AskAIRecordingWaveformIcon &icon)
{
    return std::any_of(icon.shownHeights().begin(), icon.shownHeights().end(),
        [](double height) { return height > AskAIRecordingWaveformIcon::minimumBarHeight + 1; });
}

enum class Leaving { neverShown, hidden, minimized };

// Takes the icon off the screen the way given, from a shown host window; false when the window
// manager did not take the window off the screen in time.
bool takeOffScreen(QWidget &host, AskAIRecordingWaveformIcon &icon, Leaving leaving)
{
    if (leaving != Leaving::minimized) {
        icon.hide();
        return true;
    }
    host.showMinimized();
    // Restored before the window manager has minimized it, the window would be minimized after all.
    return QTest::qWaitFor([&host] { return !host.windowHandle()->isExposed(); }, KESTRELUNE_TRY_TIMEOUT);
}

bool putBackOnScreen(QWidget &host, AskAIRecordingWaveformIcon &icon, Leaving leaving)
{
    if (leaving != Leaving::minimized) {
        icon.show();
        return true;
    }
    host.showNormal();
    return QTest::qWaitForWindowExposed(&host, KESTRELUNE_TRY_TIMEOUT);
}

} // namespace

Q_DECLARE_METATYPE(Leaving)

namespace {

// Random factors taken in turn from a list, so the magnitudes are known.
std::function<float()> factors(QList<float> values)
{
    return [values = std::move(values), next = qsizetype(0)]() mutable { return values.at(next++ % values.size()); };
}

} // namespace

class AskAIRecordingWaveformIconTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void barsRiseWithTheLevelAndFall_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<float>("factor");
        QTest::addColumn<float>("magnitude");
        QTest::newRow("silent") << 0.0 << 1.0F << 0.0F;
        QTest::newRow("loud, smallest draw") << 1.0 << 0.3F << 0.54F;
        QTest::newRow("loud, largest draw") << 1.0 << 1.0F << 1.8F;
        QTest::newRow("before the icon sets a level") << -1.0 << 0.3F << 0.27F;
    }

    void barsRiseWithTheLevelAndFall()
    {
        QFETCH(double, level);
        QFETCH(float, factor);
        QFETCH(float, magnitude);
        AskAIIconSpectrumAnalyzer analyzer(3, nullptr, factors({ factor }));
        QCOMPARE(analyzer.audioLevel(), 0.5);
        if (level >= 0) {
            analyzer.setAudioLevel(level);
        }
        QSignalSpy changes(&analyzer, &AskAIIconSpectrumAnalyzer::barsChanged);
        // The rise scheduled at creation used 0.5; the next one uses the level.
        QTRY_VERIFY(changes.size() >= 3);
        const auto rise = changes.at(2).at(0).value<QList<AskAIIconSpectrumBar>>();
        QCOMPARE(rise.size(), 3);
        for (int index = 0; index < 3; ++index) {
            QCOMPARE(rise.at(index).id, index);
            QVERIFY(qFuzzyCompare(1.0F + rise.at(index).magnitude, 1.0F + magnitude));
        }
        const auto fall = changes.at(1).at(0).value<QList<AskAIIconSpectrumBar>>();
        for (const AskAIIconSpectrumBar &bar : fall) {
            QCOMPARE(bar.magnitude, 0.0F);
        }
        QCOMPARE(
            changes.at(1).at(1).value<std::chrono::milliseconds>(), AskAIIconSpectrumAnalyzer::zeroAnimationDuration);
    }

    void atLeastOneBar()
    {
        AskAIIconSpectrumAnalyzer none(0);
        QCOMPARE(none.numberOfBars(), 1);
        QCOMPARE(none.bars().size(), 1);
        AskAIIconSpectrumAnalyzer negative(-4);
        QCOMPARE(negative.numberOfBars(), 1);
    }

    void drawsFromTheClosedRange()
    {
        // At the level of 1 / 1.8 each magnitude is the random factor itself.
        AskAIIconSpectrumAnalyzer analyzer(200);
        analyzer.setAudioLevel(1.0 / 1.8);
        QSignalSpy changes(&analyzer, &AskAIIconSpectrumAnalyzer::barsChanged);
        QTRY_VERIFY(changes.size() >= 3);
        const auto rise = changes.at(2).at(0).value<QList<AskAIIconSpectrumBar>>();
        QCOMPARE(rise.size(), 200);
        for (const AskAIIconSpectrumBar &bar : rise) {
            QVERIFY(bar.magnitude >= 0.3F - 1e-5F && bar.magnitude <= 1.0F + 1e-5F);
        }
    }

    void stopEndsTheLoopForGood()
    {
        AskAIIconSpectrumAnalyzer analyzer(3, nullptr, factors({ 1.0F }));
        analyzer.setAudioLevel(1);
        QSignalSpy changes(&analyzer, &AskAIIconSpectrumAnalyzer::barsChanged);
        QTRY_VERIFY(changes.size() >= 2);
        analyzer.stop();
        QVERIFY(analyzer.isPaused());
        QCOMPARE(
            changes.last().at(1).value<std::chrono::milliseconds>(), AskAIIconSpectrumAnalyzer::stopAnimationDuration);
        for (const AskAIIconSpectrumBar &bar : analyzer.bars()) {
            QCOMPARE(bar.magnitude, 0.0F);
        }
        const auto afterStop = changes.size();
        // Two full cycles: nothing moves any more, whatever the level does.
        analyzer.setAudioLevel(1);
        QTest::qWait(400);
        QCOMPARE(changes.size(), afterStop);
    }

    void barHeightsStayBetweenSixAndFifteen_data()
    {
        QTest::addColumn<float>("magnitude");
        QTest::addColumn<double>("height");
        QTest::newRow("rest") << 0.0F << 6.0;
        QTest::newRow("raised to the minimum") << 0.27F << 6.0;
        QTest::newRow("between") << 0.9F << 13.5;
        QTest::newRow("full") << 1.0F << 15.0;
        QTest::newRow("capped") << 1.8F << 15.0;
    }

    void barHeightsStayBetweenSixAndFifteen()
    {
        QFETCH(float, magnitude);
        QFETCH(double, height);
        QVERIFY(qAbs(AskAIRecordingWaveformIcon::barHeight(magnitude) - height) < 1e-5);
    }

    void iconStopsItsBarsWhenRemoved()
    {
        QWidget host;
        auto *icon = new AskAIRecordingWaveformIcon(1.0, &host);
        host.resize(40, 40);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(icon->analyzer() != nullptr);
        QCOMPARE(icon->analyzer()->audioLevel(), 1.0);
        icon->setAudioLevel(0.25);
        QCOMPARE(icon->analyzer()->audioLevel(), 0.25);
        icon->hide();
        QVERIFY(icon->analyzer()->isPaused());
        QTRY_VERIFY(atRest(*icon));
    }

    // The record button keeps its icon hidden while nothing is recorded, and a minimized window
    // shows nothing: the bars run no loop and no animation then, so the application sleeps.
    void anIconOffTheScreenRunsNoTimer_data()
    {
        QTest::addColumn<Leaving>("leaving");
        QTest::newRow("made hidden, never shown") << Leaving::neverShown;
        QTest::newRow("hidden after moving") << Leaving::hidden;
        QTest::newRow("window minimized") << Leaving::minimized;
    }

    void anIconOffTheScreenRunsNoTimer()
    {
        QFETCH(Leaving, leaving);
        QWidget host;
        auto *icon = new AskAIRecordingWaveformIcon(1.0, &host);
        host.resize(40, 40);
        if (leaving == Leaving::neverShown) {
            icon->hide();
        }
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        if (leaving != Leaving::neverShown) {
            QTRY_VERIFY(raised(*icon));
            QVERIFY(takeOffScreen(host, *icon, leaving));
        }
        // The repaint the leaving asked for runs first.
        QTest::qWait(200);
        const TimerEvents events;
        QTest::qWait(400);
        QVERIFY2(events.count == 0,
            qPrintable(
                u"%1 timer events, for %2"_s.arg(events.count).arg(QString::fromLatin1(events.receivers.join(", ")))));
        QVERIFY(atRest(*icon));
    }

    // A spoken question after another, or a window brought back while one is recorded, shows the
    // level moving again.
    void barsMoveAgainEachTimeTheIconIsShown_data()
    {
        QTest::addColumn<Leaving>("leaving");
        QTest::newRow("hidden") << Leaving::hidden;
        QTest::newRow("window minimized") << Leaving::minimized;
    }

    void barsMoveAgainEachTimeTheIconIsShown()
    {
        QFETCH(Leaving, leaving);
        QWidget host;
        auto *icon = new AskAIRecordingWaveformIcon(1.0, &host);
        host.resize(40, 40);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_VERIFY(raised(*icon));
        QVERIFY(takeOffScreen(host, *icon, leaving));
        QTRY_VERIFY(atRest(*icon));
        QVERIFY(putBackOnScreen(host, *icon, leaving));
        QTRY_VERIFY(raised(*icon));
    }

    void typingIndicatorAppearsAfterHalfASecondThenPulses()
    {
        QWidget host;
        auto *layout = new QHBoxLayout(&host);
        auto *indicator = new AskAITypingIndicatorView(false, true);
        layout->addWidget(indicator);
        host.resize(200, 40);
        // Watched from before the showing, so a busy machine can only make the delay look longer.
        QElapsedTimer sinceShown;
        sinceShown.start();
        host.show();
        QDeadlineTimer deadline(5000);
        while (!indicator->appeared() && !deadline.hasExpired()) {
            QCOMPARE(indicator->dotScale(), 0.0);
            QCOMPARE(indicator->dotOpacity(), 0.0);
            QTest::qWait(10);
        }
        QVERIFY(indicator->appeared());
        // A coarse timer may fire up to a twentieth early.
        QVERIFY(sinceShown.elapsed() >= AskAITypingIndicatorView::appearDelay.count() * 19 / 20);
        QTRY_VERIFY(!indicator->pulsing());
        // Pulsing between 0.625 and full size, never vanishing.
        double smallest = 1;
        for (int step = 0; step < 30; ++step) {
            QTest::qWait(50);
            smallest = std::min(smallest, indicator->dotScale());
            QVERIFY(indicator->dotScale() >= 0.62);
            QVERIFY(indicator->dotOpacity() >= 0.79);
        }
        QVERIFY(smallest < 0.8);
    }

    void typingIndicatorRemovedEarlyNeverShows()
    {
        QWidget host;
        auto *layout = new QHBoxLayout(&host);
        auto *indicator = new AskAITypingIndicatorView(false, true);
        layout->addWidget(indicator);
        // Hidden within the showing itself: a busy display may take longer than the delay to expose
        // the window, and the delay runs from the showing.
        host.show();
        indicator->hide();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::qWait(700);
        QVERIFY(!indicator->appeared());
        QCOMPARE(indicator->dotOpacity(), 0.0);
    }

    void bottomFrameKeyKeepsTheLastWriter()
    {
        double value = AskAIBottomFrameKey::defaultValue;
        QCOMPARE(value, 0.0);
        AskAIBottomFrameKey::reduce(value, 120);
        AskAIBottomFrameKey::reduce(value, 80);
        QCOMPARE(value, 80.0);
    }

    void renders_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void renders()
    {
        QFETCH(Appearance, appearance);
        const SemanticColors colors = SemanticColors::forAppearance(appearance);
        QWidget host;
        host.setAutoFillBackground(true);
        auto *layout = new QHBoxLayout(&host);
        auto *icon = new AskAIRecordingWaveformIcon(0.8);
        auto *indicator = new AskAITypingIndicatorView(false, true);
        layout->addWidget(icon);
        layout->addSpacing(24);
        layout->addWidget(indicator, 1);
        QImage image = renderScreen(host, appearance, u"askai-level-and-typing"_s, QSize(200, 48));
        QVERIFY(!image.isNull());
        QVERIFY(drawnShare(image, colors.windowBackground, icon->geometry()) > 0.1);
        // Once appeared, the dot is drawn too.
        QTRY_VERIFY(!indicator->pulsing());
        image = renderScreen(host, appearance, u"askai-level-and-typing"_s, QSize(200, 48));
        QVERIFY(drawnShare(
                    image, colors.windowBackground, indicator->geometry().adjusted(0, 0, -indicator->width() + 16, 0))
            > 0.1);
    }
};

KESTRELUNE_TEST_CLASS(AskAIRecordingWaveformIconTest)

#include "AskAIRecordingWaveformIconTest.moc"
