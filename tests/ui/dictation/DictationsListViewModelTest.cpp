/*
 * Takes the list's view model through loading, paging, retrying and deleting, and checks both the
 * state it publishes and the requests that reached the service. A test scripts the answers first,
 * then builds the model on the harness's repository, starts a task and waits for it. Served
 * dictations have numeric ids, the highest being the newest, and come in pages of 20. Counting the
 * recorded requests shows that a repeated or early call sent nothing.
 */
#include "ui/dictation/DictationsListViewModel.h"
#include "DictationHistoryHarness.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The history's state mirrored from a real repository talking to a scripted service.
class DictationsListViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cachedDictationsShowAtOnceAndTheFirstLoadRunsOnce()
    {
        DictationHistoryHarness harness;
        harness.serve(50, QDateTime::currentDateTime());
        harness.cache(25);
        DictationsListViewModel model(harness.makeRepository());
        // Only the newest 20 of the copy, and no spinner in place of them.
        QCOMPARE(model.dictations().size(), 20);
        QCOMPARE(model.dictations().first().id, u"50"_s);
        QVERIFY(!model.isInitialLoadInFlight());
        // Cached rows alone do not open paging; that takes a page from the service.
        QVERIFY(!model.canLoadMorePages());

        // Attached before the load starts, so that it catches the flag going on as well as off.
        QSignalSpy inFlight(&model, &DictationsListViewModel::isInitialLoadInFlightChanged);
        // The task is held rather than waited for at once, so the flag can be read while the load
        // is still running.
        auto load = model.loadInitialDictations();
        QVERIFY(model.isInitialLoadInFlight());
        waitForTask(std::move(load));
        QVERIFY(!model.isInitialLoadInFlight());
        QCOMPARE(inFlight.size(), 2);
        QCOMPARE(model.stats(), (DictationStats { 1234567, 1234 }));
        QVERIFY(model.canLoadMorePages());
        QVERIFY(model.hasMorePages());

        waitForTask(model.loadInitialDictations());
        // The second call completes without sending a request.
        QCOMPARE(harness.pageRequests().size(), 1);
    }

    void aFailedFirstLoadEndsAndIsNotRepeated()
    {
        DictationHistoryHarness harness;
        harness.pages().respond(HttpResponse::of(500));
        DictationsListViewModel model(harness.makeRepository());
        // With no cached copy the model counts as loading from construction, before any load is
        // asked for. This tells a history not yet fetched from an empty one.
        QVERIFY(model.isInitialLoadInFlight());
        waitForTask(model.loadInitialDictations());
        QVERIFY(!model.isInitialLoadInFlight());
        QVERIFY(model.dictations().isEmpty());
        // A failed page is reported through failedPage; this message stays unset, unlike after a
        // refused delete.
        QVERIFY(!model.errorMessage());
        waitForTask(model.loadInitialDictations());
        // A failed first load still counts as the first load. Another attempt goes through
        // tryAgain instead.
        QCOMPARE(harness.pageRequests().size(), 1);
    }

    // A failed page is told, first or next, until a page arrives; trying again asks for the one that failed.
    void aFailedPageIsToldUntilTryingAgainBringsIt()
    {
        DictationHistoryHarness harness;
        harness.serve(30, QDateTime::currentDateTime());
        harness.pages().respond(HttpResponse::of(500));
        DictationsListViewModel model(harness.makeRepository());
        waitForTask(model.loadInitialDictations());
        QCOMPARE(model.failedPage(), DictationsFailedPage::first);

        // From here the same 30 dictations are served again, so the retry can succeed.
        harness.answerPages();
        auto retry = model.tryAgain();
        QVERIFY(model.isRetrying());
        waitForTask(std::move(retry));
        QVERIFY(!model.isRetrying());
        QCOMPARE(model.failedPage(), DictationsFailedPage::none);
        QCOMPARE(model.dictations().size(), 20);
        // The failed request and its retry, with nothing sent in between.
        QCOMPARE(harness.pageRequests().size(), 2);

        harness.pages().respond(HttpResponse::of(500));
        waitForTask(model.loadMoreDictations());
        QCOMPARE(model.failedPage(), DictationsFailedPage::next);
        harness.answerPages();
        waitForTask(model.tryAgain());
        QCOMPARE(model.failedPage(), DictationsFailedPage::none);
        QCOMPARE(model.dictations().size(), 30);
        // A last_id in the query shows that the retry asked for the page after the 20 rows already
        // held, and did not start over from the newest.
        QVERIFY(harness.pageRequests().last().query.hasQueryItem(u"last_id"_s));
    }

    void loadMoreWaitsForAFirstServerPage()
    {
        DictationHistoryHarness harness;
        harness.serve(45, QDateTime::currentDateTime());
        harness.cache(20);
        DictationsListViewModel model(harness.makeRepository());
        waitForTask(model.loadMoreDictations());
        // Although 20 cached rows are showing, the call ends without a request.
        QCOMPARE(harness.pageRequests().size(), 0);

        waitForTask(model.loadInitialDictations());
        waitForTask(model.loadMoreDictations());
        QCOMPARE(model.dictations().size(), 40);
        waitForTask(model.loadMoreDictations());
        QCOMPARE(model.dictations().size(), 45);
        // Pages of 20, 20 and 5 use up the 45 dictations, so the call after this sends nothing.
        QVERIFY(!model.hasMorePages());
        waitForTask(model.loadMoreDictations());
        const QList<RecordedRequest> requests = harness.pageRequests();
        QCOMPARE(requests.size(), 3);
        // The first page holds ids 45 down to 26, so the next one continues after 26. Comparing
        // the raw query also fixes the order of its parameters.
        QCOMPARE(requests.at(1).rawQuery, QByteArray("per_page=20&last_id=26"));
    }

    void aRefusedDeleteComesBackWithItsError()
    {
        DictationHistoryHarness harness;
        harness.serve(3, QDateTime::currentDateTime());
        harness.api().route("DELETE", u"/api/dictations/2"_s).respond(HttpResponse::of(500));
        DictationsListViewModel model(harness.makeRepository());
        waitForTask(model.loadInitialDictations());
        QCOMPARE(idsOf(model.dictations()), (QStringList { u"3"_s, u"2"_s, u"1"_s }));

        auto removal = model.deleteDictation(harness.dictation(2));
        // Gone at once, before the service answers.
        QCOMPARE(idsOf(model.dictations()), (QStringList { u"3"_s, u"1"_s }));
        waitForTask(std::move(removal));
        // Polled, so the row need not be back at the very moment the task ends. It must return to
        // its old place between 3 and 1, not to an end of the list.
        QTRY_COMPARE(idsOf(model.dictations()), (QStringList { u"3"_s, u"2"_s, u"1"_s }));
        QVERIFY(model.errorMessage());
        // An error that is set but blank would give the user nothing to read.
        QVERIFY(!model.errorMessage()->isEmpty());
        QCOMPARE(harness.deleteRequests().size(), 1);
    }

    void anAcceptedDeleteLeavesNoError()
    {
        DictationHistoryHarness harness;
        harness.serve(3, QDateTime::currentDateTime());
        harness.api().route("DELETE", u"/api/dictations/2"_s).respond(HttpResponse::of(204));
        DictationsListViewModel model(harness.makeRepository());
        waitForTask(model.loadInitialDictations());
        waitForTask(model.deleteDictation(harness.dictation(2)));
        // The early removal stands once the service has accepted it.
        QCOMPARE(idsOf(model.dictations()), (QStringList { u"3"_s, u"1"_s }));
        QVERIFY(!model.errorMessage());
    }
};

KESTRELUNE_TEST_CLASS(DictationsListViewModelTest)
#include "DictationsListViewModelTest.moc"
