#include "notes/AICreationViewModel.h"

#include "foundation/AppLogger.h"
#include "foundation/MonotonicClock.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/Error.h"
#include "recordings/RecordingsRepository.h"

#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

QString statusName(AICreationStatus status)
{
    switch (status) {
    case AICreationStatus::started:
        return u"started"_s;
    case AICreationStatus::finished:
        return u"finished"_s;
    case AICreationStatus::unknown:
        break;
    }
    return u"unknown"_s;
}

QCoro::Task<void> cancelAfter(std::shared_ptr<MonotonicClock> clock, std::chrono::milliseconds limit,
    CancellationToken monitorToken, std::shared_ptr<bool> timedOut, CancellationToken token)
{
    co_await clock->sleep(limit, token);
    *timedOut = true;
    monitorToken.cancel();
}

} // namespace

QString AICreationViewModel::TimedOutError::errorDescription() const
{
    return u"The regeneration did not finish in time."_s;
}

AICreationViewModel::Dependencies AICreationViewModel::sharedDependencies()
{
    ServiceContainer &container = ServiceContainer::shared();
    Dependencies dependencies;
    dependencies.creationService = container.resolve(servicekey::creationService);
    dependencies.recordingsRepository = container.resolve(servicekey::recordingsRepository);
    dependencies.appLogger = container.resolve(servicekey::appLogger);
    dependencies.clock = MonotonicClock::system();
    return dependencies;
}

AICreationViewModel::AICreationViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
}

AICreationViewModel::~AICreationViewModel() = default;

bool AICreationViewModel::isRegenerating() const
{
    return m_progress.isRegeneratingTitle || m_progress.isRegeneratingTranscript || m_progress.isRegeneratingSummary;
}

AppLogMetadata AICreationViewModel::makeLogMetadata(
    const Recording &recording, const std::optional<QString> &errorDescription)
{
    AppLogMetadata metadata {
        { u"recording_id"_s, recording.id },
        { u"backend_recording_id"_s, recording.recordingId.value_or(u"nil"_s) },
        { u"title"_s, recording.title.value_or(u"nil"_s) },
        { u"status"_s, recording.status ? displayText(*recording.status) : u"nil"_s },
    };
    if (errorDescription) {
        metadata.insert(u"error"_s, *errorDescription);
    }
    return metadata;
}

void AICreationViewModel::setProgress(AICreationProgress progress)
{
    if (progress != m_progress) {
        m_progress = std::move(progress);
        Q_EMIT progressChanged();
    }
}

void AICreationViewModel::resetRegenerationState()
{
    AICreationProgress progress = m_progress;
    progress.isRegeneratingTitle = false;
    progress.isRegeneratingTranscript = false;
    progress.isRegeneratingSummary = false;
    progress.regeneratingRecordingId.reset();
    progress.titleRegenerationProgress.reset();
    progress.transcriptRegenerationProgress.reset();
    progress.summaryRegenerationProgress.reset();
    setProgress(std::move(progress));
}

void AICreationViewModel::endRegeneration(const QString &failedTitle, const std::optional<QString> &failure)
{
    resetRegenerationState();
    if (failure) {
        Q_EMIT regenerationFailed(failedTitle, *failure);
    }
}

void AICreationViewModel::log(const QString &message, const Recording &recording, AppLogLevel level,
    const std::optional<QString> &errorDescription)
{
    if (m_dependencies.appLogger) {
        m_dependencies.appLogger->log(
            message, AppLogCategory::creations, level, makeLogMetadata(recording, errorDescription));
    }
}

QCoro::Task<void> AICreationViewModel::withTimeLimit(std::function<QCoro::Task<void>(CancellationToken)> monitor)
{
    const CancellationToken monitorToken;
    const auto timedOut = std::make_shared<bool>(false);
    TaskHandle timer(
        [clock = m_dependencies.clock, limit = m_dependencies.statusTimeLimit, monitorToken, timedOut](
            CancellationToken token) { return cancelAfter(clock, limit, monitorToken, timedOut, std::move(token)); });
    try {
        auto waiting = monitor(monitorToken);
        co_await std::move(waiting);
    } catch (const CancelledError &) {
        timer.cancel();
        if (*timedOut) {
            throw TimedOutError();
        }
        throw;
    }
    timer.cancel();
}

