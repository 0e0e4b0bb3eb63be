#include "foundation/PostHogAnalytics.h"
#include "foundation/UserDefaults.h"
#include "loopback/FakeHttpService.h"
#include "platform/analytics/AnalyticsClient.h"
#include "support/FloodingAnswer.h"
#include "support/HttpServiceThread.h"
#include "support/MainThreadWatch.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString token = u"phc_test_token"_s;

struct AnalyticsFixture {
    FakeHttpService service;
    QTemporaryDir folder;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(folder.path() + u"/defaults.json"_s);

    AnalyticsFixture()
    {
        service.route("POST", u"/batch/"_s).respond(HttpResponse::json(QJsonObject { { u"status"_s, 1 } }));
    }

    [[nodiscard]] AppInfo info() const
    {
        return AppInfo(QJsonObject {
            { u"AnalyticsHost"_s, service.baseUrl().toString() },
            { u"CFBundleShortVersionString"_s, u"1.2.0"_s },
            { u"CFBundleVersion"_s, u"42"_s },
        });
    }

    [[nodiscard]] std::unique_ptr<PostHogAnalytics> analytics(std::optional<QString> projectToken = token) const
    {
        return std::make_unique<PostHogAnalytics>(std::move(projectToken), defaults, info());
    }

    void cacheUser(const QByteArray &json) { defaults->set(u"cached_current_user"_s, json); }

    // Every event sent so far, in order, each with the batch's "api_key" checked.
    [[nodiscard]] QList<QJsonObject> events() const
    {
        QList<QJsonObject> events;
        for (const RecordedRequest &request : service.requests()) {
            const QJsonObject body = request.jsonBody().object();
            if (request.method != "POST" || request.path != u"/batch/"
                || request.headers.value("Content-Type") != "application/json"
                || body.value(u"api_key").toString() != token) {
                return {};
            }
            for (const QJsonValue &event : body.value(u"batch").toArray()) {
                events.append(event.toObject());
            }
        }
        return events;
    }

    [[nodiscard]] QJsonObject onlyEvent()
    {
        [&] { QTRY_COMPARE(events().size(), 1); }();
        return events().value(0);
    }
};

QJsonObject properties(const QJsonObject &event)
{
    return event.value(u"properties").toObject();
}

// Integers must reach the wire as JSON integers, not as text or with a fraction.
bool isInteger(const QJsonValue &value, qint64 expected)
{
    return value.isDouble() && value.toInteger(expected + 1) == expected && value.toDouble() == double(expected);
}

} // namespace

class PostHogAnalyticsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsProjectTokenFromFirstAcceptableSource_data()
    {
        QTest::addColumn<QJsonValue>("infoKey");
        QTest::addColumn<QJsonValue>("infoUpperKey");
        QTest::addColumn<QJsonValue>("environment");
        QTest::addColumn<QJsonValue>("expected");
        const QJsonValue missing(QJsonValue::Undefined);
        QTest::newRow("information key first")
            << QJsonValue(u"a"_s) << QJsonValue(u"b"_s) << QJsonValue(u"c"_s) << QJsonValue(u"a"_s);
        QTest::newRow("unexpanded reference passed over")
            << QJsonValue(u"$(POSTHOG_API_KEY)"_s) << QJsonValue(u"b"_s) << missing << QJsonValue(u"b"_s);
        QTest::newRow("empty keys, environment set")
            << QJsonValue(u""_s) << QJsonValue(u""_s) << QJsonValue(u"c"_s) << QJsonValue(u"c"_s);
        QTest::newRow("not text") << QJsonValue(12) << missing << QJsonValue(u"c"_s) << QJsonValue(u"c"_s);
        QTest::newRow("environment reference") << missing << missing << QJsonValue(u"$(KEY)"_s) << missing;
        QTest::newRow("empty environment") << missing << missing << QJsonValue(u""_s) << missing;
        QTest::newRow("nothing") << missing << missing << missing << missing;
    }

    void readsProjectTokenFromFirstAcceptableSource()
    {
        QFETCH(QJsonValue, infoKey);
        QFETCH(QJsonValue, infoUpperKey);
        QFETCH(QJsonValue, environment);
        QFETCH(QJsonValue, expected);
        QJsonObject values;
        if (!infoKey.isUndefined()) {
            values.insert(u"PostHogAPIKey"_s, infoKey);
        }
        if (!infoUpperKey.isUndefined()) {
            values.insert(u"POSTHOG_API_KEY"_s, infoUpperKey);
        }
        QProcessEnvironment processEnvironment;
        if (!environment.isUndefined()) {
            processEnvironment.insert(u"POSTHOG_API_KEY"_s, environment.toString());
        }
        const auto read = PostHogAnalytics::readProjectToken(AppInfo(values), processEnvironment);
        QCOMPARE(read.has_value(), !expected.isUndefined());
        QCOMPARE(read.value_or(QString()), expected.toString());
    }

    void sendsNothingWithoutToken()
    {
        AnalyticsFixture fixture;
        fixture.cacheUser(R"({"id": 4711, "email": "ada@example.com"})");
        const auto analytics = fixture.analytics(std::nullopt);
        analytics->capture(u"desktop_app_opened"_s);
        analytics->trackRecordingStarted(7, u"Meet"_s);
        analytics->identify(AnalyticsUser { 7, u"ada@example.com"_s, u"Ada"_s });
        analytics->reset();
        QVERIFY(!analytics->setupIfNeeded());

        // A client with a token, made afterwards, is heard: so silence above was not a slow network.
        const auto withToken = fixture.analytics();
        withToken->capture(u"marker"_s);
        QCOMPARE(fixture.onlyEvent().value(u"event").toString(), u"marker"_s);
    }

    void capturesEventsWithBasePropertiesAndCachedUser()
    {
        AnalyticsFixture fixture;
        fixture.cacheUser(R"({"id": 4711, "email": "ada@example.com", "settings": {}})");
        const auto analytics = fixture.analytics();
        QVERIFY(!analytics->didSetupSDK());

        analytics->capture(u"desktop_app_opened"_s);
        const QJsonObject event = fixture.onlyEvent();
        QVERIFY(analytics->didSetupSDK());

        QCOMPARE(event.value(u"event").toString(), u"desktop_app_opened"_s);
        QVERIFY(!event.value(u"distinct_id").toString().isEmpty());
        QVERIFY(QDateTime::fromString(event.value(u"timestamp").toString(), Qt::ISODateWithMs).isValid());
        const QJsonObject sent = properties(event);
        QCOMPARE(sent.value(u"platform").toString(), u"linux"_s);
        QCOMPARE(sent.value(u"desktop_client").toString(), u"kestrelune-linux"_s);
        QCOMPARE(sent.value(u"app_version").toString(), u"1.2.0"_s);
        QCOMPARE(sent.value(u"app_build").toString(), u"42"_s);
        QVERIFY(isInteger(sent.value(u"user_id"), 4711));
        // Anonymous until identified: the service is asked not to make a person of it.
        QCOMPARE(sent.value(u"$process_person_profile"), QJsonValue(false));
    }

    void eventValuesWinOverBaseAndCachedOnes()
    {
        AnalyticsFixture fixture;
        fixture.cacheUser(R"({"id": 4711, "email": "ada@example.com"})");
        const auto analytics = fixture.analytics();
        analytics->capture(u"desktop_record_completed"_s, 99,
            { { u"platform"_s, u"custom"_s }, { u"user_id"_s, u"text"_s }, { u"durationMs"_s, u"1200"_s } });

        const QJsonObject sent = properties(fixture.onlyEvent());
        QCOMPARE(sent.value(u"platform").toString(), u"custom"_s);
        QVERIFY(isInteger(sent.value(u"user_id"), 99));
        QCOMPARE(sent.value(u"durationMs").toString(), u"1200"_s);
    }

    void eventsCarryNoUserIdWithoutUsableCachedUser_data()
    {
        QTest::addColumn<QByteArray>("cached");
        QTest::newRow("nothing cached") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{oops");
        QTest::newRow("id as text") << QByteArray(R"({"id": "4711", "email": "ada@example.com"})");
        QTest::newRow("id with fraction") << QByteArray(R"({"id": 47.5, "email": "ada@example.com"})");
        QTest::newRow("no email") << QByteArray(R"({"id": 4711})");
        QTest::newRow("name not text") << QByteArray(R"({"id": 4711, "email": "a@b.c", "name": 5})");
    }

    void eventsCarryNoUserIdWithoutUsableCachedUser()
    {
        QFETCH(QByteArray, cached);
        AnalyticsFixture fixture;
        if (!cached.isEmpty()) {
            fixture.cacheUser(cached);
        }
        const auto analytics = fixture.analytics();
        QCOMPARE(analytics->cachedUserId(), std::nullopt);
        analytics->capture(u"desktop_dictation"_s);
        QVERIFY(!properties(fixture.onlyEvent()).contains(u"user_id"));
    }

    void recordingStartNamesOnlyARealMeetingApp_data()
    {
        QTest::addColumn<std::optional<QString>>("meetingApp");
        QTest::addColumn<bool>("named");
        QTest::newRow("named") << std::optional(u"Zoom"_s) << true;
        QTest::newRow("empty") << std::optional(QString()) << false;
        QTest::newRow("none") << std::optional<QString>() << false;
    }

    void recordingStartNamesOnlyARealMeetingApp()
    {
        QFETCH(std::optional<QString>, meetingApp);
        QFETCH(bool, named);
        AnalyticsFixture fixture;
        const auto analytics = fixture.analytics();
        analytics->trackRecordingStarted(12, meetingApp);

        const QJsonObject event = fixture.onlyEvent();
        QCOMPARE(event.value(u"event").toString(), u"desktop_record_started"_s);
        const QJsonObject sent = properties(event);
        QCOMPARE(sent.contains(u"meeting_app_name"), named);
        if (named) {
            QCOMPARE(sent.value(u"meeting_app_name").toString(), *meetingApp);
        }
        QVERIFY(isInteger(sent.value(u"user_id"), 12));
    }

    void identifiesWithTheIdAsInteger_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::newRow("with name") << std::optional(u"Ada"_s);
        QTest::newRow("empty name") << std::optional(QString());
        QTest::newRow("no name") << std::optional<QString>();
    }

    void identifiesWithTheIdAsInteger()
    {
        QFETCH(std::optional<QString>, name);
        AnalyticsFixture fixture;
        const auto analytics = fixture.analytics();
        analytics->capture(u"before"_s);
        analytics->identify(AnalyticsUser { 4711, u"ada@example.com"_s, name });
        analytics->capture(u"after"_s);
        QTRY_COMPARE(fixture.events().size(), 3);

        const QList<QJsonObject> events = fixture.events();
        const QString anonymous = events.at(0).value(u"distinct_id").toString();
        const QJsonObject identify = events.at(1);
        QCOMPARE(identify.value(u"event").toString(), u"$identify"_s);
        QCOMPARE(identify.value(u"distinct_id").toString(), u"4711"_s);
        QCOMPARE(properties(identify).value(u"$anon_distinct_id").toString(), anonymous);
        const QJsonObject person = properties(identify).value(u"$set").toObject();
        QVERIFY(isInteger(person.value(u"user_id"), 4711));
        QCOMPARE(person.value(u"email").toString(), u"ada@example.com"_s);
        QCOMPARE(person.value(u"platform").toString(), u"linux"_s);
        QCOMPARE(person.contains(u"name"), name && !name->isEmpty());
        if (name && !name->isEmpty()) {
            QCOMPARE(person.value(u"name").toString(), *name);
        }

        QCOMPARE(events.at(2).value(u"distinct_id").toString(), u"4711"_s);
        QVERIFY(!properties(events.at(2)).contains(u"$process_person_profile"));
    }

    void resetEndsTheIdentity()
    {
        AnalyticsFixture fixture;
        const auto analytics = fixture.analytics();
        // Signing out with a client not yet set up sets it up first.
        analytics->reset();
        QVERIFY(analytics->didSetupSDK());
        analytics->identify(AnalyticsUser { 4711, u"ada@example.com"_s, std::nullopt });
        analytics->reset();
        analytics->capture(u"after sign-out"_s);
        QTRY_COMPARE(fixture.events().size(), 2);

        const QJsonObject event = fixture.events().at(1);
        const QString distinctId = event.value(u"distinct_id").toString();
        QVERIFY(!distinctId.isEmpty());
        QVERIFY(distinctId != u"4711");
        QCOMPARE(properties(event).value(u"$process_person_profile"), QJsonValue(false));
    }

    void eventsOfOnePassGoOutInOneBatch()
    {
        AnalyticsFixture fixture;
        const auto analytics = fixture.analytics();
        analytics->capture(u"first"_s);
        analytics->capture(u"second"_s);
        QTRY_COMPARE(fixture.events().size(), 2);
        QCOMPARE(fixture.service.requests().size(), 1);
        QCOMPARE(fixture.events().at(0).value(u"event").toString(), u"first"_s);
        QCOMPARE(fixture.events().at(1).value(u"event").toString(), u"second"_s);
    }

    // Nothing reads the service's answer to a batch; one that never ends is not taken in anyway,
    // and the window stays responsive while its bytes come in.
    void hangsUpOnAnAnswerWithoutEnd()
    {
        const FloodingAnswer flood(' ', "application/json");
        std::atomic_int batches = 0;
        const HttpServiceThread service([&flood, &batches](FakeHttpService &fake) {
            fake.route("POST", u"/batch/"_s)
                .respondWith([answer = flood.response(), &batches](const RecordedRequest &) {
                    // The first batch starts the network layer's threads; that cost is not the answer's.
                    if (++batches == 1) {
                        return HttpResponse::json(QJsonObject { { u"status"_s, 1 } }).withHeader("Connection", "close");
                    }
                    return answer;
                });
        });
        AnalyticsClient client(token, service.url(u"/"_s));
        client.capture(u"first"_s, {});
        QTRY_COMPARE(batches.load(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(service.openConnectionCount(), 0, FloodingAnswer::hangUpPatienceMs);

        MainThreadWatch watch;
        QElapsedTimer clock;
        clock.start();
        client.capture(u"second"_s, {});
        QTRY_COMPARE(batches.load(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(service.openConnectionCount(), 0, 120000);
        const auto elapsed = std::chrono::milliseconds(clock.elapsed());

        const qint64 growth = watch.residentGrowth();
        qInfo("hung up after %lld KB in %lld ms, main thread stalled at most %lld ms, resident size grew %lld KB",
            static_cast<long long>(flood.bytesSent() / 1024), static_cast<long long>(elapsed.count()),
            static_cast<long long>(watch.longestStall().count()), static_cast<long long>(growth / 1024));
        // The client reads 64 KB of a batch's answer; beyond it only what the connection holds came.
        QVERIFY(flood.bytesSent() < 64 * 1024 + FloodingAnswer::inFlight());
        QVERIFY(watch.longestStall() <= 100ms);
        QVERIFY(growth < 20LL * 1024 * 1024);
    }

    void acceptsOnlySecureOrLoopbackHosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << u"https://analytics.example"_s << true;
        QTest::newRow("loopback address") << u"http://127.0.0.1:8123"_s << true;
        QTest::newRow("loopback v6") << u"http://[::1]:8123"_s << true;
        QTest::newRow("localhost") << u"http://localhost:8123"_s << true;
        QTest::newRow("plain http") << u"http://analytics.example"_s << false;
        QTest::newRow("other scheme") << u"ftp://analytics.example"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void acceptsOnlySecureOrLoopbackHosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, accepted);
        QCOMPARE(AnalyticsClient::isAcceptableHost(QUrl(host)), accepted);
    }
};

KESTRELUNE_TEST_CLASS(PostHogAnalyticsTest)

#include "PostHogAnalyticsTest.moc"
