#include "notes/MacNotesDetailViewModel.h"

#include "foundation/APIClient.h"
#include "foundation/APIClientProtocol.h"
#include "foundation/MonotonicClock.h"
#include "foundation/NoteTextCleanup.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingsRepository.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

QString recordingBackendId(const Recording &recording)
{
    return recording.recordingId.value_or(recording.id);
}

QCoro::Task<void> pauseThen(std::shared_ptr<MonotonicClock> clock, CancellationToken token, std::function<void()> then)
{
    co_await clock->sleep(MacNotesDetailViewModel::saveDelay, token);
    then();
}

QCoro::Task<void> postSummary(
    std::shared_ptr<APIClientProtocol> apiClient, QString path, QJsonObject body, CancellationToken token)
{
    co_await apiClient->request<EmptyResponse>(std::move(path), HTTPMethod::post, std::move(body), true, token);
}

// What is left to send when the screen closes; nothing here touches the model.
QCoro::Task<void> sendClosingSummary(std::shared_ptr<APIClientProtocol> apiClient,
    std::shared_ptr<RecordingsRepository> repository, QString path, QJsonObject body, QString id)
{
    auto posting = postSummary(apiClient, std::move(path), std::move(body), {});
    co_await std::move(posting);
    co_await repository->fetchRecording(std::move(id));
}

QCoro::Task<void> sendClosingUpdate(std::shared_ptr<RecordingsRepository> repository, QString id,
    std::optional<QString> title, std::optional<QString> transcript, std::optional<QString> note)
{
    co_await repository->updateRecording(std::move(id), std::move(title), std::move(transcript), std::move(note));
}

} // namespace

MacNotesDetailViewModel::Dependencies MacNotesDetailViewModel::sharedDependencies()
{
    ServiceContainer &container = ServiceContainer::shared();
    Dependencies dependencies;
    dependencies.recordingsRepository = container.resolve(servicekey::recordingsRepository);
    dependencies.activeRecordingSessionStore = container.resolve(servicekey::activeRecordingSessionStore);
    dependencies.apiClient = container.resolve(servicekey::apiClient);
    dependencies.clock = MonotonicClock::system();
    return dependencies;
}

std::optional<AICreationResponse> MacNotesDetailViewModel::teamSummaryCreation(const Recording &recording)
{
    if (recording.creations) {
        for (const AICreationResponse &creation : *recording.creations) {
            if (creation.type == u"team-summary"_s) {
                return creation;
            }
        }
    }
    return std::nullopt;
}

QString MacNotesDetailViewModel::seededSummary(const Recording &recording)
{
    const std::optional<AICreationResponse> creation = teamSummaryCreation(recording);
    if (!creation || creation->content.data.text() == nullptr) {
        return {};
    }
    return markdownFromHTML(creation->content.data.text()->trimmed());
}

std::optional<QString> MacNotesDetailViewModel::recordingTranscriptText(const Recording &recording)
{
    if (!recording.transcript) {
        return std::nullopt;
    }
    QString text = *recording.transcript;
    text.replace(u"<b>"_s, QString()).replace(u"</b>"_s, QString());
    text.replace(u"<br/>"_s, u"\n"_s).replace(u"<br />"_s, u"\n"_s).replace(u"<br>"_s, u"\n"_s);
    return text;
}

std::optional<QString> MacNotesDetailViewModel::addedNoteText(const Recording &recording)
{
    if (!recording.attachments) {
        return std::nullopt;
    }
    for (const AttachmentAPI &attachment : *recording.attachments) {
        if (attachment.type != AttachmentType::added_note) {
            continue;
        }
        if (!attachment.description) {
            return std::nullopt;
        }
        static const QRegularExpression asteriskBullet(u"(?m)^([ \\t]*)\\*[ \\t]+"_s);
        QString text = *attachment.description;
        text.replace(u"\r\n"_s, u"\n"_s).replace(u"\r"_s, u"\n"_s);
        text.replace(asteriskBullet, u"\\1- "_s);
        return text;
    }
    return std::nullopt;
}

