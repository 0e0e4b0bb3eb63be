#include "notes/WordTimings.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

// The schedule of the word-by-word reveal and the word each character belongs to.
class WordTimingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneWordFadesOverItsWholeReveal()
    {
        const WordTimings timings = WordTimings::compute(1, 0.02, 0.4);
        QCOMPARE(timings.total, 0.4);
        QCOMPARE(timings.opacity(0, 0.0), 0.0);
        QCOMPARE(timings.opacity(0, 0.1), 0.25);
        QCOMPARE(timings.opacity(0, 0.4), 1.0);
        QCOMPARE(timings.opacity(0, 1.0), 1.0);
    }

    void tenWordsEndWithTheLastOne()
    {
        const WordTimings timings = WordTimings::compute(10, 0.02, 0.4);
        QVERIFY(qFuzzyCompare(timings.delays.at(9), 0.18));
        QVERIFY(qFuzzyCompare(timings.total, 0.58));
        QCOMPARE(timings.opacity(9, 0.18), 0.0);
        QVERIFY(timings.opacity(9, 0.2) > 0);
        QCOMPARE(timings.opacity(9, 0.58), 1.0);
        QCOMPARE(timings.opacity(0, 0.4), 1.0);
    }

    void extrasAreClamped()
    {
        const WordTimings timings = WordTimings::compute(3, 0.02, 0.4, { -1.0, 0.1 }, { 0, -0.5 });
        QCOMPARE(timings.delays.size(), 3);
        QCOMPARE(timings.delays.at(0), 0.0);
        QVERIFY(qFuzzyCompare(timings.delays.at(1), 0.12));
        QVERIFY(qFuzzyCompare(timings.delays.at(2), 0.04));
        QCOMPARE(timings.durations.at(1), 0.01);
        QCOMPARE(timings.durations.at(2), 0.4);
        QCOMPARE(WordTimings::compute(0, 0.02, 0.4), WordTimings {});
    }

    void wordsOutsideTheScheduleFadeOverAFifthOfASecond()
    {
        const WordTimings timings = WordTimings::compute(1, 0.02, 0.4);
        QCOMPARE(timings.opacity(5, 0.1), 0.5);
    }

    void charactersMapToTheirWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("map");
        QTest::addColumn<int>("words");
        QTest::newRow("spaces and a line break") << u"a  b\nc"_s << QList<int> { 0, 0, 0, 1, 1, 2 } << 3;
        QTest::newRow("leading white space") << u"  hi"_s << QList<int> { 0, 0, 0, 0 } << 1;
        QTest::newRow("a flag is one character") << u"go 🇫🇷 now"_s << QList<int> { 0, 0, 0, 1, 1, 2, 2, 2 } << 3;
        QTest::newRow("white space only") << u" \t"_s << QList<int> { 0, 0 } << 0;
    }

    void charactersMapToTheirWords()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, map);
        QFETCH(int, words);
        QCOMPARE(buildWordIndexByCharacter(text), map);
        QCOMPARE(revealWordsOf(text).size(), words);
    }
};

KESTRELUNE_TEST_CLASS(WordTimingsTest)
#include "WordTimingsTest.moc"
