/*
 * Drives the search model the way a screen does and watches its signals and lists. Typed text
 * waits for a pause, runs as a query through a wrapper around the fixture's database, and the
 * ranked notes are published as results. The wrapper records queries and can hold a scan, which
 * lets tests act while a search is under way. Service answers are scripted per route, so tests can
 * delete, refuse or edit a note and then check that results, Home's list and the database agree.
 * Opening a result turns its stored row into a recording.
 */
#include "notes/MacSearchViewModel.h"

#include "foundation/APIError.h"
#include "notes/MacNotesDetailViewModel.h"
#include "recordings/PendingNoteEdits.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "support/ForwardingRecordingsDatabase.h"
#include "support/ManualClock.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// A signal is not remembered: a scan that starts waiting after opened() was emitted waits for the
// next one. Tests therefore make sure the scan has begun before they emit it.
class SearchGate : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void opened();
};

// The real database, counting the searches that reach it and holding them while asked to.
class CountingSearches final : public ForwardingRecordingsDatabase {
public:
    using ForwardingRecordingsDatabase::ForwardingRecordingsDatabase;

    // One entry for each scan of phrase matches, in the order they arrived, with the text as the
    // model passed it on.
    QStringList queries;
    // Counts completed scans of every match kind, so one search can add more than one. A scan that
    // throws is not counted.
    int finishedScans = 0;
    // Read once at the start of a scan. Setting it back to false lets later scans through but does
    // not wake one already waiting; that takes gate.opened().
    bool holding = false;
    SearchGate gate;

    // Each search begins with the scan of its phrase matches.
    QCoro::Task<void> scanSearchRows(
        QString query, RecordingSearchMatch match, std::function<bool(const RecordingSearchRow &)> visit) override
    {
        // The query is noted before any waiting, so a test can see that a held search has arrived.
        if (match == RecordingSearchMatch::phrase) {
            queries.append(query);
        }
        if (holding) {
            QCoro::Task<bool> opening = waitForSignal(&gate, &SearchGate::opened, {});
            co_await std::move(opening);
        }
        QCoro::Task<void> scan = database().scanSearchRows(query, match, std::move(visit));
        co_await std::move(scan);
        ++finishedScans;
    }
};

RecordingDetail stored(const QString &id, const QString &title, const QString &transcript, const QString &createdAt)
{
    RecordingDetail detail;
    detail.id = id;
    detail.title = title;
    detail.transcript = transcript;
    detail.created_at = createdAt;
    return detail;
}

QStringList shownIds(const MacSearchViewModel &model)
{
    QStringList ids;
    for (const MacProcessedSearchResult &result : model.processedSearchResults()) {
        ids.append(result.id);
    }
    return ids;
}

// An id that is not shown gives an empty result, and the caller's comparison of ids then fails.
MacProcessedSearchResult shownResult(const MacSearchViewModel &model, const QString &id)
{
    for (const MacProcessedSearchResult &result : model.processedSearchResults()) {
        if (result.id == id) {
            return result;
        }
    }
    return {};
}

// The service's answer when it has no such note.
HttpResponse recordingNotFound(int status = 404)
{
    return HttpResponse::of(status, R"({"message":"Recording not found."})", "application/json");
}

} // namespace

