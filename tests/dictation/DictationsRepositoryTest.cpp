/*
 * Runs the dictation repository against a local scripted HTTP service and a defaults file in a
 * temporary folder. Each test scripts replies on a route, starts repository tasks and then
 * compares the list, the paging state, the cached copy and the requests the service recorded.
 * Delayed replies keep one request open while another call runs, which is how the tests on
 * overlapping work get their order of events. The fixture is built anew for each test, so no list,
 * cache or recorded request carries over.
 */
#include "dictation/DictationsRepository.h"
#include "accounts/AccountEventBus.h"
#include "foundation/APIClient.h"
#include "foundation/APIError.h"
#include "foundation/HTTPSession.h"
#include "foundation/UserDefaults.h"
#include "loopback/FakeHttpService.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Dictation n was made n minutes after the start of the day: a higher number is newer.
QJsonObject dictationJSON(int number, const QString &transcript = {})
{
    // The id goes out as a JSON number, although the repository hands ids back as text. A null
    // transcript asks for the generated text, while an empty but non-null one is kept as it is.
    // Number 75 gives duration 1075 and the time 01:15.
    return QJsonObject {
        { u"id"_s, number },
        { u"duration"_s, 1000 + number },
        { u"transcript"_s, transcript.isNull() ? u"dictation %1"_s.arg(number) : transcript },
        { u"model"_s, u"soniox"_s },
        { u"created_at"_s,
            u"2025-03-01T%1:%2:00.000Z"_s.arg(number / 60, 2, 10, QChar(u'0')).arg(number % 60, 2, 10, QChar(u'0')) },
    };
}

// Builds one reply in the service's form. The entries keep the order given, and last_id is left
// out altogether when there is no value. It is not derived from the numbers, so a test can send
// any cursor.
HttpResponse page(const QList<int> &numbers, std::optional<qint64> lastID, bool hasMore)
{
    QJsonArray data;
    for (const int number : numbers) {
        data.append(dictationJSON(number));
    }
    QJsonObject meta { { u"has_more"_s, hasMore } };
    if (lastID) {
        meta.insert(u"last_id"_s, *lastID);
    }
    return HttpResponse::json(QJsonObject { { u"data"_s, data }, { u"meta"_s, meta } });
}

// Counts downwards with both ends included, to match a newest-first list: range(10, 6) gives 10,
// 9, 8, 7, 6. A first number below the last gives an empty list.
QList<int> range(int first, int last)
{
    QList<int> numbers;
    for (int number = first; number >= last; --number) {
        numbers.append(number);
    }
    return numbers;
}

// Reduces the list to its ids in list order, so that one comparison checks both content and
// sorting.
QStringList ids(const QList<Dictation> &dictations)
{
    QStringList result;
    for (const Dictation &dictation : dictations) {
        result.append(dictation.id);
    }
    return result;
}

// The expected side of such a comparison: numbers as the text ids that the repository uses.
QStringList idTexts(const QList<int> &numbers)
{
    QStringList result;
    for (const int number : numbers) {
        result.append(QString::number(number));
    }
    return result;
}

} // namespace