QCoro::Task<void> AICreationViewModel::regenerateTitle(Recording recording)
{
    if (isRegenerating()) {
        co_return;
    }
    const QPointer<AICreationViewModel> self(this);
    AICreationProgress progress = m_progress;
    progress.isRegeneratingTitle = true;
    progress.regeneratingRecordingId = recording.id;
    progress.titleRegenerationProgress = u"Regenerating title..."_s;
    setProgress(std::move(progress));
    log(u"Title regeneration started"_s, recording);
    std::optional<QString> failure;
    const auto service = m_dependencies.creationService;
    const auto repository = m_dependencies.recordingsRepository;
    try {
        auto request = service->regenerateTitle(backendId(recording));
        co_await std::move(request);
        if (!self) {
            co_return;
        }
        log(u"Title regeneration API completed; refreshing recording"_s, recording);
        auto refresh = repository->fetchRecording(backendId(recording));
        co_await std::move(refresh);
        if (!self) {
            co_return;
        }
        log(u"Title regeneration refresh completed"_s, recording);
    } catch (const std::exception &error) {
        if (!self) {
            co_return;
        }
        failure = describeError(error);
        log(u"Title regeneration failed"_s, recording, AppLogLevel::error, failure);
    }
    endRegeneration(u"Couldn’t regenerate title"_s, failure);
}

void AICreationViewModel::handleTranscriptStatus(const QString &localId, FirebaseRecordingStatus status)
{
    if (m_dependencies.appLogger) {
        m_dependencies.appLogger->log(u"Transcript regeneration status received"_s, AppLogCategory::creations,
            AppLogLevel::info, { { u"recording_id"_s, localId }, { u"status"_s, displayText(status) } });
    }
    std::optional<QString> text;
    if (status == FirebaseRecordingStatus::transcriptGenerationStarted) {
        text = u"Regenerating transcript..."_s;
    } else if (status == FirebaseRecordingStatus::transcriptGenerated
        || status == FirebaseRecordingStatus::titleGenerated || status == FirebaseRecordingStatus::processCompleted) {
        text = u"Finalizing..."_s;
    }
    if (text) {
        AICreationProgress progress = m_progress;
        progress.transcriptRegenerationProgress = text;
        setProgress(std::move(progress));
    }
}

QCoro::Task<void> AICreationViewModel::regenerateTranscript(Recording recording)
{
    if (isRegenerating()) {
        co_return;
    }
    const QPointer<AICreationViewModel> self(this);
    AICreationProgress progress = m_progress;
    progress.isRegeneratingTranscript = true;
    progress.regeneratingRecordingId = recording.id;
    progress.transcriptRegenerationProgress = u"Starting transcript regeneration..."_s;
    setProgress(std::move(progress));
    log(u"Transcript regeneration started"_s, recording);
    std::optional<QString> failure;
    const auto service = m_dependencies.creationService;
    const auto repository = m_dependencies.recordingsRepository;
    const QString localId = recording.id;
    const QString serviceId = backendId(recording);
    try {
        auto request = service->regenerateTranscript(serviceId);
        co_await std::move(request);
        if (!self) {
            co_return;
        }
        // Statuses are handled from the event loop, after the monitor's callback has returned.
        auto onStatus = [self, localId](FirebaseRecordingStatus status) {
            QTimer::singleShot(0, self, [self, localId, status] {
                if (self) {
                    self->handleTranscriptStatus(localId, status);
                }
            });
        };
        auto waiting = withTimeLimit([service, serviceId, onStatus](CancellationToken token) {
            return service->monitorRecordingStatus(serviceId, onStatus, std::move(token));
        });
        co_await std::move(waiting);
        if (!self) {
            co_return;
        }
        log(u"Transcript regeneration completed; refreshing recording"_s, recording);
        auto refresh = repository->fetchRecording(serviceId);
        co_await std::move(refresh);
        if (!self) {
            co_return;
        }
        log(u"Transcript regeneration refresh completed"_s, recording);
    } catch (const std::exception &error) {
        if (!self) {
            co_return;
        }
        failure = describeError(error);
        log(u"Transcript regeneration failed"_s, recording, AppLogLevel::error, failure);
    }
    endRegeneration(u"Couldn’t regenerate transcript"_s, failure);
}

