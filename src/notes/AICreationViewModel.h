#pragma once

#include "foundation/AppLogEntry.h"
#include "foundation/Cancellation.h"
#include "model/Recording.h"
#include "notes/RecordingRowRegenerationState.h"
#include "platform/Error.h"
#include "recordings/CreationServiceProtocol.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelune {

class AppLogger;
class MonotonicClock;
class RecordingsRepository;

// Regenerates a note's title, transcript or summary and switches its recording type, publishing which
// note is concerned and a progress text for the list rows and the note screen. One instance serves
// the whole main window, so at most one regeneration runs at a time in the application. It shows
// nothing itself: every failure is logged under `creations` and ends the operation, and a failed
// regeneration (also one given up after the time limit) is announced for the window to tell the user;
// the note keeps what it had. Main thread only.
class AICreationViewModel : public QObject {
    Q_OBJECT

public:
    // The processing of a regeneration gave no final status within the time limit.
    class TimedOutError : public Error {
    public:
        [[nodiscard]] QString errorDescription() const override;
    };

    struct Dependencies {
        std::shared_ptr<CreationServiceProtocol> creationService;
        std::shared_ptr<RecordingsRepository> recordingsRepository;
        std::shared_ptr<AppLogger> appLogger;
        std::shared_ptr<MonotonicClock> clock;
        // How long a transcript or summary regeneration waits for a final status.
        std::chrono::milliseconds statusTimeLimit { std::chrono::minutes(10) };
    };

    // The services of the shared container's keys `creationService`, `recordingsRepository` and
    // `appLogger`, on the system clock.
    [[nodiscard]] static Dependencies sharedDependencies();

    explicit AICreationViewModel(Dependencies dependencies, QObject *parent = nullptr);
    ~AICreationViewModel() override;

    [[nodiscard]] bool isRegeneratingTitle() const { return m_progress.isRegeneratingTitle; }
    [[nodiscard]] bool isRegeneratingTranscript() const { return m_progress.isRegeneratingTranscript; }
    [[nodiscard]] bool isRegeneratingSummary() const { return m_progress.isRegeneratingSummary; }
    [[nodiscard]] bool isTogglingRecordingType() const { return m_progress.togglingRecordingTypeId.has_value(); }
    [[nodiscard]] const std::optional<QString> &regeneratingRecordingId() const
    {
        return m_progress.regeneratingRecordingId;
    }
    [[nodiscard]] const std::optional<QString> &togglingRecordingTypeId() const
    {
        return m_progress.togglingRecordingTypeId;
    }
    [[nodiscard]] const std::optional<QString> &titleRegenerationProgress() const
    {
        return m_progress.titleRegenerationProgress;
    }
    [[nodiscard]] const std::optional<QString> &transcriptRegenerationProgress() const
    {
        return m_progress.transcriptRegenerationProgress;
    }
    [[nodiscard]] const std::optional<QString> &summaryRegenerationProgress() const
    {
        return m_progress.summaryRegenerationProgress;
    }
    // A title, transcript or summary regeneration runs; a type switch does not count.
    [[nodiscard]] bool isRegenerating() const;
    // Everything above in one value, as the list rows take it.
    [[nodiscard]] const AICreationProgress &progress() const { return m_progress; }

    // Each returns at once, changing nothing, while a regeneration runs.
    QCoro::Task<void> regenerateTitle(Recording recording);
    QCoro::Task<void> regenerateTranscript(Recording recording);
    // Regenerates the note's first "team-summary" creation; a note without one is left alone.
    QCoro::Task<void> regenerateSummary(Recording recording);
    // The note as the service returns it after the switch; absent when refused or failed.
    QCoro::Task<std::optional<Recording>> toggleRecordingType(Recording recording);

    [[nodiscard]] static AppLogMetadata makeLogMetadata(
        const Recording &recording, const std::optional<QString> &errorDescription = std::nullopt);

Q_SIGNALS:
    // After any of the published values changed.
    void progressChanged();
    // A title, transcript or summary regeneration ended without its result, after the progress was
    // cleared: what did not happen ("Couldn’t regenerate summary") and the failure's description.
    void regenerationFailed(const QString &title, const QString &description);

private:
    void setProgress(AICreationProgress progress);
    void resetRegenerationState();
    // Clears the progress and, after a failure, announces it under the title.
    void endRegeneration(const QString &failedTitle, const std::optional<QString> &failure);
    void log(const QString &message, const Recording &recording, AppLogLevel level = AppLogLevel::info,
        const std::optional<QString> &errorDescription = std::nullopt);
    void handleTranscriptStatus(const QString &localId, FirebaseRecordingStatus status);
    void handleSummaryStatus(const QString &localId, qint64 creationId, AICreationStatus status);
    // Awaits the monitor, ending it with TimedOutError once the time limit has passed.
    QCoro::Task<void> withTimeLimit(std::function<QCoro::Task<void>(CancellationToken)> monitor);

    Dependencies m_dependencies;
    AICreationProgress m_progress;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace kestrelune
