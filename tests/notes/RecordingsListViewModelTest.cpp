/*
 * Runs the list model of a tab against a repository that talks to a scripted HTTP service, and
 * checks both the notes shown and the requests counted. The fixture's m_pages holds the answers
 * for the list by page number, a route can replace them, and m_pageGate holds an answer back until
 * it is opened, which lets a test look at the model while a load is under way. Loads are tasks:
 * waitForTask() sees one through, while a task kept in a variable is still running when the checks
 * after it are made. Notes stored locally beforehand stand for those of earlier runs.
 */
#include "notes/RecordingsListViewModel.h"

#include "model/RecordingDetail.h"
#include "support/ManualClock.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// How the service answers the first page.
enum class FirstPage { refused, serverError, neverAnswered, dripping };
// Lets the enum travel in the QVariant of a test table. The macro has to stand at global scope,
// which is why the enum is declared outside the unnamed namespace below.
Q_DECLARE_METATYPE(FirstPage)

namespace {

// Without a type the key is left out altogether, rather than sent as null or 0, so the note
// arrives as one the service gave no type.
QJsonObject typed(const QString &id, const QString &recordedAt, std::optional<int> type)
{
    QJsonObject object = detailJSON(id, recordedAt);
    if (type) {
        object.insert(u"recording_type"_s, *type);
    }
    return object;
}

// `count` notes stored on this computer, one a day back from the 1st of April, every third a meeting.
QList<RecordingDetail> storedNotes(int count)
{
    QList<RecordingDetail> details;
    for (int index = 0; index < count; ++index) {
        // Index 0 is the newest: index 2 is dated the 30th of March. Newest first is thus also the
        // order of the indexes, which storedIds() relies on.
        const QString date = QDateTime(QDate(2024, 4, 1), QTime(9, 0), Qt::UTC).addDays(-index).toString(Qt::ISODate);
        RecordingDetail detail;
        // Padded to two digits, so "stored-02" sorts before "stored-10" as text too.
        detail.id = u"stored-%1"_s.arg(index, 2, 10, QChar(u'0'));
        detail.title = u"Stored note %1"_s.arg(index);
        detail.duration = 60000;
        detail.created_at = date;
        detail.recorded_at = date;
        detail.status = u"15"_s;
        detail.recording_type = index % 3 == 0 ? 2 : 1;
        detail.user_id = 7;
        details.append(detail);
    }
    return details;
}

// The ids that storedNotes(count) should give for a tab, in list order. It repeats the rule that
// every third note is of type 2, so the two must change together: storedIds(12, 2) is 00, 03, 06
// and 09, and no type gives all twelve.
QStringList storedIds(int count, std::optional<int> type)
{
    QStringList ids;
    for (int index = 0; index < count; ++index) {
        // Both sides are true for a meeting and both false for any other note, so one comparison
        // serves type 2 and type 1.
        if (!type || (*type == 2) == (index % 3 == 0)) {
            ids.append(u"stored-%1"_s.arg(index, 2, 10, QChar(u'0')));
        }
    }
    return ids;
}

} // namespace

