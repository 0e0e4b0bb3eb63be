#include "notes/RecordingsListViewModel.h"

#include "support/RecordingsRepositoryFixture.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

QJsonObject typed(const QString &id, const QString &recordedAt, std::optional<int> type)
{
    QJsonObject object = detailJSON(id, recordedAt);
    if (type) {
        object.insert(u"recording_type"_s, *type);
    }
    return object;
}

} // namespace

// The list model of one tab against the real repository on the loopback service: which notes it
// shows, when it takes the repository's shared list and which requests it causes.
class RecordingsListViewModelTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        setUpFixture();
        m_pages.insert(1,
            page({ typed(u"memo"_s, u"2024-05-04T10:00:00Z"_s, 1), typed(u"call"_s, u"2024-05-03T10:00:00Z"_s, 2),
                     typed(u"untyped"_s, u"2024-05-02T10:00:00Z"_s, std::nullopt),
                     typed(u"standup"_s, u"2024-05-01T10:00:00Z"_s, 2) },
                true, 1));
        m_pages.insert(2, page({ typed(u"older"_s, u"2024-04-01T10:00:00Z"_s, 2) }, false, 2));
        m_api->route("GET", u"/api/recordings/all"_s).respond(HttpResponse::json(QJsonArray {}));
    }

    void cleanup() { tearDownFixture(); }

    void showsTheNotesOfItsTypeInTheRepositoryOrder_data()
    {
        QTest::addColumn<std::optional<int>>("type");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("home") << std::optional<int>()
                              << QStringList { u"memo"_s, u"call"_s, u"untyped"_s, u"standup"_s };
        QTest::newRow("meetings") << std::optional<int>(2) << QStringList { u"call"_s, u"standup"_s };
    }

    void showsTheNotesOfItsTypeInTheRepositoryOrder()
    {
        QFETCH(std::optional<int>, type);
        QFETCH(QStringList, shown);
        RecordingsListViewModel model(type, m_repository);
        QVERIFY(model.recordings().isEmpty());
        QVERIFY(model.isInitialLoadInFlight());

        waitForTask(model.loadFirstPageIfNeeded());
        QCOMPARE(idsOf(model.recordings()), shown);
        QVERIFY(!model.isInitialLoadInFlight());
        QVERIFY(model.acceptsRepositorySnapshots());
        QVERIFY(model.hasMorePages());
        QTRY_COMPARE(requests("GET", u"/api/recordings/all"_s).size(), 1);

        // Later appearances load nothing more and synchronise no more.
        waitForTask(model.loadFirstPageIfNeeded());
        QTest::qWait(20);
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 1);
        QCOMPARE(requests("GET", u"/api/recordings/all"_s).size(), 1);
    }

    void aModelMadeOverItsOwnListShowsItAtOnceAndLoadsNothing()
    {
        loadFirstPage();
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 1);
        RecordingsListViewModel model(std::nullopt, m_repository);
        QCOMPARE(model.recordings().size(), 4);
        QVERIFY(!model.isInitialLoadInFlight());
        QVERIFY(model.hasLoadedFirstPage());

        waitForTask(model.loadFirstPageIfNeeded());
        QTest::qWait(20);
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 1);
        QVERIFY(requests("GET", u"/api/recordings/all"_s).isEmpty());
        QVERIFY(!model.hasRequestedDatabaseSync());
    }

    // The repository holds the other tab's list: the model ignores it until its own first page.
    void aModelMadeOverAnotherTypesListWaitsForItsOwn()
    {
        loadFirstPage();
        RecordingsListViewModel meetings(2, m_repository);
        QVERIFY(meetings.recordings().isEmpty());
        QVERIFY(meetings.isInitialLoadInFlight());
        Recording foreign(u"foreign"_s, m_now);
        foreign.recording_type = 2;
        repository().upsertRecording(foreign);
        QVERIFY(meetings.recordings().isEmpty());

        waitForTask(meetings.loadFirstPageIfNeeded());
        QCOMPARE(idsOf(meetings.recordings()), idsOf(meetings.filteredRecordings(repository().recordings())));
        QVERIFY(idsOf(meetings.recordings()).contains(u"call"_s));
        QVERIFY(!idsOf(meetings.recordings()).contains(u"memo"_s));
        QCOMPARE(requests("GET", u"/api/recordings"_s).last().query.queryItemValue(u"type"_s), u"meeting"_s);
    }

    // Ctrl+R: the list empties at once and shows the first-load state, then the reloaded page; a
    // second reload while the first runs returns at once and asks for nothing.
    void reloadEmptiesAtOnceAndIgnoresASecondReload()
    {
        RecordingsListViewModel model(std::nullopt, m_repository);
        waitForTask(model.loadFirstPageIfNeeded());
        m_pageGate = std::make_shared<AnswerGate>();

        auto reload = model.loadFirstPage();
        QVERIFY(model.recordings().isEmpty());
        QVERIFY(model.isInitialLoadInFlight());
        QVERIFY(!model.acceptsRepositorySnapshots());
        auto second = model.loadFirstPage();
        QVERIFY(second.isReady());
        QVERIFY(!reload.isReady());

        m_pageGate->open();
        waitForTask(std::move(reload));
        QCOMPARE(model.recordings().size(), 4);
        QVERIFY(!model.isInitialLoadInFlight());
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 2);
    }

    void loadMoreAsksOnlyWhenThereIsAFreePage()
    {
        RecordingsListViewModel model(2, m_repository);
        waitForTask(model.loadFirstPageIfNeeded());
        m_pageGate = std::make_shared<AnswerGate>();

        auto more = model.loadMore();
        QVERIFY(model.isLoadingMore());
        waitForTask(model.loadMore());
        m_pageGate->open();
        waitForTask(std::move(more));
        QCOMPARE(idsOf(model.recordings()), (QStringList { u"call"_s, u"standup"_s, u"older"_s }));
        QVERIFY(!model.hasMorePages());
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 2);

        waitForTask(model.loadMore());
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 2);
    }

    // A load that fails still ends the first-load state, so a later reload can run.
    void aFailedFirstPageEndsTheLoadingState()
    {
        m_pages.clear();
        RecordingsListViewModel model(std::nullopt, m_repository);
        waitForTask(model.loadFirstPageIfNeeded());
        QVERIFY(!model.isInitialLoadInFlight());
        QVERIFY(model.recordings().isEmpty());
        QVERIFY(repository().error());
    }
};

KESTRELUNE_TEST_CLASS(RecordingsListViewModelTest)
#include "RecordingsListViewModelTest.moc"
