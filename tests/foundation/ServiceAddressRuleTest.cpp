#include "foundation/ServiceAddressRule.h"
#include "foundation/AppPaths.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

// Text from the service names files and addresses; only the application's own folders and https
// (plain http to this machine) may come of it.
class ServiceAddressRuleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void allowsOnlyFilesInsideTheApplicationsFolders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("in the support folder") << u"support/Recordings/a.m4a"_s << true;
        QTest::newRow("in the cache folder") << u"cache/a.m4a"_s << true;
        QTest::newRow("the support folder itself") << u"support"_s << false;
        QTest::newRow("beside it") << u"elsewhere/a.m4a"_s << false;
        QTest::newRow("out through ..") << u"support/../elsewhere/a.m4a"_s << false;
        QTest::newRow("out through a link") << u"support/link/a.m4a"_s << false;
        QTest::newRow("a folder named like it") << u"support-evil/a.m4a"_s << false;
        QTest::newRow("missing") << u"support/missing.m4a"_s << false;
        QTest::newRow("relative") << u"relative"_s << false;
    }

    void allowsOnlyFilesInsideTheApplicationsFolders()
    {
        QFETCH(QString, path);
        QFETCH(bool, allowed);
        QTemporaryDir root;
        const QDir dir(root.path());
        for (const QString &folder : { u"support/Recordings"_s, u"cache"_s, u"elsewhere"_s, u"support-evil"_s }) {
            QVERIFY(dir.mkpath(folder));
        }
        for (const QString &file :
            { u"support/Recordings/a.m4a"_s, u"cache/a.m4a"_s, u"elsewhere/a.m4a"_s, u"support-evil/a.m4a"_s }) {
            QFile touched(dir.filePath(file));
            QVERIFY(touched.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(dir.filePath(u"elsewhere"_s), dir.filePath(u"support/link"_s)));
        const AppPaths paths(dir.filePath(u"support"_s), dir.filePath(u"config"_s), dir.filePath(u"cache"_s));
        const QString full = path == u"relative"_s ? u"support/Recordings/a.m4a"_s : dir.filePath(path);
        QCOMPARE(isAllowedLocalFile(full, paths), allowed);
        QCOMPARE(isAllowedServiceURL(QUrl::fromLocalFile(dir.filePath(path)), paths), allowed);
    }

    void allowsOnlyHttpsOrLoopbackAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << u"https://example.com/a"_s << true;
        QTest::newRow("http elsewhere") << u"http://example.com/a"_s << false;
        QTest::newRow("http loopback") << u"http://127.0.0.1:9/a"_s << true;
        QTest::newRow("mail") << u"mailto:ada@example.com"_s << false;
        QTest::newRow("other scheme") << u"ftp://example.com/a"_s << false;
        QTest::newRow("custom scheme") << u"kestrelune://auth?token=x"_s << false;
    }

    void allowsOnlyHttpsOrLoopbackAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QTemporaryDir root;
        const AppPaths paths(root.filePath(u"support"_s), root.filePath(u"config"_s));
        QCOMPARE(isAllowedServiceURL(QUrl(address), paths), allowed);
        QCOMPARE(isAllowedRemoteURL(QUrl(address)), allowed);
    }
};

KESTRELUNE_TEST_CLASS(ServiceAddressRuleTest)

#include "ServiceAddressRuleTest.moc"
