#include "recordings/PendingNoteEdits.h"

#include "accounts/AccountEventBus.h"
#include "accounts/UserSessionManaging.h"
#include "foundation/APIClientProtocol.h"
#include "foundation/APIError.h"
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

QList<PendingNoteEdit::Field> groupFields(bool summary)
{
    using Field = PendingNoteEdit::Field;
    return summary ? QList<Field> { Field::summary } : QList<Field> { Field::title, Field::transcript, Field::note };
}

// The kept summary of a note as it goes out again.
std::optional<PendingNoteEdits::SummaryUpdate> keptSummaryUpdate(const QList<PendingNoteEdit> &kept)
{
    const auto summary = std::find_if(kept.cbegin(), kept.cend(),
        [](const PendingNoteEdit &edit) { return edit.field == PendingNoteEdit::Field::summary; });
    if (summary == kept.cend() || !summary->creationId) {
        return std::nullopt;
    }
    const auto title = std::find_if(kept.cbegin(), kept.cend(),
        [](const PendingNoteEdit &edit) { return edit.field == PendingNoteEdit::Field::title; });
    PendingNoteEdits::SummaryUpdate update { *summary->creationId, summary->noteId, summary->text, {}, std::nullopt,
        true };
    // A title changed here and not sent yet goes along; otherwise the one the service holds.
    if (title != kept.cend() && !isBlank(title->text)) {
        update.title = title->text;
    }
    return update;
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
            cancelRetries();
            m_dependencies.recordingsRepository->forgetUnsentTexts();
            m_retries.clear();
            QSet<QString> changedNotes = std::exchange(m_goneNotes, {});
            for (const PendingNoteEdit &refused : std::as_const(m_refused)) {
                changedNotes.insert(refused.noteId);
            }
            m_refused.clear();
            m_newestKept.clear();
            for (auto held = m_held.begin(); held != m_held.end();) {
                if (held->userId) {
                    ++held;
                } else {
                    changedNotes.insert(held->edit.noteId);
                    held = m_held.erase(held);
                }
            }
            for (const QString &noteId : std::as_const(changedNotes)) {
                Q_EMIT noteStateChanged(noteId);
            }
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
    cancelRetries();
}

void PendingNoteEdits::cancelRetries()
{
    for (auto &[noteId, retry] : m_retries) {
        retry.timer.cancel();
    }
}

void PendingNoteEdits::keep(const PendingNoteEdit &edit)
{
    const QString key = fieldKey(edit.noteId, edit.field);
    m_unstored.insert(key, edit);
    m_newestKept.insert(key, edit);
    ++m_fieldChanges[key];
    m_refused.remove(key);
    showInLists(edit.noteId, edit.field, edit.text);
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
        const quint64 change = self->m_fieldChanges.value(key);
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
        if (!failure) {
            dropHeldEdit(key);
        } else if (m_fieldChanges.value(key) == change) {
            // Nothing newer was kept nor the field forgotten meanwhile: this text lives here only.
            const bool wasHeld = holdsUnstoredEdits(edit.noteId);
            m_held.insert(key, HeldEdit { edit, m_dependencies.userSessionManager->currentUserId() });
            if (!wasHeld) {
                Q_EMIT noteStateChanged(edit.noteId);
            }
        }
    }
    if (self) {
        m_storing.remove(key);
        m_fieldChanges.remove(key);
    }
}

void PendingNoteEdits::dropHeldEdit(const QString &key, const std::optional<QString> &onlyText)
{
    const auto held = m_held.constFind(key);
    if (held == m_held.constEnd() || (onlyText && held->edit.text != *onlyText)) {
        return;
    }
    const QString noteId = held->edit.noteId;
    m_held.erase(held);
    if (!holdsUnstoredEdits(noteId)) {
        Q_EMIT noteStateChanged(noteId);
    }
}

void PendingNoteEdits::showInLists(const QString &noteId, Field field, const std::optional<QString> &text)
{
    RecordingsRepository &repository = *m_dependencies.recordingsRepository;
    RecordingsRepository::UnsentText unsent = repository.unsentText(noteId);
    if (field == Field::title) {
        unsent.title = text;
    } else if (field == Field::transcript) {
        unsent.transcript = text;
    } else {
        return;
    }
    repository.setUnsentText(noteId, unsent);
}