MacNotesDetailViewModel::MacNotesDetailViewModel(Recording recording, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_currentRecording(std::move(recording))
    , m_localId(m_currentRecording.id)
{
    m_hasSummaryLoadedOnce = !isBlank(seededSummary(m_currentRecording));
    applyRecording(true);
    const QPointer<MacNotesDetailViewModel> self(this);
    m_recordingsSubscription
        = m_dependencies.recordingsRepository->recordingsPublisher().subscribe([self](const QList<Recording> &list) {
              if (self) {
                  self->applyNewerVersions(list);
              }
          });
    if (m_dependencies.activeRecordingSessionStore) {
        m_sessionsSubscription = m_dependencies.activeRecordingSessionStore->subscribe(
            [self](const ActiveRecordingSessionStore::Sessions &sessions) {
                if (!self) {
                    return;
                }
                std::optional<QString> transcript;
                const auto session = sessions.constFind(self->m_localId);
                if (session != sessions.constEnd() && !session->processCompleted && session->transcript) {
                    transcript = session->transcript->trimmed();
                }
                self->applySession(transcript);
            });
    }
}

MacNotesDetailViewModel::~MacNotesDetailViewModel()
{
    // Edits still waiting for their pause are sent now rather than lost with the screen.
    const bool summaryWaiting = !m_summaryPause.isFinished();
    const bool recordingWaiting = !m_recordingPause.isFinished();
    m_summaryPause.cancel();
    m_recordingPause.cancel();
    if (summaryWaiting && m_summaryDraft != m_lastSavedSummaryDraft) {
        if (const std::optional<QJsonObject> body = summaryBody(m_summaryDraft)) {
            startDetached(sendClosingSummary(m_dependencies.apiClient, m_dependencies.recordingsRepository,
                u"/ai-create/"_s + QString::number(teamSummaryCreation(m_currentRecording)->id), *body,
                recordingBackendId(m_currentRecording)));
        }
    }
    if (recordingWaiting) {
        const RecordingFields fields = changedRecordingFields();
        if (!fields.isEmpty()) {
            startDetached(sendClosingUpdate(m_dependencies.recordingsRepository, recordingBackendId(m_currentRecording),
                fields.title, fields.transcript, fields.note));
        }
    }
}

QDateTime MacNotesDetailViewModel::now() const
{
    return m_dependencies.now ? m_dependencies.now() : QDateTime::currentDateTimeUtc();
}

void MacNotesDetailViewModel::setCurrentRecording(const Recording &recording)
{
    m_currentRecording = recording;
    Q_EMIT changed();
}

bool MacNotesDetailViewModel::isTitleDraftBlank() const
{
    return isBlank(m_titleDraft);
}

bool MacNotesDetailViewModel::isTranscriptDraftBlank() const
{
    return isBlank(m_transcriptDraft);
}

bool MacNotesDetailViewModel::isSummaryDraftBlank() const
{
    return isBlank(m_summaryDraft);
}

bool MacNotesDetailViewModel::isAwaitingFirstSummary() const
{
    return !m_hasSummaryLoadedOnce && isSummaryDraftBlank();
}

void MacNotesDetailViewModel::applyRecording(bool isInitialLoad)
{
    const QString title = m_currentRecording.title.value_or(QString());
    const QString summary = seededSummary(m_currentRecording);
    if (!m_hasSummaryLoadedOnce && !isBlank(summary)) {
        m_hasSummaryLoadedOnce = true;
    }
    const bool showsSession = m_sessionTranscript && !isBlank(*m_sessionTranscript);
    const QString transcript
        = showsSession ? *m_sessionTranscript : recordingTranscriptText(m_currentRecording).value_or(QString());
    m_isShowingSessionTranscript = showsSession;
    const QString notes = addedNoteText(m_currentRecording).value_or(QString());

    // An unsaved edit wins over the newer version; the saved value moves first, so the draft's change
    // finds the two equal and schedules nothing.
    const auto seed = [isInitialLoad](QString &draft, QString &lastSaved, QString &initial, const QString &value) {
        if (!isInitialLoad && draft != lastSaved) {
            return false;
        }
        lastSaved = value;
        const bool changed = draft != value;
        draft = value;
        if (isInitialLoad) {
            initial = value;
        }
        return changed;
    };
    const bool titleChanged = seed(m_titleDraft, m_lastSavedTitleDraft, m_initialTitleDraft, title);
    const bool summaryChanged = seed(m_summaryDraft, m_lastSavedSummaryDraft, m_initialSummaryDraft, summary);
    const bool transcriptChanged
        = seed(m_transcriptDraft, m_lastSavedTranscriptDraft, m_initialTranscriptDraft, transcript);
    const bool notesChanged = seed(m_notesDraft, m_lastSavedNotesDraft, m_initialNotesDraft, notes);

    if (isInitialLoad) {
        m_summarySyncState = SummarySyncState::idle;
        m_hasEditedSummary = false;
        m_lastSummaryUpdatedAt.reset();
        m_recordingSyncState = SummarySyncState::idle;
        m_hasEditedRecording = false;
        m_lastRecordingUpdatedAt.reset();
    } else {
        if (summaryChanged) {
            handleSummaryDraftChange();
        }
        if (titleChanged || transcriptChanged || notesChanged) {
            handleRecordingDraftsChange();
        }
        if (m_summaryDraft == m_lastSavedSummaryDraft && m_hasEditedSummary) {
            m_summarySyncState = SummarySyncState::updated;
        }
        if (!hasUnsavedRecordingChanges() && m_hasEditedRecording) {
            m_recordingSyncState = SummarySyncState::updated;
        }
    }
    Q_EMIT changed();
}

void MacNotesDetailViewModel::applyNewerVersions(const QList<Recording> &recordings)
{
    // Two notes without a service id are not thereby the same note.
    const auto same = [this](const Recording &candidate) {
        return candidate.id == m_currentRecording.id
            || (candidate.recordingId && m_currentRecording.recordingId
                && *candidate.recordingId == *m_currentRecording.recordingId);
    };
    const auto entry = std::find_if(recordings.cbegin(), recordings.cend(), same);
    if (entry == recordings.cend() || entry->contentSignature() == m_currentRecording.contentSignature()) {
        return;
    }
    m_currentRecording = *entry;
    applyRecording(false);
}

void MacNotesDetailViewModel::applySession(const std::optional<QString> &sessionTranscript)
{
    if (m_lastSessionTranscript == sessionTranscript) {
        return;
    }
    m_lastSessionTranscript = sessionTranscript;
    m_sessionTranscript = sessionTranscript;
    applyRecording(false);
}

void MacNotesDetailViewModel::setSummaryDraft(const QString &text)
{
    if (text == m_summaryDraft) {
        return;
    }
    m_summaryDraft = text;
    handleSummaryDraftChange();
    Q_EMIT changed();
}

void MacNotesDetailViewModel::setTitleDraft(const QString &text)
{
    if (text != m_titleDraft) {
        m_titleDraft = text;
        handleRecordingDraftsChange();
        Q_EMIT changed();
    }
}

void MacNotesDetailViewModel::setTranscriptDraft(const QString &text)
{
    if (text != m_transcriptDraft) {
        m_transcriptDraft = text;
        handleRecordingDraftsChange();
        Q_EMIT changed();
    }
}

void MacNotesDetailViewModel::setNotesDraft(const QString &text)
{
    if (text != m_notesDraft) {
        m_notesDraft = text;
        handleRecordingDraftsChange();
        Q_EMIT changed();
    }
}

void MacNotesDetailViewModel::handleSummaryDraftChange()
{
    if (!m_hasSummaryLoadedOnce && !isBlank(m_summaryDraft)) {
        m_hasSummaryLoadedOnce = true;
    }
    if (!m_hasEditedSummary && m_summaryDraft != m_initialSummaryDraft) {
        m_hasEditedSummary = true;
    }
    if (m_summaryDraft != m_lastSavedSummaryDraft) {
        m_summarySyncState = SummarySyncState::unsaved;
    } else {
        m_summarySyncState = m_hasEditedSummary ? SummarySyncState::updated : SummarySyncState::idle;
    }
    m_summaryPause.cancel();
    const QPointer<MacNotesDetailViewModel> self(this);
    m_summaryPause = TaskHandle([clock = m_dependencies.clock, self](CancellationToken token) {
        return pauseThen(clock, std::move(token), [self] {
            if (self) {
                self->scheduleSummarySave();
            }
        });
    });
}

void MacNotesDetailViewModel::handleRecordingDraftsChange()
{
    if (!m_hasEditedRecording
        && (m_titleDraft != m_initialTitleDraft || m_transcriptDraft != m_initialTranscriptDraft
            || m_notesDraft != m_initialNotesDraft)) {
        m_hasEditedRecording = true;
    }
    if (hasUnsavedRecordingChanges()) {
        m_recordingSyncState = SummarySyncState::unsaved;
    } else {
        m_recordingSyncState = m_hasEditedRecording ? SummarySyncState::updated : SummarySyncState::idle;
    }
    m_recordingPause.cancel();
    const QPointer<MacNotesDetailViewModel> self(this);
    m_recordingPause = TaskHandle([clock = m_dependencies.clock, self](CancellationToken token) {
        return pauseThen(clock, std::move(token), [self] {
            if (self) {
                self->scheduleRecordingSave();
            }
        });
    });
}

bool MacNotesDetailViewModel::hasUnsavedRecordingChanges() const
{
    return m_titleDraft != m_lastSavedTitleDraft || m_transcriptDraft != m_lastSavedTranscriptDraft
        || m_notesDraft != m_lastSavedNotesDraft;
}

MacNotesDetailViewModel::RecordingFields MacNotesDetailViewModel::changedRecordingFields() const
{
    RecordingFields fields;
    if (m_titleDraft != m_lastSavedTitleDraft && !isBlank(m_titleDraft)) {
        fields.title = m_titleDraft;
    }
    if (m_transcriptDraft != m_lastSavedTranscriptDraft && !isBlank(m_transcriptDraft)) {
        fields.transcript = m_transcriptDraft;
    }
    if (m_notesDraft != m_lastSavedNotesDraft) {
        fields.note = m_notesDraft;
    }
    return fields;
}

std::optional<QJsonObject> MacNotesDetailViewModel::summaryBody(const QString &content) const
{
    if (!teamSummaryCreation(m_currentRecording) || content == m_lastSavedSummaryDraft || isBlank(content)) {
        return std::nullopt;
    }
    QJsonArray tags;
    if (m_currentRecording.tags) {
        for (const Tag &tag : *m_currentRecording.tags) {
            tags.append(tag.name);
        }
    }
    QJsonObject body { { u"recording_id"_s, recordingBackendId(m_currentRecording) }, { u"content"_s, content },
        { u"tags"_s, tags } };
    // A blank title would erase the note's title on the service: the saved one goes instead.
    if (!isBlank(m_titleDraft)) {
        body.insert(u"title"_s, m_titleDraft);
    } else if (!isBlank(m_lastSavedTitleDraft)) {
        body.insert(u"title"_s, m_lastSavedTitleDraft);
    }
    return body;
}

void MacNotesDetailViewModel::scheduleSummarySave()
{
    if (m_summaryDraft == m_lastSavedSummaryDraft) {
        return;
    }
    m_summarySaveTask.cancel();
    // The handle starts the save at once, while the model is certainly there.
    m_summarySaveTask = TaskHandle(
        [this, content = m_summaryDraft](CancellationToken token) { return saveSummary(content, std::move(token)); });
}

void MacNotesDetailViewModel::scheduleRecordingSave()
{
    if (!hasUnsavedRecordingChanges()) {
        return;
    }
    m_recordingSaveTask.cancel();
    m_recordingSaveTask = TaskHandle([this, fields = changedRecordingFields()](
                                         CancellationToken token) { return saveRecording(fields, std::move(token)); });
}

QCoro::Task<void> MacNotesDetailViewModel::saveSummary(QString content, CancellationToken token)
{
    const std::optional<QJsonObject> body = summaryBody(content);
    if (!body) {
        co_return;
    }
    const QPointer<MacNotesDetailViewModel> self(this);
    m_summarySyncState = SummarySyncState::updating;
    Q_EMIT changed();
    const QString path = u"/ai-create/"_s + QString::number(teamSummaryCreation(m_currentRecording)->id);
    const QString id = recordingBackendId(m_currentRecording);
    const auto repository = m_dependencies.recordingsRepository;
    try {
        auto posting = postSummary(m_dependencies.apiClient, path, *body, token);
        co_await std::move(posting);
        co_await repository->fetchRecording(id);
        token.throwIfCancelled();
        if (!self) {
            co_return;
        }
        m_lastSavedSummaryDraft = content;
        m_lastSummaryUpdatedAt = now();
        m_summarySyncState
            = m_summaryDraft == m_lastSavedSummaryDraft ? SummarySyncState::updated : SummarySyncState::unsaved;
    } catch (const CancelledError &) {
        if (!self) {
            co_return;
        }
        m_summarySyncState
            = m_summaryDraft == m_lastSavedSummaryDraft ? SummarySyncState::idle : SummarySyncState::unsaved;
    } catch (const std::exception &) {
        if (!self) {
            co_return;
        }
        // The failure shows in the state; the next edit sends the summary again.
        m_summarySyncState = SummarySyncState::failed;
    }
    Q_EMIT changed();
}

QCoro::Task<void> MacNotesDetailViewModel::saveRecording(RecordingFields fields, CancellationToken token)
{
    if (fields.isEmpty()) {
        co_return;
    }
    const QPointer<MacNotesDetailViewModel> self(this);
    m_recordingSyncState = SummarySyncState::updating;
    Q_EMIT changed();
    const auto repository = m_dependencies.recordingsRepository;
    try {
        Recording updated = co_await repository->updateRecording(
            recordingBackendId(m_currentRecording), fields.title, fields.transcript, fields.note);
        token.throwIfCancelled();
        if (!self) {
            co_return;
        }
        m_currentRecording = std::move(updated);
        if (fields.title) {
            m_lastSavedTitleDraft = *fields.title;
        }
        if (fields.transcript) {
            m_lastSavedTranscriptDraft = *fields.transcript;
        }
        if (fields.note) {
            m_lastSavedNotesDraft = *fields.note;
        }
        m_lastRecordingUpdatedAt = now();
        m_recordingSyncState = hasUnsavedRecordingChanges() ? SummarySyncState::unsaved : SummarySyncState::updated;
    } catch (const CancelledError &) {
        if (!self) {
            co_return;
        }
        m_recordingSyncState = hasUnsavedRecordingChanges() ? SummarySyncState::unsaved : SummarySyncState::idle;
    } catch (const std::exception &) {
        if (!self) {
            co_return;
        }
        // The failure shows in the state; the next edit sends every field still differing.
        m_recordingSyncState = SummarySyncState::failed;
    }
    Q_EMIT changed();
}

} // namespace kestrelune