// The dictation history against a scripted service and real user defaults: paging, cache, store, delete.
class DictationsRepositoryTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeHttpService> m_api;
    // Holds the defaults file, so it has to outlive m_defaults.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<AccountEventBus> m_events;
    std::unique_ptr<DictationsRepository> m_repository;

    // Every call makes a new client and session but passes on the same defaults and event bus. A
    // second repository therefore starts from what the first one cached, as after a restart of the
    // application.
    [[nodiscard]] std::unique_ptr<DictationsRepository> makeRepository() const
    {
        DictationsRepository::Dependencies dependencies;
        dependencies.apiClient
            = std::make_shared<APIClient>(m_api->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return u"bearer"_s; });
        dependencies.defaults = m_defaults;
        dependencies.events = m_events;
        // Fixed values instead of the real machine's, so that the posted device description can be
        // compared exactly.
        dependencies.deviceInfo = [] {
            return DeviceInfo { u"Linux"_s, u"ThinkPad X1"_s, u"Debian GNU/Linux 12 (bookworm)"_s, u"1.2.3"_s,
                u"desktop"_s, u"LENOVO"_s };
        };
        dependencies.appVersion = u"1.2.3"_s;
        return std::make_unique<DictationsRepository>(std::move(dependencies));
    }

    // Returned by reference, so a test scripts its replies on the service's own route. GET and
    // POST on this path are scripted separately.
    [[nodiscard]] Route &pages() const { return m_api->route("GET", u"/api/dictations"_s); }
    [[nodiscard]] Route &statsRoute() const { return m_api->route("GET", u"/api/dictations/stats"_s); }

    // Selects by path alone: a POST that stores a dictation would be counted here too.
    [[nodiscard]] QList<RecordedRequest> pageRequests() const { return m_api->requestsTo(u"/api/dictations"_s); }

    // Reads the stored bytes directly, not through the repository, to check what a later start
    // would find. A missing value gives the marker "no cache", so it can't be confused with a
    // stored empty array, which gives an empty list. The cache keeps ids as text; a number there
    // would come out as an empty string.
    [[nodiscard]] QStringList cachedIds() const
    {
        const auto data = m_defaults->data(u"mac_cached_dictations"_s);
        if (!data) {
            return { u"no cache"_s };
        }
        QStringList result;
        for (const QJsonValue &entry : QJsonDocument::fromJson(*data).array()) {
            result.append(entry.toObject().value(u"id"_s).toString());
        }
        return result;
    }

    // Scripts exactly one reply and waits until the repository has taken it in. Replies for later
    // pages must be scripted by the test itself.
    void loadFirstPage(const QList<int> &numbers, std::optional<qint64> lastID, bool hasMore)
    {
        pages().respond(page(numbers, lastID, hasMore));
        waitForTask(m_repository->fetchDictations(true));
    }

