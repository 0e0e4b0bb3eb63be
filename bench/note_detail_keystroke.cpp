// Keystroke-to-repaint latency of the note screen showing a note with a 100 KB transcript: each
// character typed in the middle of the Transcript pane goes through the editor, the screen's drafts
// model and the screen's refresh, and the screen repaints, as one timed step.
// Usage: bench_note_detail_keystroke [kilobytes]   (default 100)
#include "InstantAPIClient.h"
#include "NullDatabase.h"
#include "ThreadCPU.h"

#include "accounts/UserSessionManaging.h"
#include "askai/repository/AskAIChatRepository.h"
#include "askai/service/AIChatServiceImpl.h"
#include "askai/service/AskAIHistoryService.h"
#include "foundation/AppLogger.h"
#include "foundation/MonotonicClock.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/PendingNoteEdits.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUsageEventBus.h"
#include "recordings/RecordingsRepository.h"
#include "ui/PlainTextEditView.h"
#include "ui/notes/detail/MacNotesDetailView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextBlock>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kestrelune;
using kestrelune::bench::InstantAPIClient;
using kestrelune::bench::NullDatabase;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int keystrokes = 400;

class SignedInUser final : public UserSessionManaging {
public:
    [[nodiscard]] std::optional<qint64> currentUserId() const override { return 1; }
};

QString transcriptOfSize(qsizetype bytes)
{
    const QString line = QStringLiteral(
        "[00:%1:12] Speaker %2: We went through the launch checklist again and agreed that the beta ships on "
        "Friday, with the release notes kept short and support told first.\n");
    QString transcript;
    for (int index = 0; transcript.toUtf8().size() < bytes; ++index) {
        transcript += line.arg(index % 60, 2, 10, QLatin1Char('0')).arg(index % 3 + 1);
    }
    return transcript;
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

void type(QWidget *target, QChar character)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(character));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(character));
    QApplication::sendEvent(target, &release);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const qsizetype kilobytes = argc > 1 ? std::atoi(argv[1]) : 100;

    const auto api = std::make_shared<InstantAPIClient>();
    // The share state the screen loads when it opens: nobody invited.
    api->body = QByteArrayLiteral(R"({"users":[]})");
    const auto sessions = std::make_shared<ActiveRecordingSessionStore>();
    RecordingService::Dependencies serviceDependencies;
    serviceDependencies.apiClient = api;
    serviceDependencies.activeRecordingSessionStore = sessions;
    serviceDependencies.recordingUsageEventBus = std::make_shared<RecordingUsageEventBus>();
    const auto service = std::make_shared<RecordingService>(std::move(serviceDependencies));
    RecordingsRepository::Dependencies repositoryDependencies;
    repositoryDependencies.apiClient = api;
    repositoryDependencies.recordingService = service;
    repositoryDependencies.dbRepository = std::make_shared<NullDatabase>();
    repositoryDependencies.activeRecordingSessionStore = sessions;
    const auto repository = std::make_shared<RecordingsRepository>(std::move(repositoryDependencies));

    Recording note(QStringLiteral("bench-note"), QDateTime::currentDateTime());
    note.recordingId = note.id;
    note.title = QStringLiteral("Launch review");
    note.transcript = transcriptOfSize(kilobytes * 1024);
    note.recording_type = 1;
    note.isProcessed = true;
    note.duration = 3'600'000;

    // Nothing answers the closing save, so its failure is logged, quietly, in a folder of its own.
    QTemporaryDir logs;
    AppLogger::Options logOptions;
    logOptions.logsFolder = logs.filePath(QStringLiteral("Logs"));
    logOptions.systemLog = std::make_shared<kestrelune::bench::NoSystemLog>();
    PendingNoteEdits::Dependencies edits;
    edits.appLogger = std::make_shared<AppLogger>(std::move(logOptions));
    edits.recordingsRepository = repository;
    edits.dbRepository = std::make_shared<NullDatabase>();
    edits.apiClient = api;
    edits.userSessionManager = std::make_shared<SignedInUser>();
    edits.clock = MonotonicClock::system();

    MacNotesDetailView::Dependencies dependencies;
    dependencies.recordingsRepository = repository;
    dependencies.activeRecordingSessionStore = sessions;
    dependencies.pendingNoteEdits = std::make_shared<PendingNoteEdits>(std::move(edits));
    dependencies.webAppURL = QStringLiteral("https://app.example");
    dependencies.writeClipboard = [](const QString &) {};
    dependencies.shareServices = { service, repository };
    // The screen docks the note's Ask AI chat; its requests get the same instant answers.
    const auto chatService = std::make_shared<AIChatServiceImpl>(api);
    dependencies.askAI = AskAIViewModel::Dependencies { chatService, std::make_shared<AskAIHistoryService>(api),
        std::make_shared<AskAIChatRepository>(chatService) };
    MacNotesDetailView screen(note, std::move(dependencies));
    screen.resize(1000, 720);
    screen.show();
    QApplication::processEvents();

    auto *editor = screen.tabContent()->findChild<PlainTextEditView *>();
    if (editor == nullptr) {
        std::fprintf(stderr, "the Transcript pane shows no editor\n");
        return 1;
    }
    PlainNSTextView *view = editor->textView();
    view->setFocus();
    const QTextBlock block = view->document()->findBlockByNumber(view->document()->blockCount() / 2);
    view->setSelectedRange({ block.position() + block.length() - 1, 0 });
    QApplication::processEvents();

    std::vector<double> milliseconds;
    for (int index = 0; index < keystrokes; ++index) {
        const auto started = Clock::now();
        type(view, index % 8 == 7 ? QChar(u' ') : QChar(u'a' + index % 26));
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        screen.repaint();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    std::printf("transcript: %lld bytes, %d lines, platform %s\n",
        static_cast<long long>(note.transcript->toUtf8().size()), view->document()->blockCount(),
        qPrintable(QGuiApplication::platformName()));
    std::printf("%d keystrokes: median %.2f ms, p90 %.2f ms, max %.2f ms\n", keystrokes, percentile(milliseconds, 0.5),
        percentile(milliseconds, 0.9), percentile(milliseconds, 1.0));
    return 0;
}