// The search model against the real database file and the real recordings repository: how edits
// become queries, what it publishes and when, and which note a chosen result opens.
class MacSearchViewModelTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        setUpFixture();
        // The models search through this wrapper, while the notes below are saved straight to
        // m_db, so the list of queries holds nothing but searches.
        m_counting = std::make_shared<CountingSearches>(m_db);
        waitForTask(m_db->saveRecordings({
            stored(u"weekly"_s, u"Weekly meeting"_s, u"We met. The budget grew."_s, u"2024-05-02T10:00:00.000Z"_s),
            stored(u"standup"_s, u"Standup"_s, u"Short meetings."_s, u"2024-05-03T10:00:00.000Z"_s),
            stored(u"bakery"_s, u"Bakery"_s, u"Bread and rolls."_s, u"2024-05-04T10:00:00.000Z"_s),
        }));
    }

    // The wrapper lets go of the database before the fixture takes it down.
    void cleanup()
    {
        m_counting.reset();
        tearDownFixture();
    }

    void runsOneQueryPerBurstOfTyping()
    {
        MacSearchViewModel model(m_counting, m_repository);
        QSignalSpy finished(&model, &MacSearchViewModel::hasSearchedChanged);
        // The event loop does not run between these edits, so no pause can end in the middle and
        // the last text alone is searched. The model must report that it is searching from the
        // first letter, before any query has started.
        for (const QString &text : { u"m"_s, u"me"_s, u"mee"_s, u"meet"_s, u"meeting"_s }) {
            model.updateSearchText(text);
            QVERIFY(model.isSearching());
        }
        // hasSearched turning true marks the end of a model's first search, so its signal serves
        // as the finish line here and in other tests.
        QVERIFY(finished.wait());
        QCOMPARE(m_counting->queries, QStringList { u"meeting"_s });
        // The title phrase outranks the newer note whose transcript only starts with the word.
        QCOMPARE(shownIds(model), (QStringList { u"weekly"_s, u"standup"_s }));
        QCOMPARE(model.searchResults().size(), 2);
        QVERIFY(!model.isSearching());
        QVERIFY(model.hasSearched());
    }

    void keepsTheTextAsTypedAndSearchesItTrimmed()
    {
        MacSearchViewModel model(m_counting, m_repository);
        QSignalSpy finished(&model, &MacSearchViewModel::hasSearchedChanged);
        model.updateSearchText(u"  bread  "_s);
        QCOMPARE(model.searchText(), u"  bread  "_s);
        QVERIFY(finished.wait());
        // The blanks stay in the field for the user but do not reach the database.
        QCOMPARE(m_counting->queries, QStringList { u"bread"_s });
        QCOMPARE(shownIds(model), QStringList { u"bakery"_s });
    }

    void blankTextIsIdleAlsoAfterASearch()
    {
        MacSearchViewModel model(m_counting, m_repository);
        QSignalSpy finished(&model, &MacSearchViewModel::hasSearchedChanged);
        model.updateSearchText(u"bread"_s);
        QVERIFY(finished.wait());
        // These checks follow without a wait: text that is blank once trimmed clears the results
        // within the call, leaving no moment in which old results stand under an empty field.
        model.updateSearchText(u" \n\t "_s);
        QVERIFY(!model.isSearching());
        QVERIFY(!model.hasSearched());
        QVERIFY(model.processedSearchResults().isEmpty());
        QVERIFY(model.searchResults().isEmpty());
        // Twice the typing pause is long enough for a wrongly scheduled query to start and show up
        // in the list.
        QTest::qWait(int(MacSearchViewModel::typingPause.count()) * 2);
        QCOMPARE(m_counting->queries, QStringList { u"bread"_s });
    }

    void clearDropsTheRunningSearch()
    {
        MacSearchViewModel model(m_counting, m_repository);
        QSignalSpy results(&model, &MacSearchViewModel::resultsChanged);
        // Holding the scan puts the search in the middle of its database work when it is cleared.
        m_counting->holding = true;
        model.updateSearchText(u"bread"_s);
        // The gate must not open before the scan waits at it, or the signal would be missed and
        // the scan would hang.
        QTRY_COMPARE(m_counting->queries.size(), 1);
        model.clearSearch();
        QVERIFY(!model.isSearching());
        QVERIFY(!model.hasSearched());
        // Set before the signal, so that a further scan of the same search would not stop at the
        // gate again.
        m_counting->holding = false;
        Q_EMIT m_counting->gate.opened();
        // The dropped search still finishes its read in the database; what matters is that its
        // rows are not published afterwards.
        QTRY_COMPARE(m_counting->finishedScans, 1);
        QTest::qWait(int(MacSearchViewModel::typingPause.count()) * 2);
        // Nothing had been shown yet, so clearing has nothing to announce either.
        QVERIFY(results.isEmpty());
        QVERIFY(model.processedSearchResults().isEmpty());
    }

    void oldResultsStayUntilTheNewSearchPublishes()
    {
        MacSearchViewModel model(m_counting, m_repository);
        QSignalSpy results(&model, &MacSearchViewModel::resultsChanged);
        model.updateSearchText(u"bread"_s);
        QVERIFY(results.wait());
        model.updateSearchText(u"budget"_s);
        QVERIFY(model.isSearching());
        // The bakery note stays on screen while "budget" is being looked up, and the next signal
        // already brings the weekly note, so the list does not flash empty in between.
        QCOMPARE(shownIds(model), QStringList { u"bakery"_s });
        QVERIFY(results.wait());
        QCOMPARE(shownIds(model), QStringList { u"weekly"_s });
    }

    // A search typed while the copy of every note was being stored waited for the write under way, and
    // once the copy had stored the note it looked for, the search still said it had none until the query
    // was typed again. The search is answered at once from what is stored, beside the write, and again
    // once the copy has stored every note.
    void aSearchDuringTheCopyOfEveryNoteIsAnsweredAtOnceAndAgainOnceItIsStored()
    {
        constexpr int served = 1'000;
        const QDateTime newest(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC);
        // The notes stored before are the service's too, so the copy removes none of them.
        QJsonArray all;
        for (const QString &id : { u"weekly"_s, u"standup"_s, u"bakery"_s }) {
            all.append(detailJSON(id, newest.toString(Qt::ISODateWithMs)));
        }
        for (int index = 0; index < served; ++index) {
            // Each note is a minute older than the one before. served-999, the one with "Harbour
            // visit", is therefore the oldest and stands last in the answer.
            QJsonObject note
                = detailJSON(u"served-%1"_s.arg(index), newest.addSecs(-60 * index).toString(Qt::ISODateWithMs));
            note.insert(u"title"_s, index == served - 1 ? u"Harbour visit"_s : u"Walk %1"_s.arg(index));
            all.append(note);
        }
        m_pageGate = std::make_shared<AnswerGate>();
        m_api->route("GET", u"/api/recordings/all"_s)
            .respond(jsonBody(QJsonDocument(all).toJson(QJsonDocument::Compact)).heldBy(m_pageGate));
        MacSearchViewModel model(m_counting, m_repository);

        auto copying = repository().syncLocalDatabaseIfNeeded(true);
        // The request has been sent but its answer is held, so the copy has nothing to store yet.
        QTRY_COMPARE(requests("GET", u"/api/recordings/all"_s).size(), 1);
        // The copy's notes are being written when the search is typed.
        std::shared_ptr<void> writing = holdDatabaseWrites();
        // The writes are already held when the answer is let through. In the opposite order the
        // copy could store the note before the search is typed.
        m_pageGate->open();
        model.updateSearchText(u"harbour"_s);
        QTRY_VERIFY2_WITH_TIMEOUT(model.hasSearched(), "the search waited for the database's write", 20000);
        // The first answer is honestly empty, as the note is not stored yet, and it arrives while
        // the write is still blocked.
        QVERIFY(model.processedSearchResults().isEmpty());

        // This has to come before waiting for the copy, which cannot finish while its writes are
        // held.
        writing.reset();
        waitForTask(std::move(copying));
        // No text is typed again here; the model repeats the query by itself once the copy is
        // stored.
        QTRY_COMPARE_WITH_TIMEOUT(shownIds(model), QStringList { u"served-%1"_s.arg(served - 1) }, 20000);
        QCOMPARE(model.searchText(), u"harbour"_s);
        QVERIFY(!model.isSearching());
    }

    void loadsTheNextPageInPlace()
    {
        QList<RecordingDetail> many;
        for (int index = 0; index < 25; ++index) {
            // The number serves as the minute of the date, so harbour-24 is the newest. Equal
            // titles give equal scores, and the date alone sets the order from 24 down to 00.
            many.append(stored(u"harbour-%1"_s.arg(index, 2, 10, QLatin1Char('0')), u"Harbour"_s, u""_s,
                u"2024-06-01T10:%1:00.000Z"_s.arg(index, 2, 10, QLatin1Char('0'))));
        }
        waitForTask(m_db->saveRecordings(many));
        MacSearchViewModel model(m_counting, m_repository);
        QSignalSpy results(&model, &MacSearchViewModel::resultsChanged);
        model.updateSearchText(u"harbour"_s);
        QVERIFY(results.wait());
        QCOMPARE(model.processedSearchResults().size(), MacSearchViewModel::pageSize);
        QCOMPARE(model.processedSearchResults().constFirst().id, u"harbour-24"_s);
        QVERIFY(model.hasMoreResults());
        // The next page may publish before this returns when every read finishes before it is awaited.
        model.loadMoreResults();
        QTRY_COMPARE(results.size(), 2);
        // The second page is added behind the first in one publication, so the list then holds all
        // 25 notes and not just the new ones.
        QCOMPARE(model.processedSearchResults().size(), 25);
        QCOMPARE(model.searchResults().size(), 25);
        QCOMPARE(model.processedSearchResults().constLast().id, u"harbour-00"_s);
        QVERIFY(!model.hasMoreResults());
        QVERIFY(model.hasSearched());
    }

    void finishesWithoutResults_data()
    {
        QTest::addColumn<bool>("databaseFails");
        QTest::addColumn<QString>("query");
        QTest::newRow("no match") << false << u"harbour"_s;
        // No note holds "me." with its full stop: "met." and "meetings." have other letters in
        // between. Whatever the database offers as candidates, ranking keeps none.
        QTest::newRow("candidates all score zero") << false << u"me."_s;
        QTest::newRow("database error") << true << u"bread"_s;
    }

    void finishesWithoutResults()
    {
        QFETCH(bool, databaseFails);
        QFETCH(QString, query);
        // Without a queue every database operation fails, as an unopened database does.
        const std::shared_ptr<RecordingsDBRepository> database = databaseFails
            ? std::make_shared<RecordingsDBRepositoryImpl>(nullptr, nullptr, m_logger)
            : std::shared_ptr<RecordingsDBRepository>(m_counting);
        MacSearchViewModel model(database, m_repository);
        QSignalSpy finished(&model, &MacSearchViewModel::hasSearchedChanged);
        // A first search sets the starting point. With a working database it shows the bakery
        // note, so the empty lists at the end prove that old results were removed.
        model.updateSearchText(u"bread"_s);
        // A failing database also ends the search as finished and does not leave the model
        // searching forever.
        QVERIFY(finished.wait());
        model.updateSearchText(query);
        // hasSearched must stay true while the second search runs, so the screen does not fall
        // back to its state from before any search.
        QVERIFY(model.hasSearched());
        QTRY_VERIFY(!model.isSearching());
        QVERIFY(model.hasSearched());
        QVERIFY(model.processedSearchResults().isEmpty());
        QVERIFY(model.searchResults().isEmpty());
    }

    void findsAndShowsTheTextKeptHere_data()
    {
        QTest::addColumn<bool>("title");
        QTest::addColumn<QString>("oldWords");
        QTest::newRow("title") << true << u"weekly meeting"_s;
        QTest::newRow("transcript") << false << u"budget grew"_s;
    }

    // An edit the service has not taken (its save failed) is what the lists show of the note, and so
    // what search finds and shows; the note opens as the service holds it, its screen adding the edit.
    void findsAndShowsTheTextKeptHere()
    {
        QFETCH(bool, title);
        QFETCH(QString, oldWords);
        // The failed save leaves the edit in its kept state, which is what the test needs.
        m_api->route("PATCH", u"/api/recordings/weekly"_s).respond(HttpResponse::of(500));
        const QString kept = u"Marigold orchard visit. Apples everywhere."_s;
        const PendingNoteEdit edit { u"weekly"_s,
            title ? PendingNoteEdit::Field::title : PendingNoteEdit::Field::transcript, kept, std::nullopt };
        m_pendingNoteEdits->keep(edit);
        PendingNoteEdits::RecordingFields fields;
        (title ? fields.title : fields.transcript) = kept;
        QVERIFY(failureOf<APIError>(m_pendingNoteEdits->saveRecordingFields(u"weekly"_s, fields)));
        // The edit reaches the database a little later than the call that keeps it. Searching
        // sooner could miss it.
        QTRY_COMPARE(waitForTask(m_db->fetchPendingNoteEdits(u"weekly"_s)), QList { edit });

        MacSearchViewModel model(m_counting, m_repository);
        QSignalSpy finished(&model, &MacSearchViewModel::hasSearchedChanged);
        // These words occur in the kept text alone, so a match cannot come from the stored title
        // or transcript.
        model.updateSearchText(u"marigold orchard"_s);
        QVERIFY(finished.wait());
        QCOMPARE(shownIds(model), QStringList { u"weekly"_s });
        const MacProcessedSearchResult &shown = model.processedSearchResults().constFirst();
        QCOMPARE(shown.highlightedTitle.text, title ? kept : u"Weekly meeting"_s);
        // The kept transcript has two sentences, below the five a snippet can hold, so it is shown
        // whole.
        QCOMPARE(shown.highlightedSnippet.text, title ? u"We met. The budget grew."_s : kept);
        // The kept text is laid over what is displayed, while the detail carried along still has
        // the service's title.
        QCOMPARE(shown.recordingDetail.title, std::optional<QString>(u"Weekly meeting"_s));
        QCOMPARE(model.makeRecording(shown.recordingDetail).title, std::optional<QString>(u"Weekly meeting"_s));

        QSignalSpy results(&model, &MacSearchViewModel::resultsChanged);
        // The kept text replaces the field for searching and is not added to it: the old words,
        // though still stored, must not find the note.
        model.updateSearchText(oldWords);
        QVERIFY(results.wait());
        QVERIFY(model.processedSearchResults().isEmpty());
        QVERIFY(model.hasSearched());
    }

    void leavesOutANoteAFirstPageNoLongerHolds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("deletedOnTheService");
        QTest::addColumn<bool>("found");
        // 404, 403 and a note marked as deleted all mean that it is gone. A 500 says nothing about
        // the note, so it stays.
        QTest::newRow("not found") << 404 << false << false;
        QTest::newRow("not the user's") << 403 << false << false;
        QTest::newRow("deleted on the service") << 200 << true << false;
        QTest::newRow("still there") << 200 << false << true;
        QTest::newRow("service failing") << 500 << false << true;
    }

    // A note a fresh first page leaves out, where it would stand, is asked for: one the service no
    // longer has leaves the results on screen and is not found again; any other answer keeps it.
    void leavesOutANoteAFirstPageNoLongerHolds()
    {
        QFETCH(int, status);
        QFETCH(bool, deletedOnTheService);
        QFETCH(bool, found);
        // "asked" and "gone" are newer than "listed", so a later page that begins with "listed"
        // shows that they are missing from places it covers.
        m_pages.insert(1,
            page({ detailJSON(u"asked"_s, u"2024-06-03T10:00:00.000Z"_s),
                     detailJSON(u"gone"_s, u"2024-06-02T10:00:00.000Z"_s),
                     detailJSON(u"listed"_s, u"2024-06-01T10:00:00.000Z"_s) },
                true, 1));
        loadFirstPage();
        MacSearchViewModel model(m_counting, m_repository);
        QSignalSpy results(&model, &MacSearchViewModel::resultsChanged);
        model.updateSearchText(u"note"_s);
        QVERIFY(results.wait());
        QCOMPARE(shownIds(model), (QStringList { u"asked"_s, u"gone"_s, u"listed"_s }));

        m_api->route("GET", u"/api/recordings/asked"_s)
            .respond(status == 200 ? jsonBody(
                         QJsonDocument(detailJSON(u"asked"_s, u"2024-06-03T10:00:00.000Z"_s, 15, deletedOnTheService))
                             .toJson(QJsonDocument::Compact))
                                   : HttpResponse::of(status));
        // This note is gone in every row and serves as a marker: its disappearance shows that the
        // answers have been handled, also in the rows where "asked" stays and nothing else would
        // change.
        m_api->route("GET", u"/api/recordings/gone"_s).respond(HttpResponse::of(404));
        m_pages.insert(1, page({ detailJSON(u"listed"_s, u"2024-06-01T10:00:00.000Z"_s) }, true, 1));
        loadFirstPage();
        // The notes are asked for in the list's order, so the answer about the first is in once the second
        // has gone.
        QTRY_VERIFY(!shownIds(model).contains(u"gone"_s));
        const QStringList remaining = found ? QStringList { u"asked"_s, u"listed"_s } : QStringList { u"listed"_s };
        QCOMPARE(shownIds(model), remaining);
        QCOMPARE(model.searchResults().size(), remaining.size());

        // The added blank makes the text different while the trimmed query stays the same, so the
        // same search runs anew and shows whether a removed note comes back.
        model.updateSearchText(u"note "_s);
        QVERIFY(results.wait());
        QCOMPARE(shownIds(model), remaining);
    }

    void openingAResultAsksTheServiceWhetherItStillHasTheNote_data()
    {
        QTest::addColumn<QString>("opened");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("deletedOnTheService");
        QTest::addColumn<bool>("gone");
        QTest::newRow("on Home, not found") << u"listed"_s << 404 << false << true;
        QTest::newRow("on Home, still there") << u"listed"_s << 200 << false << false;
        QTest::newRow("older than Home's page, not found") << u"archived"_s << 404 << false << true;
        QTest::newRow("older than Home's page, not the user's") << u"archived"_s << 403 << false << true;
        QTest::newRow("older than Home's page, deleted on the service") << u"archived"_s << 200 << true << true;
        QTest::newRow("older than Home's page, service failing") << u"archived"_s << 500 << false << false;
    }

    // A note deleted elsewhere while its result was listed used to open as if it were there, the service
    // never asked. It is asked as for a note a first page leaves out: one it no longer has leaves the
    // results, Home's list and this computer's database; any other answer keeps it.
    void openingAResultAsksTheServiceWhetherItStillHasTheNote()
    {
        QFETCH(QString, opened);
        QFETCH(int, status);
        QFETCH(bool, deletedOnTheService);
        QFETCH(bool, gone);
        m_pages.insert(1, page({ detailJSON(u"listed"_s, u"2024-06-01T10:00:00.000Z"_s) }, true, 1));
        loadFirstPage();
        // Saved to the database alone and dated 2023, this note can be found by search but is not
        // on the page Home has loaded.
        waitForTask(m_db->saveRecording(
            stored(u"archived"_s, u"Note archived"_s, u"Old words."_s, u"2023-01-01T10:00:00.000Z"_s)));
        MacSearchViewModel model(m_counting, m_repository);
        QSignalSpy results(&model, &MacSearchViewModel::resultsChanged);
        model.updateSearchText(u"note"_s);
        QVERIFY(results.wait());
        // Both match equally well, so the newer one comes first.
        const QStringList both { u"listed"_s, u"archived"_s };
        QCOMPARE(shownIds(model), both);

        m_api->route("GET", u"/api/recordings/"_s + opened)
            .respond(status == 200
                    ? jsonBody(QJsonDocument(detailJSON(opened, u"2023-01-01T10:00:00.000Z"_s, 15, deletedOnTheService))
                                   .toJson(QJsonDocument::Compact))
                    : recordingNotFound(status));
        // The recording is returned at once, without waiting for the service. The question whether
        // the note still exists is answered later and acts on the lists.
        const Recording recording = model.openResult(shownResult(model, opened).recordingDetail);
        QCOMPARE(recording.id, opened);
        // Opening a result asks once, not once for each list that shows the note.
        QTRY_COMPARE(requests("GET", u"/api/recordings/"_s + opened).size(), 1);
        QStringList remaining = both;
        if (gone) {
            // The note not opened stays listed in every row.
            remaining.removeAll(opened);
            QTRY_COMPARE(shownIds(model), remaining);
        } else {
            // Nothing is left to change once the answer is in.
            QTest::qWait(50);
        }
        QCOMPARE(shownIds(model), remaining);
        QCOMPARE(model.searchResults().size(), remaining.size());
        QCOMPARE(repository().isGoneFromService(opened), gone);
        // Checking must not pull "archived" into Home's list even when the service still has it,
        // and "listed" leaves it just when it is gone.
        QCOMPARE(idsOf(repository().recordings()).contains(opened), opened == u"listed"_s && !gone);
        // A gone note is removed from the database too, otherwise the next search would find it
        // again.
        QCOMPARE(waitForTask(m_db->fetchRecording(opened)).has_value(), !gone);

        model.updateSearchText(u"note "_s);
        QVERIFY(results.wait());
        QCOMPARE(shownIds(model), remaining);
    }

    // Typing in a note deleted elsewhere used to end in the service's 404 and the screen's line while
    // search still listed the note, under the title the service never took, and so did Home.
    void aNoteWhoseEditTheServiceRefusesAsGoneLeavesSearchAndHome()
    {
        m_pages.insert(1, page({ detailJSON(u"listed"_s, u"2024-06-01T10:00:00.000Z"_s) }, false, 1));
        loadFirstPage();
        MacSearchViewModel model(m_counting, m_repository);
        QSignalSpy results(&model, &MacSearchViewModel::resultsChanged);
        model.updateSearchText(u"note"_s);
        QVERIFY(results.wait());
        QCOMPARE(shownIds(model), QStringList { u"listed"_s });

        // The service refuses the rename because it no longer has the note, unlike a 500, after
        // which the edit would be kept for later.
        m_api->route("PATCH", u"/api/recordings/listed"_s).respond(recordingNotFound());
        const QString renamed = u"Note renamed"_s;
        m_pendingNoteEdits->keep(PendingNoteEdit { u"listed"_s, PendingNoteEdit::Field::title, renamed, std::nullopt });
        QVERIFY(failureOf<APIError>(
            m_pendingNoteEdits->saveRecordingFields(u"listed"_s, { renamed, std::nullopt, std::nullopt })));
        // Already known when the failed save returns. The result list and the database row follow
        // a moment later, hence the polling for those two.
        QVERIFY(m_pendingNoteEdits->isGoneFromService(u"listed"_s));
        QTRY_VERIFY(shownIds(model).isEmpty());
        QVERIFY(repository().recordings().isEmpty());
        QTRY_VERIFY(!waitForTask(m_db->fetchRecording(u"listed"_s)));

        // The rename was kept before the refusal, so its words are searched as well: a leftover
        // edit must not bring the note back.
        model.updateSearchText(u"note renamed"_s);
        QVERIFY(results.wait());
        QVERIFY(shownIds(model).isEmpty());
        QVERIFY(model.hasSearched());
    }

    void resultsFollowAnEditOfTheOpenedNote_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("title");
        QTest::newRow("saved title") << true << true;
        QTest::newRow("saved transcript") << true << false;
        QTest::newRow("kept title") << false << true;
        QTest::newRow("kept transcript") << false << false;
    }

    // Back on Search after editing a note opened from a result, the result used to show the old title and
    // text until the query was typed again, whether the service had taken the edit or not.
    void resultsFollowAnEditOfTheOpenedNote()
    {
        QFETCH(bool, saved);
        QFETCH(bool, title);
        MacSearchViewModel model(m_counting, m_repository);
        QSignalSpy results(&model, &MacSearchViewModel::resultsChanged);
        model.updateSearchText(u"weekly"_s);
        QVERIFY(results.wait());
        QCOMPARE(shownIds(model), QStringList { u"weekly"_s });

        const QString newTitle = u"Weekly meeting moved to Friday"_s;
        const QString newTranscript = u"We met on Friday. The budget shrank."_s;
        // The service answers a save with the whole note, so the field that was not edited carries
        // its old text.
        QJsonObject savedNote = detailJSON(u"weekly"_s, u"2024-05-02T10:00:00.000Z"_s);
        savedNote.insert(u"title"_s, title ? newTitle : u"Weekly meeting"_s);
        savedNote.insert(u"transcript"_s, title ? u"We met. The budget grew."_s : newTranscript);
        m_api->route("PATCH", u"/api/recordings/weekly"_s)
            .respond(saved ? jsonBody(QJsonDocument(savedNote).toJson(QJsonDocument::Compact)) : HttpResponse::of(500));
        // Time moves just when the test advances it, so the delay before saving passes without
        // real waiting.
        const auto clock = std::make_shared<ManualClock>();
        MacNotesDetailViewModel::Dependencies dependencies;
        dependencies.recordingsRepository = m_repository;
        dependencies.activeRecordingSessionStore = m_sessions;
        dependencies.pendingNoteEdits = m_pendingNoteEdits;
        dependencies.clock = clock;
        auto note = std::make_unique<MacNotesDetailViewModel>(
            model.makeRecording(model.processedSearchResults().constFirst().recordingDetail), std::move(dependencies));
        if (title) {
            // "weekly" is still a word of the new title, so the note goes on matching the query
            // after the edit.
            note->setTitleDraft(newTitle);
        } else {
            note->setTranscriptDraft(newTranscript);
        }
        // The draft is set first, as the delay before saving counts from the edit.
        clock->advance(MacNotesDetailViewModel::saveDelay);
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/weekly"_s).size(), 1);
        // Waiting for the final state makes sure that the service's answer has been handled, not
        // merely that the request was sent.
        QTRY_COMPARE(note->recordingSyncState(),
            saved ? MacNotesDetailViewModel::SummarySyncState::updated
                  : MacNotesDetailViewModel::SummarySyncState::failed);
        // The note's screen is gone before the results are checked, so they cannot depend on it
        // staying open.
        note.reset();

        // value(0) gives an empty result for an empty list, where constFirst() would be invalid.
        // That makes it fit for polling while results are replaced.
        const auto shown = [&model] { return model.processedSearchResults().value(0); };
        QTRY_COMPARE(shown().highlightedTitle.text, title ? newTitle : u"Weekly meeting"_s);
        // "weekly" does not occur in either transcript, so the snippet is the whole text and not a
        // part chosen by the match.
        QTRY_COMPARE(shown().highlightedSnippet.text, title ? u"We met. The budget grew."_s : newTranscript);
        QCOMPARE(shownIds(model), QStringList { u"weekly"_s });
        QCOMPARE(model.searchText(), u"weekly"_s);
        QVERIFY(!model.isSearching());
    }

    void choosingAResultOpensTheListedNote()
    {
        m_pages.insert(1, page({ detailJSON(u"listed"_s, u"2024-05-01T09:30:00Z"_s) }, false, 1));
        loadFirstPage();
        QCOMPARE(repository().recordings().size(), 1);
        MacSearchViewModel model(m_counting, m_repository);
        // The detail agrees with the listed note in nothing but its id. Getting the listed title
        // and date back shows that the note comes from the repository's list and is not built from
        // the detail.
        const Recording opened
            = model.makeRecording(stored(u"listed"_s, u"Other title"_s, u""_s, u"2020-01-01T00:00:00Z"_s));
        const Recording &listed = repository().recordings().constFirst();
        QCOMPARE(opened.id, listed.id);
        QCOMPARE(opened.title, listed.title);
        QCOMPARE(opened.createdAt(), listed.createdAt());
    }

    void buildsANoteForAResultOutsideTheList_data()
    {
        QTest::addColumn<std::optional<QString>>("status");
        QTest::addColumn<FirebaseRecordingStatus>("expected");
        QTest::addColumn<std::optional<bool>>("isProcessed");
        QTest::addColumn<bool>("processed");
        // Rows without a flag derive the processed state from the status.
        QTest::newRow("seven") << std::optional<QString>(u"7"_s) << FirebaseRecordingStatus::transcriptGenerated
                               << std::optional<bool>() << true;
        // A status that cannot be used, be it out of range, not a number or absent, falls back to
        // processCompleted, so the note counts as processed.
        QTest::newRow("out of range") << std::optional<QString>(u"25"_s) << FirebaseRecordingStatus::processCompleted
                                      << std::optional<bool>() << true;
        // A leading sign is accepted when the number is read. The note counts as processed even
        // while its status is uploadingAudio; among these rows notProcessed alone gives false.
        QTest::newRow("signed") << std::optional<QString>(u"+3"_s) << FirebaseRecordingStatus::uploadingAudio
                                << std::optional<bool>() << true;
        QTest::newRow("not a number") << std::optional<QString>(u"x"_s) << FirebaseRecordingStatus::processCompleted
                                      << std::optional<bool>() << true;
        QTest::newRow("absent") << std::optional<QString>() << FirebaseRecordingStatus::processCompleted
                                << std::optional<bool>() << true;
        QTest::newRow("not processed") << std::optional<QString>(u"19"_s) << FirebaseRecordingStatus::notProcessed
                                       << std::optional<bool>() << false;
        // With status 19 alone the note would be unprocessed, but an explicit flag overrules the
        // status and leaves the status itself as it is.
        QTest::newRow("flag wins") << std::optional<QString>(u"19"_s) << FirebaseRecordingStatus::notProcessed
                                   << std::optional<bool>(true) << true;
    }

    void buildsANoteForAResultOutsideTheList()
    {
        QFETCH(std::optional<QString>, status);
        QFETCH(FirebaseRecordingStatus, expected);
        QFETCH(std::optional<bool>, isProcessed);
        QFETCH(bool, processed);
        MacSearchViewModel model(m_counting, m_repository);
        RecordingDetail detail = stored(u"elsewhere"_s, u"Title"_s, u"Text"_s, u"2024-05-01T09:30:00.000Z"_s);
        detail.status = status;
        detail.is_processed = isProcessed;
        detail.duration = 1234.9;
        detail.is_published = 1;
        // Without fractional seconds: a real date must not turn into "now".
        detail.recorded_at = u"2024-04-30T21:05:00Z"_s;
        const Recording recording = model.makeRecording(detail);
        QCOMPARE(recording.id, u"elsewhere"_s);
        QCOMPARE(recording.recordingId, std::optional<QString>(u"elsewhere"_s));
        QCOMPARE(recording.status, std::optional<FirebaseRecordingStatus>(expected));
        QCOMPARE(recording.isProcessed, processed);
        // The fraction is cut off and not rounded, so 1234.9 seconds become 1234.
        QCOMPARE(recording.duration, 1234);
        QVERIFY(recording.isPublished);
        // The date comes from recorded_at, 30 April 21:05, and not from created_at, which says 1
        // May 09:30.
        QCOMPARE(recording.createdAt(), QDateTime(QDate(2024, 4, 30), QTime(21, 5), Qt::UTC));
    }

private:
    // Made anew for each test, so the recorded queries and counts start empty. It is shared
    // because the models keep using the database while their searches run.
    std::shared_ptr<CountingSearches> m_counting;
};

KESTRELUNE_TEST_CLASS(MacSearchViewModelTest)
#include "MacSearchViewModelTest.moc"