private Q_SLOTS:
    void init()
    {
        m_api = std::make_unique<FakeHttpService>();
        m_folder = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_shared<UserDefaults>(m_folder->path() + u"/defaults.json"_s);
        m_events = std::make_shared<AccountEventBus>();
        // Scripted for every test because saving and deleting a dictation also end with fresh
        // stats, without the test calling loadStats.
        statsRoute().respond(
            HttpResponse::json(QJsonObject { { u"total_word_count"_s, 120 }, { u"dictation_wpm"_s, 95 } }));
        // Comes last, since makeRepository reads the service, the defaults and the event bus set
        // up above.
        m_repository = makeRepository();
    }

    // Goes from the user to the things used: the repository first, the defaults before the folder
    // with their file, the service at the end.
    void cleanup()
    {
        m_repository.reset();
        m_events.reset();
        m_defaults.reset();
        m_folder.reset();
        m_api.reset();
    }

    void pagesAreAskedWithTheCursorAndMergedNewestFirst()
    {
        loadFirstPage({ 30, 29, 28 }, 28, true);
        QCOMPARE(ids(m_repository->dictations()), idTexts({ 30, 29, 28 }));
        // The first value follows has_more: true here, false after the second page.
        QCOMPARE(m_repository->paginationState(), (DictationsPaginationState { true, false, true }));

        // The next page repeats 28 with a new text: the received entry wins.
        QJsonArray data { dictationJSON(28, u"edited"_s), dictationJSON(27), dictationJSON(26) };
        // This reply has no last_id, and the cursor checked further down is empty afterwards
        // instead of staying at 28.
        pages().respond(HttpResponse::json(
            QJsonObject { { u"data"_s, data }, { u"meta"_s, QJsonObject { { u"has_more"_s, false } } } }));
        waitForTask(m_repository->loadMoreIfNeeded());

        const QList<RecordedRequest> requests = pageRequests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).rawQuery, QByteArray("per_page=20"));
        // The cursor is the last_id of the first reply, not something the test passes in.
        QCOMPARE(requests.at(1).rawQuery, QByteArray("per_page=20&last_id=28"));
        // Three entries and three more make five, because 28 is in both pages and is kept once.
        QCOMPARE(ids(m_repository->dictations()), idTexts({ 30, 29, 28, 27, 26 }));
        QCOMPARE(m_repository->dictations().at(2).transcript, u"edited"_s);
        QCOMPARE(m_repository->paginationState(), (DictationsPaginationState { false, false, true }));
        QCOMPARE(m_repository->fetchState().lastLoadedID, std::nullopt);

        // The last reply said there are no more pages.
        waitForTask(m_repository->loadMoreIfNeeded());
        QCOMPARE(pageRequests().size(), 2);
    }

    void nextPageWaitsForTheFirstAndForRunningLoads()
    {
        // No first page has been loaded yet, so the call ends without a request.
        waitForTask(m_repository->loadMoreIfNeeded());
        QCOMPARE(pageRequests().size(), 0);

        pages().respond(page({ 5 }, 5, true).withDelay(300ms));
        auto refreshing = m_repository->fetchDictations(true);
        // Checked before the event loop runs again: the flag must be set by the time the call
        // returns its task, or a second caller could slip in.
        QVERIFY(m_repository->fetchState().isRefreshingFirstPage);
        // The first page is still held back for 300 ms, so this call has to finish without asking
        // for anything.
        waitForTask(m_repository->loadMoreIfNeeded());
        waitForTask(std::move(refreshing));
        QCOMPARE(pageRequests().size(), 1);

        pages().respond(page({ 4 }, 4, true).withDelay(300ms));
        auto loadingMore = m_repository->loadMoreIfNeeded();
        QVERIFY(m_repository->paginationState().isLoadingMore);
        // The same guard for a running next page. Without it the cursor 5 would be asked for twice
        // and the count below would be 3.
        waitForTask(m_repository->loadMoreIfNeeded());
        waitForTask(std::move(loadingMore));
        QCOMPARE(pageRequests().size(), 2);
        QCOMPARE(ids(m_repository->dictations()), idTexts({ 5, 4 }));
    }

    void aRefreshReplacesTheWholeList()
    {
        // Twenty entries, then five older ones, give the 25 checked below.
        loadFirstPage(range(30, 11), 11, true);
        pages().respond(page(range(10, 6), 6, true));
        waitForTask(m_repository->loadMoreIfNeeded());
        QCOMPARE(m_repository->dictations().size(), 25);

        loadFirstPage({ 31, 30 }, 30, true);
        // 30 was in the old list and stays because the new page has it too; 29 down to 6 are gone,
        // although the page didn't mention them.
        QCOMPARE(ids(m_repository->dictations()), idTexts({ 31, 30 }));
    }

    void freshDisplayKeepsTheNewestTwentyAndWaitsForTheFirstPage()
    {
        loadFirstPage(range(30, 11), 11, true);
        pages().respond(page(range(10, 6), 6, true));
        waitForTask(m_repository->loadMoreIfNeeded());
        QCOMPARE(m_repository->dictations().size(), 25);

        m_repository->resetToFirstPage();
        // The five entries of the second page, 10 to 6, are cut off; the first twenty stay visible
        // without a new request.
        QCOMPARE(ids(m_repository->dictations()), idTexts(range(30, 11)));
        QCOMPARE(m_repository->paginationState(), (DictationsPaginationState { true, false, false }));
        QCOMPARE(m_repository->fetchState().lastLoadedID, std::nullopt);
        // The state still says there are more pages, but the cursor is gone. Nothing may be asked
        // until a first page has been loaded again, so the count stays at 2.
        waitForTask(m_repository->loadMoreIfNeeded());
        QCOMPARE(pageRequests().size(), 2);
    }

    void theCacheHoldsTheNewestTwentyAfterEveryChange()
    {
        loadFirstPage(range(30, 11), 11, true);
        // The second page is newer than the first on purpose. The merged list runs from 40 to 11,
        // and its newest twenty are 40 to 21, so a cache that kept the first twenty received would
        // fail.
        pages().respond(page(range(40, 31), 31, false));
        waitForTask(m_repository->loadMoreIfNeeded());
        QCOMPARE(m_repository->dictations().size(), 30);
        QCOMPARE(cachedIds(), idTexts(range(40, 21)));

        waitForTask(m_repository->loadStats());
        QVERIFY(m_defaults->data(u"mac_cached_dictation_stats"_s));

        // A new repository shows the cached copy before the service answers.
        const auto next = makeRepository();
        // Nothing has been fetched by this repository, so the text can only come from the shared
        // defaults.
        QCOMPARE(next->latestDictationText(), std::optional<QString>(u"dictation 40"_s));
        QCOMPARE(ids(next->dictations()), idTexts(range(40, 21)));
        QCOMPARE(next->stats(), (std::optional<DictationStats>(DictationStats { 120, 95 })));
    }

    void anUndecodableCacheCountsAsEmpty()
    {
        // Valid JSON, but an entry with an id alone is not a dictation. The stats value below
        // isn't JSON at all. Both must end as no data, not as an error or a half-filled entry.
        m_defaults->set(u"mac_cached_dictations"_s, QByteArray("[{\"id\":1}]"));
        m_defaults->set(u"mac_cached_dictation_stats"_s, QByteArray("nope"));
        m_repository->hydrateCacheIfNeeded();
        QVERIFY(m_repository->dictations().isEmpty());
        QCOMPARE(m_repository->stats(), std::nullopt);
    }

    void aFailedDeleteRestoresTheListInItsOrder()
    {
        loadFirstPage({ 9, 8, 7, 6 }, 6, false);
        const QList<Dictation> before = m_repository->dictations();
        // The delay leaves time to see the list without the entry before the service refuses.
        m_api->route("DELETE", u"/api/dictations/8"_s).respond(HttpResponse::of(500).withDelay(200ms));
        // Serves the reload that follows the refused delete.
        pages().respond(page({ 9, 8, 7, 6 }, 6, false));

        QList<std::optional<QString>> errors;
        // Collects every change, because the error is set and cleared again before the task ends
        // and a look at the final state would miss it.
        connect(m_repository.get(), &DictationsRepository::errorChanged, this,
            [&] { errors.append(m_repository->error()); });
        auto deleting = m_repository->deleteDictation(u"8"_s);
        // The entry leaves the list and the cache as soon as the call returns, before the service
        // has answered.
        QCOMPARE(ids(m_repository->dictations()), idTexts({ 9, 7, 6 }));
        QCOMPARE(cachedIds(), idTexts({ 9, 7, 6 }));

        QVERIFY(failureOf<APIError>(std::move(deleting)));
        // Compares whole dictations: 8 is back in second place with its content, not appended at
        // the end.
        QCOMPARE(m_repository->dictations(), before);
        QCOMPARE(cachedIds(), idTexts({ 9, 8, 7, 6 }));
        // Published with the restored list; the reloaded first page then clears it.
        QVERIFY(!errors.isEmpty() && errors.first());
        QCOMPARE(m_repository->error(), std::nullopt);
        QVERIFY(m_repository->fetchState().pendingDeletedIDs.isEmpty());
        // The first page was asked again after the refused delete, before the caller heard of it.
        const QList<RecordedRequest> requests = m_api->requests();
        QCOMPARE(requests.last().method, QByteArray("GET"));
        QCOMPARE(requests.at(requests.size() - 2).method, QByteArray("DELETE"));
    }

    void aPageAskedBeforeADeleteCannotBringTheDictationBack()
    {
        loadFirstPage({ 9, 8, 7 }, 7, true);
        m_api->route("DELETE", u"/api/dictations/8"_s).respond(HttpResponse::of(204));
        // The late page still contains 8, as the service would send it if it read the list before
        // the delete.
        pages().respond(page({ 9, 8, 7 }, 7, true).withDelay(300ms));
        auto refreshing = m_repository->fetchDictations(true);
        // Waits until the service has recorded the request. Otherwise the delete could overtake
        // it, and the test would no longer cover a page asked earlier.
        QVERIFY(QTest::qWaitFor([this] { return pageRequests().size() == 2; }));

        waitForTask(m_repository->deleteDictation(u"8"_s));
        // The page arrives after the delete has finished, so the repository must still leave out 8
        // at that point.
        waitForTask(std::move(refreshing));
        QCOMPARE(ids(m_repository->dictations()), idTexts({ 9, 7 }));
        // The test never calls loadStats, so these values come from the delete.
        QCOMPARE(m_repository->stats(), (std::optional<DictationStats>(DictationStats { 120, 95 })));
        QCOMPARE(m_api->requestsTo(u"/api/dictations/8"_s).size(), 1);
    }

    void aDeleteWithAMalformedIdChangesNothing()
    {
        loadFirstPage({ 2, 1 }, 1, false);
        // A null id fails with an APIError and sends nothing: the one request counted below is the
        // first page.
        QVERIFY(failureOf<APIError>(m_repository->deleteDictation(QString())));
        QCOMPARE(ids(m_repository->dictations()), idTexts({ 2, 1 }));
        QCOMPARE(m_api->requests().size(), 1);
    }

    void aStoredDictationIsPostedTrimmedWithTheDevice()
    {
        QJsonObject stored = dictationJSON(50, u"hello world"_s);
        // The service wraps the stored entry in an object and answers 201, which has to count as
        // success.
        m_api->route("POST", u"/api/dictations"_s)
            .respond(HttpResponse::json(QJsonObject { { u"dictation"_s, stored }, { u"message"_s, u"ok"_s } }, 201));

        QVERIFY(waitForTask(m_repository->saveDictation(u"  hello world \n"_s, 4200, u"soniox"_s)));

        const QList<RecordedRequest> posts = m_api->requestsTo(u"/api/dictations"_s);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().method, QByteArray("POST"));
        const QJsonObject body = posts.first().jsonBody().object();
        // QJsonObject returns its keys sorted, so this one comparison also shows that no other
        // field is sent.
        QCOMPARE(body.keys(),
            (QStringList {
                u"app_version"_s, u"device_info"_s, u"device_type"_s, u"duration"_s, u"model"_s, u"transcript"_s }));
        QCOMPARE(body.value(u"duration"_s), QJsonValue(4200));
        QCOMPARE(body.value(u"device_type"_s), QJsonValue(u"mac_swift"_s));
        QCOMPARE(body.value(u"app_version"_s), QJsonValue(u"1.2.3"_s));
        QCOMPARE(body.value(u"transcript"_s), QJsonValue(u"hello world"_s));
        QCOMPARE(body.value(u"model"_s), QJsonValue(u"soniox"_s));
        // The device description is JSON inside a JSON string, so it has to be parsed a second
        // time.
        QVERIFY(body.value(u"device_info"_s).isString());
        const QJsonObject device = QJsonDocument::fromJson(body.value(u"device_info"_s).toString().toUtf8()).object();
        QCOMPARE(device,
            (QJsonObject { { u"platform"_s, u"Linux"_s }, { u"modelName"_s, u"ThinkPad X1"_s },
                { u"osVersion"_s, u"Debian GNU/Linux 12 (bookworm)"_s }, { u"appVersion"_s, u"1.2.3"_s },
                { u"deviceType"_s, u"desktop"_s }, { u"manufacturer"_s, u"LENOVO"_s } }));

        // The id 50 was never sent; the entry in the list is the one from the service's reply.
        QCOMPARE(ids(m_repository->dictations()), idTexts({ 50 }));
        QCOMPARE(cachedIds(), idTexts({ 50 }));
        QCOMPARE(m_repository->stats(), (std::optional<DictationStats>(DictationStats { 120, 95 })));
    }

    void aStoredDictationReplacesTheOneWithItsId()
    {
        loadFirstPage({ 3, 2, 1 }, 1, false);
        // The reply names id 2, which the list already has. The entry is exchanged at its place
        // and the list stays at three.
        m_api->route("POST", u"/api/dictations"_s)
            .respond(HttpResponse::json(QJsonObject { { u"dictation"_s, dictationJSON(2, u"again"_s) } }));
        QVERIFY(waitForTask(m_repository->saveDictation(u"again"_s, 10, u"soniox"_s)));
        QCOMPARE(ids(m_repository->dictations()), idTexts({ 3, 2, 1 }));
        QCOMPARE(m_repository->dictations().at(1).transcript, u"again"_s);
    }

    void storingNothingOrFailingAnswersFalse()
    {
        // A text of white space only is turned away before any request.
        QVERIFY(!waitForTask(m_repository->saveDictation(u" \n\t "_s, 10, u"soniox"_s)));
        QCOMPARE(m_api->requests().size(), 0);

        m_api->route("POST", u"/api/dictations"_s).respond(HttpResponse::of(500));
        // A refused save answers false and leaves the reason in error(), unlike a refused delete,
        // whose task fails.
        QVERIFY(!waitForTask(m_repository->saveDictation(u"words"_s, 10, u"soniox"_s)));
        QVERIFY(m_repository->error());
        QVERIFY(m_repository->dictations().isEmpty());
    }

    void latestTextSkipsDictationsWithoutWords()
    {
        QCOMPARE(m_repository->latestDictationText(), std::nullopt);
        // The newest entry has only white space and is passed over. The next one gives "older
        // words", trimmed, and entry 1 is never reached.
        QJsonArray data { dictationJSON(3, u"  \n"_s), dictationJSON(2, u" older words\n"_s), dictationJSON(1) };
        pages().respond(HttpResponse::json(
            QJsonObject { { u"data"_s, data }, { u"meta"_s, QJsonObject { { u"has_more"_s, false } } } }));
        waitForTask(m_repository->fetchDictations(true));
        QCOMPARE(m_repository->latestDictationText(), std::optional<QString>(u"older words"_s));
    }

    void signOutForgetsTheUserAndDropsAnswersUnderWay()
    {
        loadFirstPage({ 9, 8 }, 8, true);
        waitForTask(m_repository->loadStats());
        pages().respond(page({ 7, 6 }, 6, false).withDelay(300ms));
        auto loadingMore = m_repository->loadMoreIfNeeded();
        m_api->route("POST", u"/api/dictations"_s)
            .respond(HttpResponse::json(QJsonObject { { u"dictation"_s, dictationJSON(10) } }).withDelay(300ms));
        auto saving = m_repository->saveDictation(u"last words"_s, 10, u"soniox"_s);
        // The four are the first page, the stats, the second page and the POST. Once all are
        // recorded, both delayed answers are really under way when the user signs out.
        QVERIFY(QTest::qWaitFor([this] { return m_api->requests().size() == 4; }));

        m_events->signedOut.send(SignedOutEvent {});
        // Checked right after the event is sent: list, stats and cache must be gone before the
        // event loop runs again.
        QVERIFY(m_repository->dictations().isEmpty());
        QCOMPARE(m_repository->stats(), std::nullopt);
        QCOMPARE(m_repository->paginationState(), (DictationsPaginationState {}));
        QVERIFY(!m_defaults->contains(u"mac_cached_dictations"_s));
        QVERIFY(!m_defaults->contains(u"mac_cached_dictation_stats"_s));

        // The next user's first page arrives before the previous user's answers do.
        pages().respond(page({ 100 }, 100, false));
        waitForTask(m_repository->fetchDictations(true));
        QCOMPARE(ids(m_repository->dictations()), idTexts({ 100 }));
        // The dictation was stored, so the caller still hears true, but entry 10 must not enter
        // the next user's list.
        QVERIFY(waitForTask(std::move(saving)));
        waitForTask(std::move(loadingMore));
        // Neither 7 and 6 from the late page nor 10 from the late save were added.
        QCOMPARE(ids(m_repository->dictations()), idTexts({ 100 }));
        QCOMPARE(cachedIds(), idTexts({ 100 }));

        // Nothing of the previous user comes back from the user defaults either.
        m_repository->reset();
        // The defaults held entry 100 until the reset, so an empty answer shows that neither the
        // list nor a cached copy is used.
        QCOMPARE(m_repository->latestDictationText(), std::nullopt);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the .moc file has to be included after it
// for the code that moc generates.
KESTRELUNE_TEST_CLASS(DictationsRepositoryTest)

#include "DictationsRepositoryTest.moc"
