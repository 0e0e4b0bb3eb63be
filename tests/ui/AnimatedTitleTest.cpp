#include "ui/AnimatedTitle.h"
#include "support/ManualClock.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/DisplayFont.h"

#include <QTest>
#include <QVBoxLayout>

using namespace kestrelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct TitleFixture {
    explicit TitleFixture(const QString &text, std::chrono::milliseconds delay = 50ms)
        : clock(std::make_shared<test::ManualClock>())
        , title(text, systemFont(20, QFont::Bold), Qt::black, delay, clock)
    {
    }

    void appear()
    {
        title.resize(400, 60);
        title.show();
    }

    std::shared_ptr<test::ManualClock> clock;
    AnimatedTitle title;
};

} // namespace

class AnimatedTitleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstAppearanceShowsEveryWordAtOnce()
    {
        TitleFixture fixture(u"Weekly sync"_s);
        QCOMPARE(fixture.title.wordRevealIndex(), -1);
        fixture.appear();
        QCOMPARE(fixture.title.wordRevealIndex(), 1);
        QCOMPARE(fixture.title.wordOpacity(0), 1.0);
        QCOMPARE(fixture.title.wordOpacity(1), 1.0);
        QCOMPARE(fixture.clock->pendingSleeps(), 0);
        // Showing it again changes nothing.
        fixture.title.hide();
        fixture.title.show();
        QCOMPARE(fixture.title.wordRevealIndex(), 1);
    }

    void changedTextRevealsOneWordPerDelay_data()
    {
        QTest::addColumn<int>("delay");
        QTest::newRow("50 ms") << 50;
        QTest::newRow("120 ms") << 120;
    }

    void changedTextRevealsOneWordPerDelay()
    {
        QFETCH(int, delay);
        const std::chrono::milliseconds step(delay);
        TitleFixture fixture(u"Weekly sync"_s, step);
        fixture.appear();
        fixture.title.setText(u"Product review notes"_s);
        QCOMPARE(fixture.title.wordRevealIndex(), -1);
        QCOMPARE(fixture.title.wordOpacity(0), 0.0);
        for (int word = 0; word < 3; ++word) {
            fixture.clock->advance(step - 1ms);
            QCOMPARE(fixture.title.wordRevealIndex(), word - 1);
            fixture.clock->advance(1ms);
            QCOMPARE(fixture.title.wordRevealIndex(), word);
        }
        QCOMPARE(fixture.clock->pendingSleeps(), 0);
        // Each word fades in over its own 0.3 s.
        QVERIFY(fixture.title.wordOpacity(2) < 1.0);
        QTRY_COMPARE(fixture.title.wordOpacity(2), 1.0);
    }

    void unchangedTextStartsNothing()
    {
        TitleFixture fixture(u"Weekly sync"_s);
        fixture.appear();
        fixture.title.setText(u"Weekly sync"_s);
        QCOMPARE(fixture.title.wordRevealIndex(), 1);
        QCOMPARE(fixture.clock->pendingSleeps(), 0);
    }

    void changeDuringARevealStartsOverForTheNewestText()
    {
        TitleFixture fixture(u"Weekly sync"_s);
        fixture.appear();
        fixture.title.setText(u"one two three four"_s);
        fixture.clock->advance(100ms);
        QCOMPARE(fixture.title.wordRevealIndex(), 1);
        fixture.title.setText(u"alpha beta"_s);
        QCOMPARE(fixture.title.wordRevealIndex(), -1);
        QCOMPARE(fixture.title.wordOpacity(0), 0.0);
        // The older reveal's next step falls due now and must not write.
        fixture.clock->advance(25ms);
        QCOMPARE(fixture.title.wordRevealIndex(), -1);
        fixture.clock->advance(25ms);
        QCOMPARE(fixture.title.wordRevealIndex(), 0);
        fixture.clock->advance(500ms);
        QCOMPARE(fixture.title.wordRevealIndex(), 1);
        QCOMPARE(fixture.clock->pendingSleeps(), 0);
    }

    void textBeforeTheFirstAppearanceIsShownWhole()
    {
        TitleFixture fixture(u"Weekly sync"_s);
        fixture.title.setText(u"Product review notes"_s);
        fixture.appear();
        QCOMPARE(fixture.title.wordRevealIndex(), 2);
        QCOMPARE(fixture.clock->pendingSleeps(), 0);
    }

    void wordsSplitAtAnyWhiteSpace_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("single spaces") << u"Weekly sync"_s << QStringList { u"Weekly"_s, u"sync"_s };
        QTest::newRow("runs and ends") << u"  Weekly   sync  "_s << QStringList { u"Weekly"_s, u"sync"_s };
        QTest::newRow("tab and line break") << u"a\tb\nc\r\nd"_s << QStringList { u"a"_s, u"b"_s, u"c"_s, u"d"_s };
        QTest::newRow("no-break and ideographic space")
            << u"a\u00a0b\u3000c"_s << QStringList { u"a"_s, u"b"_s, u"c"_s };
        QTest::newRow("empty") << QString() << QStringList {};
        QTest::newRow("spaces only") << u"   "_s << QStringList {};
    }

    void wordsSplitAtAnyWhiteSpace()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QCOMPARE(AnimatedTitle::wordsOf(text), words);
    }

    void textWithoutWordsShowsNothingAndEndsAtOnce()
    {
        TitleFixture fixture(u"Weekly sync"_s);
        fixture.appear();
        fixture.title.setText(u"   "_s);
        QCOMPARE(fixture.title.wordRevealIndex(), -1);
        QCOMPARE(fixture.clock->pendingSleeps(), 0);
    }

    void hiddenWordsKeepTheirPlace()
    {
        TitleFixture fixture(u"Weekly sync"_s);
        fixture.appear();
        const int whole = fixture.title.heightForWidth(120);
        fixture.title.setText(u"Quarterly planning and hiring review"_s);
        const int hidden = fixture.title.heightForWidth(120);
        fixture.clock->advance(1000ms);
        QTRY_COMPARE(fixture.title.wordOpacity(4), 1.0);
        QCOMPARE(fixture.title.heightForWidth(120), hidden);
        QVERIFY(hidden > whole);
    }

    void rendersTheTitle_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersTheTitle()
    {
        QFETCH(Appearance, appearance);
        const SemanticColors colors = SemanticColors::forAppearance(appearance);
        auto clock = std::make_shared<test::ManualClock>();
        QWidget screen;
        auto *layout = new QVBoxLayout(&screen);
        layout->setContentsMargins(40, 40, 40, 40);
        auto *settled = new AnimatedTitle(
            u"Quarterly planning with the design team"_s, systemFont(20, QFont::Bold), colors.label, 50ms, clock);
        auto *revealing = new AnimatedTitle(u"Weekly sync"_s, systemFont(20, QFont::Bold), colors.label, 50ms, clock);
        auto *wrapping = new AnimatedTitle(QString(u"A long regenerated title that wraps over lines "_s).repeated(4),
            systemFont(20, QFont::Bold), colors.label, 50ms, clock);
        layout->addWidget(settled);
        layout->addWidget(revealing);
        layout->addWidget(wrapping);
        layout->addStretch();
        const QImage before = test::renderScreen(screen, appearance, u"animated-title-settled"_s);
        revealing->setText(u"Product review notes from Tuesday"_s);
        clock->advance(100ms);
        const QImage during = test::renderScreen(screen, appearance, u"animated-title-revealing"_s);
        QVERIFY(!before.isNull() && !during.isNull());
        const QColor background = colors.windowBackground;
        QVERIFY(test::drawnShare(before, background, before.rect()) > 0.01);
        const qreal ratio = before.devicePixelRatio();
        const QRect revealingArea
            = QRectF(QRectF(revealing->geometry()).topLeft() * ratio, QSizeF(revealing->size()) * ratio).toRect();
        clock->advance(1000ms);
        QTRY_COMPARE(revealing->wordOpacity(4), 1.0);
        const QImage after = test::renderScreen(screen, appearance, u"animated-title-revealed"_s);
        // Two of five words are on their way in, so less of that line is drawn than at the end.
        const double partly = test::drawnShare(during, background, revealingArea);
        QVERIFY(partly > 0);
        QVERIFY(partly < test::drawnShare(after, background, revealingArea) * 0.8);
    }
};

KESTRELUNE_TEST_CLASS(AnimatedTitleTest)
#include "AnimatedTitleTest.moc"