std::optional<QString> PendingNoteEdits::listedText(const QString &noteId, Field field) const
{
    const RecordingsRepository::UnsentText unsent = m_dependencies.recordingsRepository->unsentText(noteId);
    switch (field) {
    case Field::title:
        return unsent.title;
    case Field::transcript:
        return unsent.transcript;
    case Field::note:
    case Field::summary:
        break;
    }
    return std::nullopt;
}

QList<PendingNoteEdit> PendingNoteEdits::refusedEdits(const QString &noteId) const
{
    QList<PendingNoteEdit> refused;
    for (const PendingNoteEdit &edit : m_refused) {
        if (edit.noteId == noteId) {
            refused.append(edit);
        }
    }
    return refused;
}

bool PendingNoteEdits::holdsUnstoredEdits(const QString &noteId) const
{
    const std::optional<qint64> userId = m_dependencies.userSessionManager->currentUserId();
    return std::any_of(m_held.cbegin(), m_held.cend(),
        [&](const HeldEdit &held) { return held.edit.noteId == noteId && held.userId == userId; });
}

QList<PendingNoteEdit> PendingNoteEdits::withHeldEdits(
    QList<PendingNoteEdit> stored, const std::optional<QString> &noteId) const
{
    const std::optional<qint64> userId = m_dependencies.userSessionManager->currentUserId();
    if (!userId) {
        return stored;
    }
    for (const HeldEdit &held : m_held) {
        if (held.userId != userId || (noteId && held.edit.noteId != *noteId)) {
            continue;
        }
        // Held only after the database refused it, so newer than what it holds of the field.
        const auto same = std::find_if(stored.begin(), stored.end(), [&](const PendingNoteEdit &edit) {
            return edit.noteId == held.edit.noteId && edit.field == held.edit.field;
        });
        if (same != stored.end()) {
            *same = held.edit;
        } else {
            stored.append(held.edit);
        }
    }
    return stored;
}

void PendingNoteEdits::forget(const QString &noteId, Field field)
{
    const QString key = fieldKey(noteId, field);
    // A text not written yet is older than this: it is not written at all.
    m_unstored.remove(key);
    if (m_storing.contains(key)) {
        ++m_fieldChanges[key];
    }
    dropHeldEdit(key);
    m_newestKept.remove(key);
    m_refused.remove(key);
    showInLists(noteId, field, std::nullopt);
    startDetached(writeLocally(m_dependencies.appLogger,
        m_dependencies.dbRepository->deletePendingNoteEdit(noteId, field, std::nullopt),
        u"Failed to drop a kept note edit"_s,
        { { u"recordingId"_s, noteId }, { u"field"_s, PendingNoteEdit::fieldName(field) } }));
}

