#include "foundation/AppEnvironment.h"
#include "support/TestMain.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QUrl>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// What a build with the default cache variables embeds.
AppInfo defaultBuild()
{
    return AppInfo(QJsonObject {
        { u"APIRoot"_s, u"https://api.kestrelune.app/api"_s },
        { u"WebAppURL"_s, u"https://app.kestrelune.app"_s },
        { u"WebHost"_s, u"kestrelune.app"_s },
        { u"CDNURL"_s, u"https://cdn.kestrelune.app"_s },
    });
}

void addEnvironmentRows()
{
    QTest::addColumn<AppEnvironment>("environment");
    QTest::newRow("development") << AppEnvironment::development;
    QTest::newRow("staging") << AppEnvironment::staging;
    QTest::newRow("production") << AppEnvironment::production;
}

} // namespace

class AppEnvironmentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void productionWebHostIsTheBareDomainOfItsWebApp()
    {
        const AppInfo info = defaultBuild();
        const QString webAppHost = QUrl(webAppURL(AppEnvironment::production, info)).host();
        const QString host = webHost(AppEnvironment::production, info);
        QCOMPARE(host, u"kestrelune.app"_s);
        QVERIFY(webAppHost != host);
        QVERIFY(webAppHost.endsWith(u'.' + host));
    }

    void otherEnvironmentsUseTheirWebAppHost_data()
    {
        QTest::addColumn<AppEnvironment>("environment");
        QTest::newRow("development") << AppEnvironment::development;
        QTest::newRow("staging") << AppEnvironment::staging;
    }

    void otherEnvironmentsUseTheirWebAppHost()
    {
        QFETCH(AppEnvironment, environment);
        const AppInfo info = defaultBuild();
        const QUrl webApp(webAppURL(environment, info));
        QCOMPARE(webHost(environment, info), webApp.host());
        QCOMPARE(webApp.path(), QString());
        QVERIFY(webApp.host().endsWith(u".kestrelune.app"_s));
    }

    void contentDeliveryIsSharedByDevelopmentAndProductionOnly()
    {
        const AppInfo info = defaultBuild();
        const QString shared = cdnBaseURL(AppEnvironment::production, info);
        QCOMPARE(cdnBaseURL(AppEnvironment::development, info), shared);
        const QUrl staging(cdnBaseURL(AppEnvironment::staging, info));
        QVERIFY(staging.toString() != shared);
        QVERIFY(!staging.host().endsWith(u"kestrelune.app"_s));
    }

    void everyEndpointIsHTTPSWithoutTrailingSlash_data() { addEnvironmentRows(); }

    void everyEndpointIsHTTPSWithoutTrailingSlash()
    {
        QFETCH(AppEnvironment, environment);
        // Trailing slashes in the information file must not leak into the endpoints.
        const AppInfo slashed(QJsonObject {
            { u"APIRoot"_s, u"https://api.example.test/api/"_s },
            { u"WebAppURL"_s, u"https://app.example.test//"_s },
            { u"WebHost"_s, u"example.test/"_s },
            { u"CDNURL"_s, u"https://cdn.example.test/"_s },
        });
        for (const AppInfo &info : { defaultBuild(), slashed }) {
            const QStringList addresses { apiBaseURL(environment, info), webAppURL(environment, info),
                cdnBaseURL(environment, info) };
            for (const auto &address : addresses) {
                QCOMPARE(QUrl(address).scheme(), u"https"_s);
                QVERIFY2(!address.endsWith(u'/'), qPrintable(address));
            }
            QVERIFY(apiBaseURL(environment, info).endsWith(u"/api"_s));
            QVERIFY(!webHost(environment, info).endsWith(u'/'));
        }
    }

    void productionReadsSafeAddressesFromTheInformationFile_data()
    {
        QTest::addColumn<QJsonValue>("configured");
        QTest::addColumn<QString>("expected");
        const QString fallback = u"https://api.kestrelune.app/api"_s;
        QTest::newRow("https") << QJsonValue(u"https://api.example.test/api"_s) << u"https://api.example.test/api"_s;
        QTest::newRow("http to 127.0.0.1")
            << QJsonValue(u"http://127.0.0.1:8080/api"_s) << u"http://127.0.0.1:8080/api"_s;
        QTest::newRow("http to localhost")
            << QJsonValue(u"http://localhost:8080/api"_s) << u"http://localhost:8080/api"_s;
        QTest::newRow("http to ::1") << QJsonValue(u"http://[::1]:8080/api"_s) << u"http://[::1]:8080/api"_s;
        QTest::newRow("http to a remote host") << QJsonValue(u"http://api.example.test/api"_s) << fallback;
        QTest::newRow("another scheme") << QJsonValue(u"ftp://api.example.test/api"_s) << fallback;
        QTest::newRow("no host") << QJsonValue(u"https:///api"_s) << fallback;
        QTest::newRow("blank") << QJsonValue(u"  "_s) << fallback;
        QTest::newRow("number") << QJsonValue(5) << fallback;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << fallback;
    }

    void productionReadsSafeAddressesFromTheInformationFile()
    {
        QFETCH(QJsonValue, configured);
        QFETCH(QString, expected);
        QJsonObject values;
        if (!configured.isUndefined()) {
            values.insert(u"APIRoot"_s, configured);
        }
        if (expected == u"https://api.kestrelune.app/api") {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"no usable.*APIRoot"_s));
        }
        QCOMPARE(apiBaseURL(AppEnvironment::production, AppInfo(values)), expected);
        QCOMPARE(apiBaseURL(AppEnvironment::development, AppInfo(values)), u"https://dev.kestrelune.app/api"_s);
    }

    void embeddedInformationFileGivesProductionEndpoints()
    {
        const AppInfo &info = AppInfo::main();
        QCOMPARE(apiBaseURL(AppEnvironment::production), apiBaseURL(AppEnvironment::production, info));
        QCOMPARE(webHost(AppEnvironment::production), *info.string(appinfokey::webHost));
    }

    void environmentsAreDistinctHashKeys()
    {
        const QSet<AppEnvironment> environments { AppEnvironment::development, AppEnvironment::staging,
            AppEnvironment::production, AppEnvironment::production };
        QCOMPARE(environments.size(), 3);
        QVERIFY(environments.contains(AppEnvironment::staging));
    }

    void googleClientIDIsTextOnly_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << QJsonValue(u"123-abc.apps.example"_s) << u"123-abc.apps.example"_s;
        QTest::newRow("number") << QJsonValue(123) << QString();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QString();
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QString();
    }

    void googleClientIDIsTextOnly()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(QString, expected);
        QJsonObject values;
        if (!stored.isUndefined()) {
            values.insert(u"GIDClientID"_s, stored);
        }
        QCOMPARE(googleClientID(AppInfo(values)), expected);
    }
};

KESTRELUNE_TEST_CLASS(AppEnvironmentTest)

#include "AppEnvironmentTest.moc"
