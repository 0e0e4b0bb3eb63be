#include "DevService.h"

#include "DevServiceError.h"
#include "DevServiceReplies.h"
#include "NoteAnswer.h"

#include "askai/service/AIChatRecords.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace kestrelune::devservice {
namespace {

QByteArray statusEvent(const QString &status, qint64 threadId, qint64 messageId)
{
    return QJsonDocument(
        QJsonObject { { u"status"_s, status }, { u"thread_id"_s, threadId }, { u"message_id"_s, messageId } })
        .toJson(QJsonDocument::Compact);
}

QByteArray contentEvent(const QString &answerSoFar)
{
    return QJsonDocument(QJsonObject { { u"content"_s, answerSoFar } }).toJson(QJsonDocument::Compact);
}

// A thread is named after its first question, cut at a word when long.
QString threadTitle(const QString &question)
{
    constexpr qsizetype longest = 60;
    const QString text = question.simplified();
    if (text.size() <= longest) {
        return text;
    }
    const qsizetype cut = text.lastIndexOf(u' ', longest);
    return text.left(cut > 0 ? cut : longest) + u"…"_s;
}

// Whether the note was made in the period a question asks about ("all_time" and unknown periods take every note).
bool madeInPeriod(const QJsonObject &detail, const QString &period)
{
    const QDateTime made = QDateTime::fromString(detail.value(u"created_at"_s).toString(), Qt::ISODateWithMs);
    const QDateTime current = QDateTime::currentDateTime();
    if (period == u"yesterday"_s) {
        return made.toLocalTime().date() == current.date().addDays(-1);
    }
    if (period == u"last_7_days"_s) {
        return made >= current.addDays(-7);
    }
    if (period == u"last_30_days"_s) {
        return made >= current.addDays(-30);
    }
    return true;
}

QString summaryOf(const QJsonObject &detail)
{
    QStringList parts;
    for (const QJsonValue creation : detail.value(u"creations"_s).toArray()) {
        parts.append(creation.toObject().value(u"markdown_content"_s).toString());
    }
    return parts.join(u'\n');
}

} // namespace

HttpResponse DevService::answerChat(const RecordedRequest &request, const QStringList &path, const Caller &caller)
{
    const QByteArray &method = request.method;
    const QJsonObject body = jsonBody(request);
    if (path.isEmpty() && method == "GET") {
        QJsonArray threads;
        for (const StoredChatThread &thread : m_store.chatThreads(caller.session.userId)) {
            threads.append(QJsonObject { { u"id"_s, thread.id }, { u"title"_s, chatThreadTitle(thread) },
                { u"created_at"_s, thread.createdAt }, { u"updated_at"_s, thread.updatedAt } });
        }
        return HttpResponse::json(threads);
    }
    if (path.size() == 1 && method == "GET") {
        return HttpResponse::json(chatThreadJSON(ownedChatThread(path[0], caller)));
    }
    if (path == QStringList { u"recording"_s, u"ask"_s } && method == "POST") {
        const StoredRecording recording = ownedRecording(requiredText(body, u"recording_id"_s), caller);
        std::optional<StoredChatThread> thread = m_store.recordingChatThread(caller.session.userId, recording.id);
        if (!thread) {
            const QString title = recording.detail.value(u"title"_s).toString().simplified();
            thread = m_store.createChatThread(
                caller.session.userId, title.isEmpty() ? u"Untitled note"_s : title, recording.id);
        }
        return HttpResponse::json(chatThreadJSON(*thread));
    }
    if (path.size() >= 2 && path[0] == u"v2"_s && path[1] == u"stream"_s && method == "POST") {
        const QString question = requiredText(body, u"question"_s);
        if (path.size() == 2) {
            return askInThread(m_store.createChatThread(caller.session.userId, threadTitle(question), std::nullopt),
                body, question, caller, false);
        }
        if (path.size() == 4 && path[3] == u"message"_s) {
            return askInThread(ownedChatThread(path[2], caller), body, question, caller, false);
        }
        if (path.size() == 5 && path[3] == u"realtime"_s && path[4] == u"message"_s) {
            return askInThread(ownedChatThread(path[2], caller), body, question, caller, true);
        }
    }
    throw DevServiceError(404, u"Not found."_s);
}