// The list model of one tab against the real repository on the loopback service: which notes it
// shows, when it takes the repository's shared list and which requests it causes.
class RecordingsListViewModelTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each row of a table, so a test
    // may clear m_pages or replace a route, and the next one finds pages 1 and 2 in place. Page 1
    // says that more follows and page 2 that it is the last.
    void init()
    {
        setUpFixture();
        m_pages.insert(1,
            page({ typed(u"memo"_s, u"2024-05-04T10:00:00Z"_s, 1), typed(u"call"_s, u"2024-05-03T10:00:00Z"_s, 2),
                     typed(u"untyped"_s, u"2024-05-02T10:00:00Z"_s, std::nullopt),
                     typed(u"standup"_s, u"2024-05-01T10:00:00Z"_s, 2) },
                true, 1));
        m_pages.insert(2, page({ typed(u"older"_s, u"2024-04-01T10:00:00Z"_s, 2) }, false, 2));
        // The answer to the database sync, a request apart from the pages. It is empty, so the
        // sync brings no notes of its own into the lists under test.
        m_api->route("GET", u"/api/recordings/all"_s).respond(HttpResponse::json(QJsonArray {}));
    }

    void cleanup() { tearDownFixture(); }

    void showsTheNotesOfItsTypeInTheRepositoryOrder_data()
    {
        QTest::addColumn<std::optional<int>>("type");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("home") << std::optional<int>()
                              << QStringList { u"memo"_s, u"call"_s, u"untyped"_s, u"standup"_s };
        // The untyped note belongs to Home alone: a tab with a type takes only notes that carry
        // it.
        QTest::newRow("meetings") << std::optional<int>(2) << QStringList { u"call"_s, u"standup"_s };
    }

    void showsTheNotesOfItsTypeInTheRepositoryOrder()
    {
        QFETCH(std::optional<int>, type);
        QFETCH(QStringList, shown);
        RecordingsListViewModel model(type, m_repository);
        // The first-load state holds from the moment the model is made, before any load is asked
        // for, so an empty list at this point is not taken for a tab without notes.
        QVERIFY(model.recordings().isEmpty());
        QVERIFY(model.isInitialLoadInFlight());

        waitForTask(model.loadFirstPageIfNeeded());
        QCOMPARE(idsOf(model.recordings()), shown);
        QVERIFY(!model.isInitialLoadInFlight());
        QVERIFY(model.acceptsRepositorySnapshots());
        QVERIFY(model.hasMorePages());
        // The sync is not part of the task waited for above, so its request may come a little
        // later and has to be polled for.
        QTRY_COMPARE(requests("GET", u"/api/recordings/all"_s).size(), 1);

        // Later appearances load nothing more and synchronise no more.
        waitForTask(model.loadFirstPageIfNeeded());
        // Keeps the event loop running for a moment, so that a request too many would have the
        // time to arrive and be counted.
        QTest::qWait(20);
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 1);
        QCOMPARE(requests("GET", u"/api/recordings/all"_s).size(), 1);
    }

    void aModelMadeOverItsOwnListShowsItAtOnceAndLoadsNothing()
    {
        // Fills the repository before the model exists. The model has no type, as the list loaded
        // here, and so can take it over as it is made.
        loadFirstPage();
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 1);
        RecordingsListViewModel model(std::nullopt, m_repository);
        QCOMPARE(model.recordings().size(), 4);
        QVERIFY(!model.isInitialLoadInFlight());
        QVERIFY(model.hasLoadedFirstPage());

        waitForTask(model.loadFirstPageIfNeeded());
        QTest::qWait(20);
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 1);
        // Taking over a list that is already loaded asks for no sync either, unlike a first page
        // the model loads itself.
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
        // Of the very type this tab shows, so the filter by type would let it in. It stays out
        // because the tab does not take the repository's changes before its own first page.
        Recording foreign(u"foreign"_s, m_now);
        foreign.recording_type = 2;
        repository().upsertRecording(foreign);
        QVERIFY(meetings.recordings().isEmpty());

        waitForTask(meetings.loadFirstPageIfNeeded());
        // The expected list is worked out by the model's own filter over the repository, so the
        // two checks after it name one note that must be there and one that must not.
        QCOMPARE(idsOf(meetings.recordings()), idsOf(meetings.filteredRecordings(repository().recordings())));
        QVERIFY(idsOf(meetings.recordings()).contains(u"call"_s));
        QVERIFY(!idsOf(meetings.recordings()).contains(u"memo"_s));
        // The tab's type 2 goes to the service as the word "meeting".
        QCOMPARE(requests("GET", u"/api/recordings"_s).last().query.queryItemValue(u"type"_s), u"meeting"_s);
    }

    // Ctrl+R: the list empties at once and shows the first-load state, then the reloaded page; a
    // second reload while the first runs returns at once and asks for nothing.
    void reloadEmptiesAtOnceAndIgnoresASecondReload()
    {
        RecordingsListViewModel model(std::nullopt, m_repository);
        waitForTask(model.loadFirstPageIfNeeded());
        // Set only now, so the first load is answered at once and just the reload is held back.
        m_pageGate = std::make_shared<AnswerGate>();

        auto reload = model.loadFirstPage();
        QVERIFY(model.recordings().isEmpty());
        QVERIFY(model.isInitialLoadInFlight());
        QVERIFY(!model.acceptsRepositorySnapshots());
        auto second = model.loadFirstPage();
        // The second call must be finished without the event loop having run, while the first
        // still waits at the gate.
        QVERIFY(second.isReady());
        QVERIFY(!reload.isReady());

        m_pageGate->open();
        waitForTask(std::move(reload));
        QCOMPARE(model.recordings().size(), 4);
        QVERIFY(!model.isInitialLoadInFlight());
        // One request for the first load and one for the reload; the second reload added none.
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 2);
    }

    void loadMoreAsksOnlyWhenThereIsAFreePage()
    {
        RecordingsListViewModel model(2, m_repository);
        waitForTask(model.loadFirstPageIfNeeded());
        m_pageGate = std::make_shared<AnswerGate>();

        auto more = model.loadMore();
        QVERIFY(model.isLoadingMore());
        // This call can only finish if it does nothing: the page it would ask for is already under
        // way and held at the gate, which is opened after it.
        waitForTask(model.loadMore());
        m_pageGate->open();
        waitForTask(std::move(more));
        QCOMPARE(idsOf(model.recordings()), (QStringList { u"call"_s, u"standup"_s, u"older"_s }));
        QVERIFY(!model.hasMorePages());
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 2);

        // Page 2 said that nothing follows, so scrolling on must leave the count of requests at 2.
        waitForTask(model.loadMore());
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 2);
    }

    void showsWhatThisComputerHoldsWhileTheFirstPageFailsOrIsSlow_data()
    {
        QTest::addColumn<FirstPage>("firstPage");
        QTest::addColumn<std::optional<int>>("type");
        QTest::newRow("refused, home") << FirstPage::refused << std::optional<int>();
        QTest::newRow("refused, meetings") << FirstPage::refused << std::optional<int>(2);
        QTest::newRow("server error") << FirstPage::serverError << std::optional<int>();
        QTest::newRow("never answered") << FirstPage::neverAnswered << std::optional<int>();
        QTest::newRow("never answered, meetings") << FirstPage::neverAnswered << std::optional<int>(2);
        QTest::newRow("dripping") << FirstPage::dripping << std::optional<int>();
    }

    // Notes stored on this computer by earlier runs show at once on the first appearance, whatever the
    // service does; a failure says so at once, a slow page once it is slow, and the first page that
    // arrives replaces them.
    void showsWhatThisComputerHoldsWhileTheFirstPageFailsOrIsSlow()
    {
        QFETCH(FirstPage, firstPage);
        QFETCH(std::optional<int>, type);
        // Stored before the model is made, so they are there for its first appearance.
        storeLocally(storedNotes(12));
        switch (firstPage) {
        case FirstPage::refused:
            pointRepositoryAt(refusedApiRoot());
            break;
        case FirstPage::serverError:
            // With no page to give, the service answers the request with an error, where the case
            // above does not even get a connection.
            m_pages.clear();
            break;
        case FirstPage::neverAnswered:
            m_pageGate = std::make_shared<AnswerGate>();
            break;
        case FirstPage::dripping:
            // The answer opens a JSON array and then goes on with blanks, so data keeps coming and
            // yet there is never a whole page to read.
            m_api->route("GET", u"/api/recordings"_s)
                .respond(HttpResponse::dripping("{\"data\": [", " ", 50ms, "application/json"));
            break;
        }
        // Time stands still for the model until advance() is called, so the slow state is reached
        // on demand and not by waiting or by a slow machine.
        const auto clock = std::make_shared<ManualClock>();
        RecordingsListViewModel model(type, m_repository, clock);
        auto load = model.loadFirstPageIfNeeded();
        // Generous: beside the whole suite on a loaded machine this class has taken fifty times its time alone.
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(model.recordings()), storedIds(12, type), 30000);
        QVERIFY(model.showsLocalRecordings());
        QVERIFY(model.hasMorePages() == false);

        // A refusal or an error ends the load by itself: the state turns to failed, the stored
        // notes stay, and there is no later page to wait for in these rows.
        if (firstPage == FirstPage::refused || firstPage == FirstPage::serverError) {
            waitForTask(std::move(load));
            QCOMPARE(model.updateState(), RecordingsListViewModel::UpdateState::failed);
            QVERIFY(!model.isInitialLoadInFlight());
            QCOMPARE(idsOf(model.recordings()), storedIds(12, type));
            return;
        }
        // Up to date here only means that there is no notice to show yet; isUpdating() tells that
        // the page is still awaited.
        QCOMPARE(model.updateState(), RecordingsListViewModel::UpdateState::upToDate);
        QVERIFY(model.isUpdating());
        // Reaching the limit exactly is enough to count as slow, and the notes on screen do not
        // change with it.
        clock->advance(RecordingsListViewModel::slowFirstPageAfter);
        QCOMPARE(model.updateState(), RecordingsListViewModel::UpdateState::slow);
        QCOMPARE(idsOf(model.recordings()), storedIds(12, type));
        // Only the gated answer can still arrive. The dripping one has no end, so its row stops
        // here with the load unfinished.
        if (firstPage == FirstPage::neverAnswered) {
            m_pageGate->open();
            waitForTask(std::move(load));
            QCOMPARE(model.updateState(), RecordingsListViewModel::UpdateState::upToDate);
            QVERIFY(!model.showsLocalRecordings());
            // The page replaces the stored notes and is not merged with them: none of the twelve
            // is left, in either tab.
            QCOMPARE(idsOf(model.recordings()),
                type ? (QStringList { u"call"_s, u"standup"_s })
                     : (QStringList { u"memo"_s, u"call"_s, u"untyped"_s, u"standup"_s }));
        }
    }

    // Trying again keeps the notes of this computer on screen until the first page takes their place;
    // the notice goes only once a page has come.
    void tryingAgainReplacesTheNotesOfThisComputerWithTheFirstPage()
    {
        storeLocally(storedNotes(3));
        // Kept aside so that the same service can fail for the first two loads and answer the
        // third.
        const QMap<int, QByteArray> pages = m_pages;
        m_pages.clear();
        RecordingsListViewModel model(std::nullopt, m_repository, std::make_shared<ManualClock>());
        waitForTask(model.loadFirstPageIfNeeded());
        QCOMPARE(model.updateState(), RecordingsListViewModel::UpdateState::failed);

        // Held in a variable to look at the model in between: the stored notes must not vanish
        // while the new attempt runs, as they do on a reload.
        auto failing = model.tryAgain();
        QVERIFY(model.isUpdating());
        QCOMPARE(idsOf(model.recordings()), storedIds(3, std::nullopt));
        waitForTask(std::move(failing));
        QCOMPARE(model.updateState(), RecordingsListViewModel::UpdateState::failed);

        m_pages = pages;
        m_pageGate = std::make_shared<AnswerGate>();
        auto retry = model.tryAgain();
        QCOMPARE(idsOf(model.recordings()), storedIds(3, std::nullopt));
        // The failure of the attempt before stays in view while this one is held at the gate; only
        // its answer clears it.
        QCOMPARE(model.updateState(), RecordingsListViewModel::UpdateState::failed);
        m_pageGate->open();
        waitForTask(std::move(retry));
        QCOMPARE(model.updateState(), RecordingsListViewModel::UpdateState::upToDate);
        QVERIFY(!model.isUpdating());
        QCOMPARE(idsOf(model.recordings()), (QStringList { u"memo"_s, u"call"_s, u"untyped"_s, u"standup"_s }));
    }

    // Offline, the end of the list brings the next notes this computer holds, and asks the service nothing.
    void theEndOfTheNotesOfThisComputerBringsTheNextOfThem()
    {
        // One full local page and five more, so the list ends once with notes still to come and
        // once for good.
        storeLocally(storedNotes(RecordingsRepository::localPageSize + 5));
        pointRepositoryAt(refusedApiRoot());
        RecordingsListViewModel model(std::nullopt, m_repository, std::make_shared<ManualClock>());
        waitForTask(model.loadFirstPageIfNeeded());
        QCOMPARE(model.recordings().size(), RecordingsRepository::localPageSize);
        QVERIFY(model.hasMorePages());
        QVERIFY(!model.isLoadingMore());

        waitForTask(model.loadMore());
        QCOMPARE(idsOf(model.recordings()), storedIds(RecordingsRepository::localPageSize + 5, std::nullopt));
        QVERIFY(!model.hasMorePages());
        // Reading on from this computer is no answer from the service, so the notice of the failed
        // page remains.
        QCOMPARE(model.updateState(), RecordingsListViewModel::UpdateState::failed);
    }

    // There are 45 notes in pages of 20, and the indexes say which go once a page is listed. With
    // 3 and 11 gone, notes 20 and 21 move up onto page 1 and page 2 starts at note 22, so asking
    // for page 2 alone would miss both. With 30 and 31 gone, page 2 still starts at 20 and nothing
    // is missed.
    void notesDeletedElsewhereLeaveNoStoredNoteUnlisted_data()
    {
        QTest::addColumn<QList<int>>("deletedAfterFirstPage");
        QTest::addColumn<QList<int>>("deletedAfterSecondPage");
        QTest::addColumn<bool>("pageAskedAgainFailsOnce");
        QTest::newRow("none") << QList<int>() << QList<int>() << false;
        QTest::newRow("two of the first page") << QList<int> { 3, 11 } << QList<int>() << false;
        QTest::newRow("the first page's last two") << QList<int> { 18, 19 } << QList<int>() << false;
        QTest::newRow("one before each next page") << QList<int> { 0 } << QList<int> { 25 } << false;
        QTest::newRow("two not listed yet") << QList<int> { 30, 31 } << QList<int>() << false;
        QTest::newRow("two of the first page, asking it again fails once")
            << QList<int> { 3, 11 } << QList<int>() << true;
    }

    // Notes deleted on the service from elsewhere while Home lists its first pages: the service's pages
    // move up under the page numbers, and scrolling to the end still lists every note the service holds,
    // once each and in its order.
    void notesDeletedElsewhereLeaveNoStoredNoteUnlisted()
    {
        QFETCH(QList<int>, deletedAfterFirstPage);
        QFETCH(QList<int>, deletedAfterSecondPage);
        QFETCH(bool, pageAskedAgainFailsOnce);
        static constexpr int perPage = 20;
        QList<QJsonObject> served;
        for (int index = 0; index < 2 * perPage + 5; ++index) {
            const QString date
                = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC).addSecs(-3600 * index).toString(Qt::ISODate);
            served.append(typed(u"note-%1"_s.arg(index, 2, 10, QChar(u'0')), date, 1));
        }
        // The service's own paging: page numbers over what it holds at the time of the request.
        int firstPageAsked = 0;
        // Captures by reference on purpose: each request sees the notes as they stand when it
        // comes, after any deletions.
        m_api->route("GET", u"/api/recordings"_s).respondWith([&](const RecordedRequest &request) {
            // Without a page in the query toInt() gives 0, which is raised to page 1.
            const int number = std::max(1, request.query.queryItemValue(u"page"_s).toInt());
            // The count goes up only for page 1, because && stops at the first false. The first
            // request passes, the second gets a 502 in the row that wants it, and a third would
            // pass again.
            if (number == 1 && ++firstPageAsked == 2 && pageAskedAgainFailsOnce) {
                return HttpResponse::of(502);
            }
            const int total = int(served.size());
            // Rounds up: 45 notes give (45 + 19) / 20 = 3 pages, and so do 43. An empty list still
            // has a page 1.
            const int lastPage = std::max(1, (total + perPage - 1) / perPage);
            QJsonArray data;
            // Cut off at the number of notes held: page 3 of 45 runs from 40 to 44, and a page
            // past the end comes out empty.
            for (int index = (number - 1) * perPage; index < std::min(total, number * perPage); ++index) {
                data.append(served.at(index));
            }
            QJsonObject links;
            if (number < lastPage) {
                links.insert(u"next"_s, u"https://example.invalid/recordings?page=%1"_s.arg(number + 1));
            }
            const QJsonObject meta { { u"current_page"_s, number }, { u"last_page"_s, lastPage },
                { u"per_page"_s, perPage }, { u"total"_s, total } };
            return HttpResponse::json(QJsonObject { { u"data"_s, data }, { u"links"_s, links }, { u"meta"_s, meta } });
        });
        // Takes the place of the empty answer from init(), so the sync and the pages tell of the
        // same notes.
        m_api->route("GET", u"/api/recordings/all"_s).respondWith([&served](const RecordedRequest &) {
            QJsonArray all;
            for (const QJsonObject &note : std::as_const(served)) {
                all.append(note);
            }
            return HttpResponse::json(all);
        });
        QStringList deleted;
        const auto deleteOnTheService = [&served, &deleted](const QList<int> &indexes) {
            for (const int index : indexes) {
                // The index is turned into an id, because positions shift as notes go: 25 still
                // means note-25 after note-00 has left the list.
                deleted.append(u"note-%1"_s.arg(index, 2, 10, QChar(u'0')));
            }
            served.removeIf(
                [&deleted](const QJsonObject &note) { return deleted.contains(note.value(u"id"_s).toString()); });
        };

        RecordingsListViewModel model(std::nullopt, m_repository);
        waitForTask(model.loadFirstPageIfNeeded());
        QCOMPARE(model.recordings().size(), perPage);
        deleteOnTheService(deletedAfterFirstPage);
        waitForTask(model.loadMore());
        deleteOnTheService(deletedAfterSecondPage);
        // Each round must cause at least one request. QVERIFY2 leaves the function otherwise, so a
        // model that promises more pages and fetches none cannot keep this loop going forever.
        while (model.hasMorePages()) {
            const qsizetype asked = requests("GET", u"/api/recordings"_s).size();
            waitForTask(model.loadMore());
            QVERIFY2(requests("GET", u"/api/recordings"_s).size() > asked, "the end of the list asked for nothing");
        }

        // The notes deleted elsewhere that Home listed before may still stand; each other one is listed once.
        QStringList listed = idsOf(model.recordings());
        listed.removeIf([&deleted](const QString &id) { return deleted.contains(id); });
        QStringList stored;
        for (const QJsonObject &note : std::as_const(served)) {
            stored.append(note.value(u"id"_s).toString());
        }
        // Compares order as well as content, so a note listed twice, left out or put in the wrong
        // place fails here.
        QCOMPARE(listed, stored);
        // With nothing deleted, three pages must cost exactly three requests: asking a page again
        // is only acceptable when the pages have moved.
        if (deletedAfterFirstPage.isEmpty() && deletedAfterSecondPage.isEmpty()) {
            QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 3);
        }
    }

    // A load that fails still ends the first-load state, so a later reload can run.
    void aFailedFirstPageEndsTheLoadingState()
    {
        // Nothing is stored on this computer here, so the list has nothing to fall back on and
        // stays empty, with the error kept in the repository.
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