QCoro::Task<QList<PendingNoteEdit>> PendingNoteEdits::keptEdits(QString noteId)
{
    const QPointer<PendingNoteEdits> self(this);
    const auto database = m_dependencies.dbRepository;
    const auto logger = m_dependencies.appLogger;
    QList<PendingNoteEdit> stored;
    try {
        stored = co_await database->fetchPendingNoteEdits(noteId);
    } catch (...) {
        logger->log(u"Failed to read kept note edits"_s, AppLogCategory::recording, AppLogLevel::error,
            { { u"recordingId"_s, noteId }, { u"error"_s, describeError(std::current_exception()) } });
    }
    if (!self) {
        co_return stored;
    }
    co_return self->withHeldEdits(std::move(stored), noteId);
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
        QList<PendingNoteEdit> sent;
        for (const auto &[field, text] : { std::pair { Field::title, fields.title },
                 std::pair { Field::transcript, fields.transcript }, std::pair { Field::note, fields.note } }) {
            if (text) {
                sent.append(PendingNoteEdit { noteId, field, *text, std::nullopt });
            }
        }
        reportFailure(noteId, recordingGroup, failure, sent);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> PendingNoteEdits::sendSummary(SummaryUpdate update, CancellationToken token)
{
    const QPointer<PendingNoteEdits> self(this);
    const auto apiClient = m_dependencies.apiClient;
    const auto repository = m_dependencies.recordingsRepository;
    std::exception_ptr failure;
    try {
        if (update.isResend) {
            // The summary's body sets the note's title and tags too: anything older than what the service
            // holds now would undo a change made elsewhere meanwhile.
            auto reading = repository->fetchLatestRecording(update.noteId);
            const Recording note = co_await std::move(reading);
            update.tags.clear();
            for (const Tag &tag : note.tags.value_or(QList<Tag> {})) {
                update.tags.append(tag.name);
            }
            if (isBlank(update.title) && !isBlank(note.title)) {
                update.title = note.title;
            }
        }
        QJsonObject body { { u"recording_id"_s, update.noteId }, { u"content"_s, update.content },
            { u"tags"_s, QJsonArray::fromStringList(update.tags) } };
        if (update.title) {
            body.insert(u"title"_s, *update.title);
        }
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
        reportFailure(update.noteId, summaryGroup, failure,
            { PendingNoteEdit { update.noteId, Field::summary, update.content, update.creationId } });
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
    if (m_newestKept.contains(key) && m_newestKept.value(key).text == text) {
        m_newestKept.remove(key);
    }
    dropHeldEdit(key, text);
    m_refused.remove(key);
    if (listedText(noteId, field) == text) {
        showInLists(noteId, field, std::nullopt);
    }
    if (m_goneNotes.remove(noteId)) {
        Q_EMIT noteStateChanged(noteId);
    }
    startDetached(writeLocally(m_dependencies.appLogger,
        m_dependencies.dbRepository->deletePendingNoteEdit(noteId, field, text), u"Failed to drop a sent note edit"_s,
        { { u"recordingId"_s, noteId }, { u"field"_s, PendingNoteEdit::fieldName(field) } }));
    m_accepted.send(PendingNoteEdit { noteId, field, text, creationId });
}

void PendingNoteEdits::reportFailure(
    const QString &noteId, const QString &group, const std::exception_ptr &failure, const QList<PendingNoteEdit> &sent)
{
    if (isCancelledError(failure)) {
        return;
    }
    // Sending the edit again can never succeed.
    if (recordingsrepository::isGoneFromService(failure)) {
        endGoneEdits(noteId, group, failure, sent);
        return;
    }
    m_dependencies.appLogger->log(u"Failed to save a note edit; it is kept and sent again"_s, AppLogCategory::recording,
        AppLogLevel::error,
        { { u"recordingId"_s, noteId }, { u"fields"_s, group }, { u"error"_s, describeError(failure) } });
    scheduleRetry(noteId);
}

void PendingNoteEdits::endGoneEdits(
    const QString &noteId, const QString &group, const std::exception_ptr &failure, const QList<PendingNoteEdit> &sent)
{
    m_dependencies.appLogger->log(
        u"A note edit was refused for a note the service does not have; it is no longer kept"_s,
        AppLogCategory::recording, AppLogLevel::error,
        { { u"recordingId"_s, noteId }, { u"fields"_s, group }, { u"error"_s, describeError(failure) } });
    const std::optional<qint64> userId = m_dependencies.userSessionManager->currentUserId();
    for (const Field field : groupFields(group == summaryGroup)) {
        // The user's words stay to be copied: a text typed while the save was on its way is the newest,
        // whether or not it is written yet.
        const QString key = fieldKey(noteId, field);
        std::optional<PendingNoteEdit> newest;
        if (m_newestKept.contains(key)) {
            newest = m_newestKept.value(key);
        } else if (m_held.contains(key) && m_held.value(key).userId == userId) {
            newest = m_held.value(key).edit;
        } else if (const auto refused = std::find_if(sent.cbegin(), sent.cend(),
                       [field](const PendingNoteEdit &edit) { return edit.field == field; });
                   refused != sent.cend()) {
            newest = *refused;
        }
        forget(noteId, field);
        if (newest) {
            m_refused.insert(key, *newest);
            showInLists(noteId, field, newest->text);
        }
    }
    m_goneNotes.insert(noteId);
    Q_EMIT noteStateChanged(noteId);
    startDetached(m_dependencies.recordingsRepository->forgetNoteGoneFromService(noteId));
}

bool PendingNoteEdits::isRetryScheduled() const
{
    return std::any_of(m_retries.cbegin(), m_retries.cend(),
        [](const auto &entry) { return !entry.second.timer.isFinished() && !entry.second.timer.isCancelled(); });
}

std::chrono::milliseconds PendingNoteEdits::nextRetryDelay(const QString &noteId) const
{
    const auto retry = m_retries.find(noteId);
    return retry == m_retries.cend() ? firstRetryDelay : retry->second.delay;
}

void PendingNoteEdits::scheduleRetry(const QString &noteId)
{
    if (!m_dependencies.userSessionManager->currentUserId()) {
        return;
    }
    NoteRetry &retry = m_retries[noteId];
    if (!retry.timer.isFinished() && !retry.timer.isCancelled()) {
        return;
    }
    const std::chrono::milliseconds delay = retry.delay;
    retry.delay = std::min(retry.delay * 2, longestRetryDelay);
    const QPointer<PendingNoteEdits> self(this);
    retry.timer
        = TaskHandle([self, clock = m_dependencies.clock, delay, noteId](CancellationToken token) -> QCoro::Task<void> {
              co_await clock->sleep(delay, std::move(token));
              if (self) {
                  self->sendNote(noteId);
              }
          });
}

void PendingNoteEdits::sendKeptEdits()
{
    startDetached(sendRound());
}

void PendingNoteEdits::sendNote(const QString &noteId)
{
    if (m_sendingNotes.contains(noteId)) {
        m_notesToSendAgain.insert(noteId);
        return;
    }
    if (const auto retry = m_retries.find(noteId); retry != m_retries.end()) {
        retry->second.timer.cancel();
    }
    startDetached(sendNoteRound(noteId));
}

bool PendingNoteEdits::isStillSignedIn(qint64 userId, quint64 generation) const
{
    return generation == m_accountGeneration && m_dependencies.userSessionManager->currentUserId() == userId;
}

QCoro::Task<void> PendingNoteEdits::sendRound()
{
    if (!m_dependencies.userSessionManager->currentUserId()) {
        co_return;
    }
    const QPointer<PendingNoteEdits> self(this);
    const auto database = m_dependencies.dbRepository;
    const auto logger = m_dependencies.appLogger;
    QList<PendingNoteEdit> stored;
    try {
        stored = co_await database->fetchPendingNoteEdits(std::nullopt);
    } catch (...) {
        logger->log(u"Failed to read kept note edits"_s, AppLogCategory::recording, AppLogLevel::error,
            { { u"error"_s, describeError(std::current_exception()) } });
    }
    if (!self) {
        co_return;
    }
    QStringList noteIds;
    for (const PendingNoteEdit &edit : withHeldEdits(std::move(stored), std::nullopt)) {
        if (!noteIds.contains(edit.noteId)) {
            noteIds.append(edit.noteId);
        }
        // Kept by an earlier run; a text still being written is newer and shown already.
        if (!m_storing.contains(fieldKey(edit.noteId, edit.field))) {
            showInLists(edit.noteId, edit.field, edit.text);
        }
    }
    // Each note on its own, so one that fails or answers slowly holds no other back.
    for (const QString &noteId : std::as_const(noteIds)) {
        sendNote(noteId);
    }
}

QCoro::Task<void> PendingNoteEdits::sendNoteRound(QString noteId)
{
    const std::optional<qint64> userId = m_dependencies.userSessionManager->currentUserId();
    if (!userId) {
        co_return;
    }
    const QPointer<PendingNoteEdits> self(this);
    const quint64 generation = m_accountGeneration;
    m_sendingNotes.insert(noteId);
    bool failed = false;
    // Title, transcript and notes first: a summary save sends the note's title along.
    for (const bool summary : { false, true }) {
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
    m_sendingNotes.remove(noteId);
    if (!failed && isStillSignedIn(*userId, generation)) {
        // Through: the note's next failure waits the first pause again.
        const auto retry = m_retries.find(noteId);
        if (retry != m_retries.end() && (retry->second.timer.isFinished() || retry->second.timer.isCancelled())) {
            m_retries.erase(retry);
        }
    }
    if (m_notesToSendAgain.remove(noteId)) {
        sendNote(noteId);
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
        if (const std::optional<SummaryUpdate> update = keptSummaryUpdate(kept)) {
            co_await sendSummary(*update, {});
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

} // namespace kestrelune
