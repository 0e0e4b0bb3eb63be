#include "recordings/PendingNoteEdits.h"

#include "accounts/AccountEventBus.h"
#include "accounts/UserSessionManaging.h"
#include "foundation/APIClientProtocol.h"
#include "foundation/AppLogger.h"
#include "foundation/ConnectivityMonitor.h"
#include "foundation/HTTPMethod.h"
#include "foundation/MonotonicClock.h"
#include "platform/Error.h"
#include "recordings/RecordingsRepository.h"
#include "recordings/RecordingsRepositorySupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

using recordingsrepository::writeLocally;

const QString recordingGroup = u"recording"_s;
const QString summaryGroup = u"summary"_s;

QString groupKey(const QString &noteId, bool summary)
{
    return noteId + u'\n' + (summary ? summaryGroup : recordingGroup);
}

QString fieldKey(const QString &noteId, PendingNoteEdit::Field field)
{
    return noteId + u'\n' + PendingNoteEdit::fieldName(field);
}

bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

QCoro::Task<void> sendAfter(std::shared_ptr<MonotonicClock> clock, std::chrono::milliseconds delay,
    CancellationToken token, QPointer<PendingNoteEdits> edits)
{
    co_await clock->sleep(delay, token);
    if (edits) {
        edits->sendKeptEdits();
    }
}

} // namespace

// The turn of one group of a note: taken before its save is sent, given back when the save has ended.
class PendingNoteEdits::GroupTurn {
public:
    GroupTurn(QPointer<PendingNoteEdits> owner, QString group)
        : m_owner(std::move(owner))
        , m_group(std::move(group))
    {
    }
    GroupTurn(GroupTurn &&other) noexcept
        : m_owner(std::exchange(other.m_owner, nullptr))
        , m_group(std::move(other.m_group))
    {
    }
    GroupTurn &operator=(GroupTurn &&) = delete;
    GroupTurn(const GroupTurn &) = delete;
    GroupTurn &operator=(const GroupTurn &) = delete;
    ~GroupTurn()
    {
        if (m_owner) {
            m_owner->m_busyGroups.remove(m_group);
            Q_EMIT m_owner->groupReleased();
        }
    }

private:
    QPointer<PendingNoteEdits> m_owner;
    QString m_group;
};

PendingNoteEdits::PendingNoteEdits(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
    if (m_dependencies.events) {
        m_signedOut = m_dependencies.events->signedOut.subscribe([this](const SignedOutEvent &) {
            ++m_accountGeneration;
            m_retry.cancel();
            m_retryDelay = firstRetryDelay;
            // The signed-out user's own edits stay for their next sign-in; those of nobody known go.
            startDetached(
                writeLocally(m_dependencies.appLogger, m_dependencies.dbRepository->deleteUnownedPendingNoteEdits(),
                    u"Failed to drop note edits kept while nobody was known"_s, {}));
        });
    }
    if (m_dependencies.connectivityMonitor) {
        connect(m_dependencies.connectivityMonitor.get(), &ConnectivityMonitor::availabilityChanged, this,
            &PendingNoteEdits::sendKeptEdits);
    }
}

PendingNoteEdits::~PendingNoteEdits()
{
    m_retry.cancel();
}

void PendingNoteEdits::keep(const PendingNoteEdit &edit)
{
    const QString key = fieldKey(edit.noteId, edit.field);
    m_unstored.insert(key, edit);
    if (!m_storing.contains(key)) {
        startDetached(store(key));
    }
}

