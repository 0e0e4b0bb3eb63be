#include "foundation/DurationFormatter.h"
#include "support/TestMain.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class DurationFormatterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formatsMilliseconds_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << u"00:00"_s;
        QTest::newRow("negative") << qint64(-5) << u"00:00"_s;
        QTest::newRow("remainder dropped") << qint64(999) << u"00:00"_s;
        QTest::newRow("just under a minute") << qint64(59'999) << u"00:59"_s;
        QTest::newRow("one minute") << qint64(60'000) << u"01:00"_s;
        QTest::newRow("just under an hour") << qint64(3'599'999) << u"59:59"_s;
        QTest::newRow("one hour") << qint64(3'600'000) << u"01:00:00"_s;
        QTest::newRow("hour minute second") << qint64(3'661'000) << u"01:01:01"_s;
        QTest::newRow("24 hours") << qint64(86'400'000) << u"24:00:00"_s;
        QTest::newRow("beyond 24 hours") << qint64(100'000'000) << u"24:00:00"_s;
        QTest::newRow("largest value") << std::numeric_limits<qint64>::max() << u"24:00:00"_s;
    }

    void formatsMilliseconds()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, expected);
        QCOMPARE(DurationFormatter::formatMilliseconds(milliseconds), expected);
        QCOMPARE(formatDurationMilliseconds(milliseconds), expected);
    }

    void formatsSeconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fraction cut") << 59.9999 << u"00:59"_s;
        QTest::newRow("one hour") << 3600.0 << u"01:00:00"_s;
        QTest::newRow("negative") << -1.0 << u"00:00"_s;
        QTest::newRow("not a number") << std::nan("") << u"00:00"_s;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << u"24:00:00"_s;
        QTest::newRow("negative infinite") << -std::numeric_limits<double>::infinity() << u"00:00"_s;
    }

    void formatsSeconds()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(DurationFormatter::formatSeconds(seconds), expected);
    }
};

KESTRELUNE_TEST_CLASS(DurationFormatterTest)

#include "DurationFormatterTest.moc"
