/*
 * Answers dictation requests from numbers instead of stored records: serve sets the total, newest
 * time and spacing, and dictation(n) works out record n from them whenever a page, the saved copy
 * or an expected value needs it. The constructor scripts both GET routes, and a test may replace
 * either answer later. Repositories from makeRepository talk to that one service and share one
 * defaults object, which cache and cacheStats fill.
 */
#include "DictationHistoryHarness.h"

#include "foundation/APIClient.h"
#include "foundation/HTTPSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

namespace {

// Chosen by number modulo four, so dictation 2 gets the grocery list and dictation 4 wraps round
// to the first entry.
const QStringList transcripts {
    u"Remind me to send the quarterly numbers to Priya before Thursday's review."_s,
    u"Draft reply: thanks for the notes, the new onboarding flow looks great and I'd like to ship it next "
    u"sprint once the copy is final and the illustrations are in."_s,
    u"Grocery list: oat milk, lemons, basil."_s,
    u"Meeting recap. We agreed to move the launch by one week.\nOwners: Sam for the docs, Lee for QA."_s,
};

} // namespace

// Members are built in declaration order, so the temporary folder exists before the defaults file
// is placed in it.
DictationHistoryHarness::DictationHistoryHarness()
    : m_api(std::make_unique<FakeHttpService>())
    , m_defaults(std::make_shared<UserDefaults>(m_folder.path() + u"/defaults.json"_s))
{
    statsRoute().respond(
        HttpResponse::json(QJsonObject { { u"total_word_count"_s, 1234567 }, { u"dictation_wpm"_s, 1234 } }));
    answerPages();
}

void DictationHistoryHarness::answerPages() const
{
    // The handler reads the members at each request, so serve takes effect without scripting the
    // route again.
    pages().respondWith([this](const RecordedRequest &request) {
        // A missing cursor starts one past the newest. With 45 dictations the pages are 45 to 26,
        // then 25 to 6 for last_id 26, then 5 to 1 with has_more false.
        const int before = request.query.hasQueryItem(u"last_id"_s) ? request.query.queryItemValue(u"last_id"_s).toInt()
                                                                    : m_total + 1;
        QJsonArray data;
        // An empty page keeps last at before; with a total of 0 that is 1, so has_more is false.
        int last = before;
        for (int number = before - 1; number >= 1 && data.size() < DictationsRepository::pageSize; --number) {
            data.append(dictation(number).toJSON());
            last = number;
        }
        QJsonObject meta { { u"has_more"_s, last > 1 } };
        if (!data.isEmpty()) {
            meta.insert(u"last_id"_s, last);
        }
        return HttpResponse::json(QJsonObject { { u"data"_s, data }, { u"meta"_s, meta } });
    });
}

DictationHistoryHarness::~DictationHistoryHarness() = default;

void DictationHistoryHarness::serve(int total, const QDateTime &newest, std::chrono::minutes spacing)
{
    m_total = total;
    m_newest = newest;
    m_spacing = spacing;
}

Dictation DictationHistoryHarness::dictation(int number) const
{
    Dictation dictation;
    dictation.id = QString::number(number);
    dictation.duration = 4000 + number;
    dictation.transcript = transcripts.at(number % transcripts.size());
    dictation.model = u"soniox"_s;
    // With 3 dictations 95 minutes apart, number 3 falls on m_newest and number 1 lies 190 minutes
    // earlier.
    dictation.createdAt = m_newest.addSecs(-qint64(m_total - number) * m_spacing.count() * 60).toUTC();
    return dictation;
}

void DictationHistoryHarness::cache(int count) const
{
    QJsonArray entries;
    // Needs serve first, as the numbers count down from m_total. A count above the total stops at
    // 1, and a count of 0 stores an empty array.
    for (int number = m_total; number > m_total - count && number >= 1; --number) {
        entries.append(dictation(number).toJSON());
    }
    m_defaults->set(u"mac_cached_dictations"_s, QJsonDocument(entries).toJson(QJsonDocument::Compact));
}

void DictationHistoryHarness::cacheStats(const DictationStats &stats) const
{
    m_defaults->set(u"mac_cached_dictation_stats"_s, QJsonDocument(stats.toJSON()).toJson(QJsonDocument::Compact));
}

std::shared_ptr<DictationsRepository> DictationHistoryHarness::makeRepository() const
{
    DictationsRepository::Dependencies dependencies;
    dependencies.apiClient
        = std::make_shared<APIClient>(m_api->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
            []() -> QCoro::Task<std::optional<QString>> { co_return u"bearer"_s; });
    dependencies.defaults = m_defaults;
    dependencies.deviceInfo = [] { return DeviceInfo {}; };
    return std::make_shared<DictationsRepository>(std::move(dependencies));
}

Route &DictationHistoryHarness::pages() const
{
    return m_api->route("GET", u"/api/dictations"_s);
}

Route &DictationHistoryHarness::statsRoute() const
{
    return m_api->route("GET", u"/api/dictations/stats"_s);
}

QList<RecordedRequest> DictationHistoryHarness::pageRequests() const
{
    return m_api->requestsTo(u"/api/dictations"_s);
}

QList<RecordedRequest> DictationHistoryHarness::deleteRequests() const
{
    QList<RecordedRequest> deletes;
    for (const RecordedRequest &request : m_api->requests()) {
        if (request.method == "DELETE") {
            deletes.append(request);
        }
    }
    return deletes;
}

QStringList idsOf(const QList<Dictation> &dictations)
{
    QStringList ids;
    for (const Dictation &dictation : dictations) {
        ids.append(dictation.id);
    }
    return ids;
}

} // namespace kestrelune::test
