/*
 * Answers the app's dictation requests for the caller: saving a transcript, listing a page at a
 * time, adding up the stats and deleting by id. The path and the method pick the branch, the store
 * calls carry the caller's user id, and a request that fits no branch ends in a 404 error. The
 * `last_id` of one page is the cursor a request for another page carries.
 */
#include "DevService.h"

#include "DevServiceError.h"
#include "DevServiceReplies.h"

#include "model/Dictation.h"

#include <QJsonArray>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kestrelune::devservice {
namespace {

// Runs of spaces part words once, so "one  two" counts 2 and an empty text 0.
qint64 wordCount(const QString &text)
{
    return text.split(u' ', Qt::SkipEmptyParts).size();
}

} // namespace

HttpResponse DevService::answerDictations(const RecordedRequest &request, const QStringList &path, const Caller &caller)
{
    const qint64 userId = caller.session.userId;
    if (path.isEmpty() && request.method == "POST") {
        const QJsonObject body = jsonBody(request);
        const QString transcript = requiredText(body, u"transcript"_s);
        const QString created = now();
        QJsonObject dictation { { u"duration"_s, body.value(u"duration"_s).toInteger() },
            { u"transcript"_s, transcript }, { u"model"_s, body.value(u"model"_s) }, { u"created_at"_s, created },
            { u"updated_at"_s, created } };
        dictation = m_store.addDictation(userId, dictation);
        return HttpResponse::json(
            QJsonObject { { u"dictation"_s, dictation }, { u"message"_s, u"Dictation saved."_s } }, 201);
    }
    if (path.isEmpty() && request.method == "GET") {
        // A missing or unreadable `per_page` reads as 0 and becomes 1; 500 becomes 100.
        const int perPage = std::clamp(request.query.queryItemValue(u"per_page"_s).toInt(), 1, 100);
        std::optional<qint64> lastId;
        if (request.query.hasQueryItem(u"last_id"_s)) {
            lastId = request.query.queryItemValue(u"last_id"_s).toLongLong();
        }
        // One more than the page is asked for: with 20 per page, a 21st tells that more follow,
        // and it is cut off again below.
        QList<QJsonObject> page = m_store.dictations(userId, lastId, perPage + 1);
        const bool hasMore = page.size() > perPage;
        page = page.mid(0, perPage);
        QJsonArray data;
        for (const QJsonObject &dictation : page) {
            data.append(dictation);
        }
        const QJsonValue last = page.isEmpty() ? QJsonValue(QJsonValue::Null) : page.last().value(u"id"_s);
        return HttpResponse::json(QJsonObject {
            { u"data"_s, data }, { u"meta"_s, QJsonObject { { u"last_id"_s, last }, { u"has_more"_s, hasMore } } } });
    }
    if (path.size() == 1 && path[0] == u"stats"_s && request.method == "GET") {
        qint64 words = 0;
        qint64 milliseconds = 0;
        for (const QJsonObject &dictation : m_store.dictations(userId, std::nullopt, std::numeric_limits<int>::max())) {
            words += wordCount(dictation.value(u"transcript"_s).toString());
            milliseconds += dictation.value(u"duration"_s).toInteger();
        }
        // The duration counts as milliseconds: 30 words in 12,000 give 150 a minute. Without any
        // recorded time the rate is 0, which also avoids dividing by zero.
        const qint64 wpm = milliseconds > 0 ? std::llround(double(words) * 60'000.0 / double(milliseconds)) : 0;
        return HttpResponse::json(DictationStats { words, wpm }.toJSON());
    }
    if (path.size() == 1 && request.method == "DELETE") {
        bool valid = false;
        const qint64 id = path[0].toLongLong(&valid);
        if (!valid || !m_store.removeDictation(userId, id)) {
            throw DevServiceError(404, u"Dictation not found."_s);
        }
        return message(u"Dictation deleted."_s);
    }
    throw DevServiceError(404, u"Not found."_s);
}

} // namespace kestrelune::devservice
