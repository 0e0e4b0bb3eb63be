#include "DevServiceFixture.h"

#include "support/PrivatePulseServer.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include "model/RecordingDetail.h"
#include "recordingsession/RecordingViewModel.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// A recording made the way the app makes one, against the local service: the real engine records a
// pipe source of a private sound server, the live transcript comes from the service's scripted
// proxy, and the stop hands the recording to the store, which uploads it and follows its processing.
class RecordingThroughLocalServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordedNoteGetsTheScriptedWordsAndATitle()
    {
        if (!pulseServicesAvailable() || QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("the test services do not run");
        }
        devservice::DevServiceOptions options;
        options.script
            = QStringList { u"Buy"_s, u"oat"_s, u"milk"_s, u"and"_s, u"lemons."_s, u"Call"_s, u"the"_s, u"printer."_s };
        DevServiceFixture local(options);
        local.signIn(u"ada@example.org"_s);

        RealEngineRig real;
        real.useService(local.client, local.service->proxyRoot());
        QVERIFY2(real.start(), qPrintable(real.errorString));
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        RecordingSessionFixture fixture(bus.connection(), real.engine, std::nullopt,
            RecordingServiceEndpoints { local.service->apiRoot(),
                [&local]() -> QCoro::Task<std::optional<QString>> {
                    // A copy: g++ 12 moves from a member named in co_return.
                    co_return std::optional<QString>(local.token);
                },
                local.service->realtimeDatabaseURL() });
        RecordingViewModel &model = fixture.makeController();

        fixture.startRecording();
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        const std::optional<QString> id = model.activeRecordingId();
        QVERIFY(id);
        // Only the microphone hears sound, so only its stream speaks the script.
        QTRY_VERIFY_WITH_TIMEOUT(model.buildTranscriptText().contains(u"printer."_s), 30000);
        QCOMPARE(model.buildTranscriptText().simplified(), u"Buy oat milk and lemons. Call the printer."_s);

        QSignalSpy finished(local.service.get(), &devservice::DevService::processingFinished);
        const bool stopped = waitForTask(model.stopRecording(true));
        QVERIFY2(stopped,
            qPrintable(
                model.errorMessage().value_or(QString()) + u'\n' + local.answered.join(u'\n') + fixture.log.allText()));
        QTRY_VERIFY_WITH_TIMEOUT(finished.contains(QVariantList { *id }), 30000);

        const auto note = waitForTask(local.client->request<RecordingDetail>(u"/recordings/"_s + *id, HTTPMethod::get));
        QCOMPARE(note.title, std::optional(u"Buy oat milk and lemons"_s));
        QVERIFY(
            note.transcript && note.transcript->simplified().contains(u"Buy oat milk and lemons. Call the printer."_s));
        QCOMPARE(note.is_processed, std::optional(true));
        QVERIFY(note.creations && !note.creations->isEmpty());
        QCOMPARE(note.creations->front().markdown_content,
            std::optional(u"- Buy oat milk and lemons.\n- Call the printer."_s));
        QVERIFY(note.duration > 0);
    }
};

KESTRELUNE_TEST_CLASS(RecordingThroughLocalServiceTest)

#include "RecordingThroughLocalServiceTest.moc"