StoredChatThread DevService::ownedChatThread(const QString &id, const Caller &caller)
{
    bool valid = false;
    const qint64 number = id.toLongLong(&valid);
    std::optional<StoredChatThread> thread = valid ? m_store.chatThread(number) : std::nullopt;
    if (!thread || thread->userId != caller.session.userId) {
        throw DevServiceError(404, u"Chat thread not found."_s);
    }
    return *thread;
}

QString DevService::chatThreadTitle(const StoredChatThread &thread)
{
    // A note's thread is often made while its meeting is recorded, before the note has a title: it
    // takes the note's title once there is one, and until then its first question, as a thread over
    // all the notes does.
    if (thread.recordingId) {
        const std::optional<StoredRecording> recording = m_store.recording(*thread.recordingId);
        const QString title = recording ? recording->detail.value(u"title"_s).toString().simplified() : QString();
        if (!title.isEmpty()) {
            return title;
        }
        const QList<StoredChatMessage> messages = m_store.chatMessages(thread.id);
        if (!messages.isEmpty()) {
            return threadTitle(messages.constFirst().question);
        }
    }
    return thread.title;
}

QJsonObject DevService::chatThreadJSON(const StoredChatThread &thread)
{
    AIChatThreadResponse response;
    response.id = thread.id;
    response.title = chatThreadTitle(thread);
    response.createdAt = thread.createdAt;
    response.updatedAt = thread.updatedAt;
    for (const StoredChatMessage &stored : m_store.chatMessages(thread.id)) {
        AIChatMessageResponse message;
        message.id = stored.id;
        message.question = stored.question;
        message.answer = stored.answer;
        message.createdAt = stored.createdAt;
        message.updatedAt = stored.createdAt;
        response.relatedMessages.append(message);
    }
    response.recordingIds = thread.recordingId ? QStringList { *thread.recordingId } : QStringList();
    return response.toJSON();
}

HttpResponse DevService::askInThread(const StoredChatThread &thread, const QJsonObject &body, const QString &question,
    const Caller &caller, bool duringMeeting)
{
    const QString period = body.value(u"time_period"_s).toString();
    // The app sends the transcript of the note the question is about when it holds a newer one than
    // the stored: what a meeting being recorded has said so far, or a note's edit not yet saved.
    const QString transcript = body.value(u"transcript"_s).toString();
    const bool carriesTranscript = !transcript.trimmed().isEmpty();
    QList<NoteAnswer::Note> notes;
    for (const StoredRecording &recording : m_store.recordings(caller.session.userId)) {
        const bool ownNote = thread.recordingId && recording.id == *thread.recordingId;
        // A note's thread answers from that note alone; a question during its meeting from every note.
        if ((thread.recordingId && !ownNote && !duringMeeting) || !madeInPeriod(recording.detail, period)) {
            continue;
        }
        NoteAnswer::Note note { recording.detail.value(u"title"_s).toString(),
            recording.detail.value(u"transcript"_s).toString(), summaryOf(recording.detail) };
        if (ownNote && carriesTranscript) {
            note.transcript = transcript;
        }
        if (ownNote && duringMeeting) {
            // Untitled until it is processed, and the meeting is what the question is about.
            note.title = u"This meeting"_s;
            notes.prepend(note);
        } else {
            notes.append(note);
        }
    }
    // A transcript without a note of its own is a meeting's so far, asked about before any note.
    if (carriesTranscript && !thread.recordingId) {
        notes.prepend(NoteAnswer::Note { u"This meeting"_s, transcript, QString() });
    }
    const QString answer = NoteAnswer::of(question, notes);
    // Stored before it streams, so a reader that goes away early still finds it in the thread.
    const qint64 messageId = m_store.addChatMessage(thread.id, question, answer);
    const qint64 threadId = thread.id;
    const std::chrono::milliseconds interval = m_options.answerInterval;
    return HttpResponse::eventStream([threadId, messageId, interval, answer](test::ServerSentEventStream *stream) {
        stream->send({}, statusEvent(u"started"_s, threadId, 0));
        auto *timer = new QTimer(stream);
        timer->setInterval(interval);
        connect(timer, &QTimer::timeout, stream,
            [stream, timer, threadId, messageId, pieces = NoteAnswer::growing(answer), next = qsizetype(0)]() mutable {
                if (next < pieces.size()) {
                    if (stream->send({}, contentEvent(pieces[next++]))) {
                        return;
                    }
                } else {
                    stream->send({}, statusEvent(u"finished"_s, threadId, messageId));
                    stream->end();
                }
                timer->stop();
                timer->deleteLater();
            });
        timer->start();
    });
}

} // namespace kestrelune::devservice