void AICreationViewModel::handleSummaryStatus(const QString &localId, qint64 creationId, AICreationStatus status)
{
    if (m_dependencies.appLogger) {
        m_dependencies.appLogger->log(u"Summary regeneration status received"_s, AppLogCategory::creations,
            AppLogLevel::info,
            { { u"recording_id"_s, localId }, { u"creation_id"_s, QString::number(creationId) },
                { u"status"_s, statusName(status) } });
    }
    if (status == AICreationStatus::unknown) {
        return;
    }
    AICreationProgress progress = m_progress;
    progress.summaryRegenerationProgress
        = status == AICreationStatus::started ? u"Regenerating summary..."_s : u"Finalizing..."_s;
    setProgress(std::move(progress));
}

QCoro::Task<void> AICreationViewModel::regenerateSummary(Recording recording)
{
    if (isRegenerating() || !recording.creations) {
        co_return;
    }
    const auto creation = std::find_if(recording.creations->cbegin(), recording.creations->cend(),
        [](const AICreationResponse &candidate) { return candidate.type == u"team-summary"_s; });
    if (creation == recording.creations->cend()) {
        co_return;
    }
    const qint64 creationId = creation->id;
    const QPointer<AICreationViewModel> self(this);
    AICreationProgress progress = m_progress;
    progress.isRegeneratingSummary = true;
    progress.regeneratingRecordingId = recording.id;
    progress.summaryRegenerationProgress = u"Starting summary regeneration..."_s;
    setProgress(std::move(progress));
    log(u"Summary regeneration started"_s, recording);
    std::optional<QString> failure;
    const auto service = m_dependencies.creationService;
    const auto repository = m_dependencies.recordingsRepository;
    const QString localId = recording.id;
    try {
        auto request = service->regenerateCreation(creationId);
        co_await std::move(request);
        if (!self) {
            co_return;
        }
        auto onStatus = [self, localId, creationId](AICreationStatus status) {
            QTimer::singleShot(0, self, [self, localId, creationId, status] {
                if (self) {
                    self->handleSummaryStatus(localId, creationId, status);
                }
            });
        };
        auto waiting = withTimeLimit([service, creationId, onStatus](CancellationToken token) {
            return service->monitorAICreationStatus(creationId, onStatus, std::move(token));
        });
        co_await std::move(waiting);
        if (!self) {
            co_return;
        }
        log(u"Summary regeneration completed; refreshing recording"_s, recording);
        auto refresh = repository->fetchRecording(backendId(recording));
        co_await std::move(refresh);
        if (!self) {
            co_return;
        }
        log(u"Summary regeneration refresh completed"_s, recording);
    } catch (const std::exception &error) {
        if (!self) {
            co_return;
        }
        failure = describeError(error);
        log(u"Summary regeneration failed"_s, recording, AppLogLevel::error, failure);
    }
    endRegeneration(u"Couldn’t regenerate summary"_s, failure);
}

QCoro::Task<std::optional<Recording>> AICreationViewModel::toggleRecordingType(Recording recording)
{
    if (isRegenerating() || isTogglingRecordingType()) {
        co_return std::nullopt;
    }
    const QString serviceId = backendId(recording);
    if (serviceId.trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    const bool follow = recording.recording_type == 1 || recording.recording_type == 4;
    const QPointer<AICreationViewModel> self(this);
    AICreationProgress progress = m_progress;
    progress.togglingRecordingTypeId = recording.id;
    setProgress(std::move(progress));
    std::optional<Recording> result;
    const auto repository = m_dependencies.recordingsRepository;
    try {
        auto toggling = repository->toggleRecordingType(serviceId, follow);
        result = co_await std::move(toggling);
    } catch (const std::exception &error) {
        result.reset();
        if (self) {
            self->log(u"Recording type switch failed"_s, recording, AppLogLevel::error, describeError(error));
        }
    }
    if (self) {
        AICreationProgress done = self->m_progress;
        done.togglingRecordingTypeId.reset();
        self->setProgress(std::move(done));
    }
    co_return result;
}

} // namespace kestrelune
