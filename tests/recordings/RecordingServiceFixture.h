/*
 * Builds a recording service whose remote ends are fakes on the local machine, and lets a test
 * steer and inspect it. The constructor creates the collaborators and hands them over in one
 * Dependencies value, while the fixture keeps its own references to several of them. A test can
 * seed a state with track, let the service work, then look at entry, apiRequests or the log. The
 * service's waits do not end with time: each stays suspended until releaseSleeps is called.
 */
#pragma once

#include "foundation/APIClient.h"
#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "loopback/FakeHttpService.h"
#include "loopback/FakeRealtimeDatabase.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/FirebaseManager.h"
#include "recordings/RecordingRecoveryStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUsageEventBus.h"
#include "support/RecoveryTestSupport.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace kestrelune::test {

// Where the realtime database reports the processing of the recording "rec-1", and where the
// service answers with its detail.
inline const QString statusNode = QStringLiteral("/processStatuses/recording/rec-1");
inline const QString detailPath = QStringLiteral("/api/recordings/rec-1");

// A recording service over the loopback REST service and realtime database, real recovery folders
// and a logger writing into a temporary folder. Its waits are recorded and held until released.
struct RecordingServiceFixture {
    // Discards what the logger would send to the system log, so tests leave no entries there; the
    // log files below the temporary folder are what logLines reads.
    class SilentSystemLog final : public SystemLogWriter {
    public:
        void write(const SystemLogRecord &) override { }
    };

    // Declared first and therefore destroyed last, so the folder is removed after the fixture has
    // let go of the recovery store and the logger that work inside it.
    QTemporaryDir dir;
    FakeHttpService api;
    FakeRealtimeDatabase database;
    std::shared_ptr<FirebaseManager> firebase;
    std::shared_ptr<RecordingRecoveryStore> recovery;
    std::shared_ptr<ActiveRecordingSessionStore> sessions = std::make_shared<ActiveRecordingSessionStore>();
    std::shared_ptr<AppLogger> logger;
    // Keeps every requested duration in order, even after the wait is released, whereas heldSleeps
    // holds only the waits still pending.
    QList<std::chrono::milliseconds> sleeps;
    QList<std::function<void(int)>> heldSleeps;
    std::unique_ptr<RecordingService> service;

    RecordingServiceFixture()
    {
        RealtimeDatabaseConfiguration configuration;
        configuration.databaseURL = database.url();
        firebase = std::make_shared<FirebaseManager>(std::make_shared<RealtimeDatabase>(configuration));
        recovery = std::make_shared<RecordingRecoveryStore>(dir.filePath(QStringLiteral("RecordingRecovery")),
            std::make_shared<FakeAudioMixer>(), [] { return std::optional<qint64>(7); });
        AppLogger::Options options;
        // logLines looks in this same subfolder, so the two names have to stay equal.
        options.logsFolder = dir.filePath(QStringLiteral("Logs"));
        options.subsystem = QStringLiteral("test.kestrelune");
        options.systemLog = std::make_shared<SilentSystemLog>();
        logger = std::make_shared<AppLogger>(std::move(options));

        RecordingService::Dependencies dependencies;
        dependencies.apiClient
            = std::make_shared<APIClient>(api.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("bearer-secret"); });
        dependencies.firebaseManager = firebase;
        dependencies.recordingRecoveryStore = recovery;
        dependencies.activeRecordingSessionStore = sessions;
        dependencies.recordingUsageEventBus = std::make_shared<RecordingUsageEventBus>();
        dependencies.appLogger = logger;
        // Captures the fixture's address, so the fixture must stay in place for as long as the
        // service can ask for a wait.
        dependencies.sleeper = [this](std::chrono::milliseconds duration) -> QCoro::Task<void> {
            sleeps.append(duration);
            const detail::Suspension suspension { CancellationToken {} };
            // The waker must be stored before co_await, because from then on the coroutine is
            // suspended and only that waker can be used here to resume it.
            heldSleeps.append(suspension.waker());
            co_await suspension;
        };
        service = std::make_unique<RecordingService>(std::move(dependencies));
    }

    ~RecordingServiceFixture()
    {
        // The service goes first, while the lists its sleeper appends to and both fakes still
        // exist. Then the fixture drops its own reference to the manager, still ahead of the
        // database fake it connects to.
        service.reset();
        firebase.reset();
    }

    // A copy would share a sleeper that still points at the first fixture. Declaring these also
    // keeps the compiler from generating moves.
    RecordingServiceFixture(const RecordingServiceFixture &) = delete;
    RecordingServiceFixture &operator=(const RecordingServiceFixture &) = delete;

    void releaseSleeps()
    {
        // Takes the list out before waking anyone, since a resumed coroutine may wait again at
        // once and append to heldSleeps. With two held waits that both wait again, this call wakes
        // two and leaves two new ones for the next call.
        for (const auto &wake : std::exchange(heldSleeps, {})) {
            wake(0);
        }
    }

    void track(const QString &id, FirebaseRecordingStatus status = FirebaseRecordingStatus::formatTranscriptStarted)
    {
        // Changes a copy and sends it back whole, so other entries survive; an entry with the same
        // id is replaced.
        RecordingService::ActiveRecordings recordings = service->activeRecordings().value();
        recordings.insert(id, RecordingState(id, status));
        service->activeRecordings().send(std::move(recordings));
    }

    [[nodiscard]] std::optional<RecordingState> entry(const QString &id)
    {
        // The local copy keeps the iterator and the end it is compared with in the same container,
        // and the state is copied out before that container goes away.
        const RecordingService::ActiveRecordings recordings = service->activeRecordings().value();
        const auto found = recordings.constFind(id);
        return found == recordings.cend() ? std::nullopt : std::optional<RecordingState>(found.value());
    }

    [[nodiscard]] QList<RecordedRequest> apiRequests(const QByteArray &method, const QString &path) const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : api.requests()) {
            if (request.method == method && request.path == path) {
                found.append(request);
            }
        }
        return found;
    }

    // Every log line written so far.
    [[nodiscard]] QStringList logLines()
    {
        // Lines still waiting in the logger would otherwise be missing from the files read below.
        logger->flush();
        QStringList lines;
        // Files come in no particular order, so the order of lines can be relied on only within
        // one file.
        for (QDirIterator files(dir.filePath(QStringLiteral("Logs")), QDir::Files, QDirIterator::Subdirectories);
             files.hasNext();) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly)) {
                lines += QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
            }
        }
        return lines;
    }

    // The part of each log line after its time stamp: "[level] [category] message | metadata".
    [[nodiscard]] QStringList logEntries()
    {
        QStringList entries;
        for (const QString &line : logLines()) {
            // Cuts at the first bracket: "10:15 [info] [api] done" becomes "[info] [api] done". A
            // line without a bracket is kept whole.
            entries.append(line.mid(line.indexOf(u'[')));
        }
        return entries;
    }
};

// An absent title or transcript leaves its key out instead of writing a JSON null, while an empty
// string is still written.
inline QJsonObject recordingDetailJSON(
    const QString &id, const std::optional<QString> &title, const std::optional<QString> &transcript)
{
    QJsonObject detail { { QStringLiteral("id"), id }, { QStringLiteral("duration"), 1200 },
        { QStringLiteral("created_at"), QStringLiteral("2024-03-05T10:15:30.000000Z") } };
    if (title) {
        detail.insert(QStringLiteral("title"), *title);
    }
    if (transcript) {
        detail.insert(QStringLiteral("transcript"), *transcript);
    }
    return detail;
}

} // namespace kestrelune::test
