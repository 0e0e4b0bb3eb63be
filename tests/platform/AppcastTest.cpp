#include "platform/update/AppcastItem.h"
#include "platform/update/UpdateError.h"
#include "support/TestMain.h"
#include "support/UpdateTestSupport.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class AppcastTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void comparesVersionsPartByPart_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("order");
        QTest::newRow("numbers by value") << u"1.10"_s << u"1.9"_s << 1;
        QTest::newRow("missing part counts as zero") << u"1.2"_s << u"1.2.0"_s << 0;
        QTest::newRow("longer is newer") << u"1.2.1"_s << u"1.2"_s << 1;
        QTest::newRow("leading zeros") << u"1.02"_s << u"1.2"_s << 0;
        QTest::newRow("build numbers") << u"99"_s << u"100"_s << -1;
        QTest::newRow("digits beside letters") << u"2.0b2"_s << u"2.0b10"_s << -1;
        QTest::newRow("huge numbers") << u"123456789012345678901"_s << u"123456789012345678900"_s << 1;
    }

    void comparesVersionsPartByPart()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, order);
        QCOMPARE(compareVersions(left, right), order);
        QCOMPARE(compareVersions(right, left), -order);
    }

    void readsTheFeedsReleases()
    {
        const QByteArray signature(64, 's');
        const QByteArray feed = test::appcastFeed({
            { u"42"_s, u"1.4.2"_s, QUrl(u"https://cdn.kestrelune.app/k-42.tar.gz"_s), signature, 1234 },
            { u"43"_s, u"1.4.3"_s, {}, {}, std::nullopt, true },
            { u"44"_s, u"1.4.4"_s, QUrl(u"https://cdn.kestrelune.app/k-44.tar.gz"_s), {}, 10 },
        });
        const QList<AppcastItem> items = parseAppcast(feed);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].version, u"42"_s);
        QCOMPARE(items[0].displayVersion, u"1.4.2"_s);
        QCOMPARE(items[0].downloadURL, QUrl(u"https://cdn.kestrelune.app/k-42.tar.gz"_s));
        QCOMPARE(items[0].length, std::optional<qint64>(1234));
        QCOMPARE(items[0].signature, signature);
        QVERIFY(!items[0].informationOnly);
        QVERIFY(items[1].informationOnly);
        QCOMPARE(items[1].infoURL, QUrl(u"https://kestrelune.app/download"_s));
    }

    void refusesWhatIsNotAFeed_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::newRow("HTML") << QByteArray("<html><body>Not found</body></html>");
        QTest::newRow("broken XML") << QByteArray("<rss><channel><item>");
        QTest::newRow("empty") << QByteArray();
    }

    void refusesWhatIsNotAFeed()
    {
        QFETCH(QByteArray, feed);
        QVERIFY_THROWS_EXCEPTION(UpdateError, parseAppcast(feed));
    }
};

KESTRELUNE_TEST_CLASS(AppcastTest)
#include "AppcastTest.moc"
