#include "foundation/AppInfo.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class AppInfoTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTextOnlyFromJSONStrings_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("isText");
        QTest::newRow("text") << QJsonValue(u"client-id"_s) << true;
        QTest::newRow("empty text") << QJsonValue(QString()) << true;
        QTest::newRow("number") << QJsonValue(42) << false;
        QTest::newRow("bool") << QJsonValue(true) << false;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("array of text") << QJsonValue(QJsonArray { u"client-id"_s }) << false;
        QTest::newRow("object") << QJsonValue(QJsonObject { { u"id"_s, u"client-id"_s } }) << false;
    }

    void readsTextOnlyFromJSONStrings()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, isText);
        const AppInfo info(QJsonObject { { u"GIDClientID"_s, stored } });
        QCOMPARE(info.value(u"GIDClientID"), stored);
        QCOMPARE(info.value(appinfokey::googleClientID), stored);
        const auto expected = isText ? std::optional<QString>(stored.toString()) : std::nullopt;
        QCOMPARE(info.string(u"GIDClientID"), expected);
        QCOMPARE(info.string(appinfokey::googleClientID), expected);
    }

    void missingKeyIsUndefined()
    {
        const AppInfo info(QJsonObject { { u"APIRoot"_s, u"https://api.example.test/api"_s } });
        QVERIFY(info.value(u"apiroot").isUndefined());
        QCOMPARE(info.string(u"apiroot"), std::nullopt);
        QCOMPARE(info.string(appinfokey::webHost), std::nullopt);
    }

    void embeddedFileCarriesEveryBuildValueAsText()
    {
        const AppInfo &info = AppInfo::main();
        const QLatin1StringView keys[] = { appinfokey::shortVersion, appinfokey::buildNumber, appinfokey::postHogAPIKey,
            appinfokey::googleClientID, appinfokey::apiRoot, appinfokey::webAppURL, appinfokey::webHost,
            appinfokey::cdnURL, appinfokey::realtimeProxyURL, appinfokey::scribeURL, appinfokey::speechmaticsURL,
            appinfokey::realtimeDatabaseURL, appinfokey::realtimeDatabaseAuth, appinfokey::analyticsHost,
            appinfokey::updateFeedURL, appinfokey::updatePublicKey, appinfokey::crashDSN,
            appinfokey::firstPasswordPlaceholder };
        for (const auto key : keys) {
            QVERIFY2(info.string(key).has_value(), key.data());
        }
        QVERIFY(!info.string(appinfokey::shortVersion)->isEmpty());
        QVERIFY(!info.string(appinfokey::apiRoot)->isEmpty());
        // The service's expected value unless a build sets another.
        QCOMPARE(info.string(appinfokey::firstPasswordPlaceholder), QStringLiteral("quietmoss"));
        QCOMPARE(&AppInfo::main(), &info);
    }
};

KESTRELUNE_TEST_CLASS(AppInfoTest)

#include "AppInfoTest.moc"