// One write per field at a time, of the newest text when it starts: keystrokes that come faster than
// the database writes wait as one text instead of a queue of them.
QCoro::Task<void> PendingNoteEdits::store(QString key)
{
    const QPointer<PendingNoteEdits> self(this);
    const auto database = m_dependencies.dbRepository;
    const auto logger = m_dependencies.appLogger;
    m_storing.insert(key);
    while (self && self->m_unstored.contains(key)) {
        const PendingNoteEdit edit = self->m_unstored.take(key);
        std::exception_ptr failure;
        try {
            co_await database->savePendingNoteEdit(edit);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        // A database that refuses them is logged once, not at every key.
        const bool wasRefused = std::exchange(m_isStoreRefused, failure != nullptr);
        if (failure && !wasRefused) {
            logger->log(u"Failed to keep a note edit on this computer"_s, AppLogCategory::recording, AppLogLevel::error,
                { { u"recordingId"_s, edit.noteId }, { u"field"_s, PendingNoteEdit::fieldName(edit.field) },
                    { u"error"_s, describeError(failure) } });
        }
    }
    if (self) {
        m_storing.remove(key);
    }
}

void PendingNoteEdits::forget(const QString &noteId, Field field)
{
    // A text not written yet is older than this: it is not written at all.
    m_unstored.remove(fieldKey(noteId, field));
    startDetached(writeLocally(m_dependencies.appLogger,
        m_dependencies.dbRepository->deletePendingNoteEdit(noteId, field, std::nullopt),
        u"Failed to drop a kept note edit"_s,
        { { u"recordingId"_s, noteId }, { u"field"_s, PendingNoteEdit::fieldName(field) } }));
}

QCoro::Task<QList<PendingNoteEdit>> PendingNoteEdits::keptEdits(QString noteId)
{
    const auto database = m_dependencies.dbRepository;
    const auto logger = m_dependencies.appLogger;
    try {
        co_return co_await database->fetchPendingNoteEdits(noteId);
    } catch (...) {
        logger->log(u"Failed to read kept note edits"_s, AppLogCategory::recording, AppLogLevel::error,
            { { u"recordingId"_s, noteId }, { u"error"_s, describeError(std::current_exception()) } });
    }
    co_return {};
}

QCoro::Task<PendingNoteEdits::GroupTurn> PendingNoteEdits::takeTurn(QString group)
{
    const QPointer<PendingNoteEdits> self(this);
    while (self->m_busyGroups.contains(group)) {
        auto released = waitForSignal(self.data(), &PendingNoteEdits::groupReleased, {});
        if (!co_await std::move(released)) {
            throw CancelledError();
        }
    }
    m_busyGroups.insert(group);
    co_return GroupTurn(self, group);
}

QCoro::Task<Recording> PendingNoteEdits::saveRecordingFields(QString noteId, RecordingFields fields)
{
    auto taking = takeTurn(groupKey(noteId, false));
    const GroupTurn turn = co_await std::move(taking);
    co_return co_await sendRecordingFields(std::move(noteId), std::move(fields));
}

QCoro::Task<void> PendingNoteEdits::saveSummary(SummaryUpdate update, CancellationToken token)
{
    auto taking = takeTurn(groupKey(update.noteId, true));
    const GroupTurn turn = co_await std::move(taking);
    co_await sendSummary(std::move(update), std::move(token));
}

QCoro::Task<Recording> PendingNoteEdits::sendRecordingFields(QString noteId, RecordingFields fields)
{
    const QPointer<PendingNoteEdits> self(this);
    const auto repository = m_dependencies.recordingsRepository;
    std::exception_ptr failure;
    try {
        Recording updated = co_await repository->updateRecording(noteId, fields.title, fields.transcript, fields.note);
        if (self) {
            if (fields.title) {
                acceptText(noteId, Field::title, *fields.title, std::nullopt);
            }
            if (fields.transcript) {
                acceptText(noteId, Field::transcript, *fields.transcript, std::nullopt);
            }
            if (fields.note) {
                acceptText(noteId, Field::note, *fields.note, std::nullopt);
            }
        }
        co_return updated;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        reportFailure(noteId, recordingGroup, failure);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> PendingNoteEdits::sendSummary(SummaryUpdate update, CancellationToken token)
{
    const QPointer<PendingNoteEdits> self(this);
    const auto apiClient = m_dependencies.apiClient;
    const auto repository = m_dependencies.recordingsRepository;
    QJsonObject body { { u"recording_id"_s, update.noteId }, { u"content"_s, update.content },
        { u"tags"_s, QJsonArray::fromStringList(update.tags) } };
    if (update.title) {
        body.insert(u"title"_s, *update.title);
    }
    std::exception_ptr failure;
    try {
        auto posting = apiClient->request<EmptyResponse>(u"/ai-create/"_s + QString::number(update.creationId),
            HTTPMethod::post, std::move(body), true, std::move(token));
        co_await std::move(posting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Taken as saved only with the refreshed note, so a failed refresh sends the summary again.
        try {
            co_await repository->fetchRecording(update.noteId);
            if (self) {
                acceptText(update.noteId, Field::summary, update.content, update.creationId);
            }
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (self) {
        reportFailure(update.noteId, summaryGroup, failure);
    }
    std::rethrow_exception(failure);
}

void PendingNoteEdits::acceptText(
    const QString &noteId, Field field, const QString &text, std::optional<qint64> creationId)
{
    const QString key = fieldKey(noteId, field);
    if (m_unstored.contains(key) && m_unstored.value(key).text == text) {
        m_unstored.remove(key);
    }
    startDetached(writeLocally(m_dependencies.appLogger,
        m_dependencies.dbRepository->deletePendingNoteEdit(noteId, field, text), u"Failed to drop a sent note edit"_s,
        { { u"recordingId"_s, noteId }, { u"field"_s, PendingNoteEdit::fieldName(field) } }));
    m_accepted.send(PendingNoteEdit { noteId, field, text, creationId });
}

void PendingNoteEdits::reportFailure(const QString &noteId, const QString &group, const std::exception_ptr &failure)
{
    if (isCancelledError(failure)) {
        return;
    }
    m_dependencies.appLogger->log(u"Failed to save a note edit; it is kept and sent again"_s, AppLogCategory::recording,
        AppLogLevel::error,
        { { u"recordingId"_s, noteId }, { u"fields"_s, group }, { u"error"_s, describeError(failure) } });
    scheduleRetry();
}

void PendingNoteEdits::scheduleRetry()
{
    if (isRetryScheduled() || !m_dependencies.userSessionManager->currentUserId()) {
        return;
    }
    const std::chrono::milliseconds delay = m_retryDelay;
    m_retryDelay = std::min(m_retryDelay * 2, longestRetryDelay);
    const QPointer<PendingNoteEdits> self(this);
    m_retry = TaskHandle([self, clock = m_dependencies.clock, delay](
                             CancellationToken token) { return sendAfter(clock, delay, std::move(token), self); });
}

void PendingNoteEdits::sendKeptEdits()
{
    if (m_isSending) {
        m_sendsAgain = true;
        return;
    }
    m_retry.cancel();
    startDetached(sendRound());
}

bool PendingNoteEdits::isStillSignedIn(qint64 userId, quint64 generation) const
{
    return generation == m_accountGeneration && m_dependencies.userSessionManager->currentUserId() == userId;
}

QCoro::Task<void> PendingNoteEdits::sendRound()
{
    const std::optional<qint64> userId = m_dependencies.userSessionManager->currentUserId();
    if (!userId) {
        co_return;
    }
    const QPointer<PendingNoteEdits> self(this);
    const quint64 generation = m_accountGeneration;
    m_isSending = true;
    const auto database = m_dependencies.dbRepository;
    QList<PendingNoteEdit> kept;
    try {
        kept = co_await database->fetchPendingNoteEdits(std::nullopt);
    } catch (...) {
        if (self) {
            m_dependencies.appLogger->log(u"Failed to read kept note edits"_s, AppLogCategory::recording,
                AppLogLevel::error, { { u"error"_s, describeError(std::current_exception()) } });
        }
    }
    // Title, transcript and notes first: a summary save sends the note's title along.
    QList<std::pair<QString, bool>> groups;
    for (const bool summary : { false, true }) {
        for (const PendingNoteEdit &edit : std::as_const(kept)) {
            const std::pair<QString, bool> group { edit.noteId, summary };
            if ((edit.field == Field::summary) == summary && !groups.contains(group)) {
                groups.append(group);
            }
        }
    }
    bool failed = false;
    for (const auto &[noteId, summary] : std::as_const(groups)) {
        if (!self || !self->isStillSignedIn(*userId, generation)) {
            break;
        }
        try {
            auto resending = self->resendGroup(noteId, summary);
            co_await std::move(resending);
        } catch (...) {
            failed = true;
        }
    }
    if (!self) {
        co_return;
    }
    m_isSending = false;
    if (!failed && isStillSignedIn(*userId, generation)) {
        m_retryDelay = firstRetryDelay;
    }
    if (std::exchange(m_sendsAgain, false)) {
        sendKeptEdits();
    }
}

QCoro::Task<void> PendingNoteEdits::resendGroup(QString noteId, bool summary)
{
    const QPointer<PendingNoteEdits> self(this);
    auto taking = takeTurn(groupKey(noteId, summary));
    const GroupTurn turn = co_await std::move(taking);
    // Read again now: a save that held the turn may have sent the newest text already.
    auto reading = keptEdits(noteId);
    const QList<PendingNoteEdit> kept = co_await std::move(reading);
    if (!self) {
        co_return;
    }
    if (summary) {
        std::optional<SummaryUpdate> update;
        try {
            auto preparing = keptSummaryUpdate(kept);
            update = co_await std::move(preparing);
        } catch (...) {
            if (self) {
                self->reportFailure(noteId, summaryGroup, std::current_exception());
            }
            throw;
        }
        if (self && update) {
            co_await self->sendSummary(*update, {});
        }
        co_return;
    }
    RecordingFields fields;
    for (const PendingNoteEdit &edit : kept) {
        switch (edit.field) {
        case Field::title:
            fields.title = edit.text;
            break;
        case Field::transcript:
            fields.transcript = edit.text;
            break;
        case Field::note:
            fields.note = edit.text;
            break;
        case Field::summary:
            break;
        }
    }
    if (!fields.isEmpty()) {
        co_await sendRecordingFields(noteId, fields);
    }
}

QCoro::Task<std::optional<PendingNoteEdits::SummaryUpdate>> PendingNoteEdits::keptSummaryUpdate(
    const QList<PendingNoteEdit> &kept)
{
    const auto summary = std::find_if(
        kept.cbegin(), kept.cend(), [](const PendingNoteEdit &edit) { return edit.field == Field::summary; });
    if (summary == kept.cend() || !summary->creationId) {
        co_return std::nullopt;
    }
    const auto title = std::find_if(
        kept.cbegin(), kept.cend(), [](const PendingNoteEdit &edit) { return edit.field == Field::title; });
    SummaryUpdate update { *summary->creationId, summary->noteId, summary->text, {}, std::nullopt };
    const QString noteId = summary->noteId;
    const std::optional<QString> keptTitle = title != kept.cend() ? std::optional(title->text) : std::nullopt;

    // The note's tags and title as this machine last had them from the service, or else as it has them now.
    const QPointer<PendingNoteEdits> self(this);
    const auto repository = m_dependencies.recordingsRepository;
    std::optional<Recording> note = repository->listedRecording(noteId);
    if (!note) {
        note = co_await repository->refreshRecording(noteId);
    }
    if (!self || !note) {
        co_return std::nullopt;
    }
    if (note->tags) {
        for (const Tag &tag : *note->tags) {
            update.tags.append(tag.name);
        }
    }
    // A blank title would erase the note's title on the service.
    if (!isBlank(keptTitle)) {
        update.title = keptTitle;
    } else if (!isBlank(note->title)) {
        update.title = note->title;
    }
    co_return update;
}

} // namespace kestrelune
