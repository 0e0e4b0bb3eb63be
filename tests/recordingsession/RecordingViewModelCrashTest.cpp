#include "recordingsession/RecordingViewModel.h"

#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// What the recording process is told by the test that kills it.
constexpr auto recoveryRootVariable = "KESTRELUNE_CRASH_RECOVERY_ROOT";
constexpr auto pulseServerVariable = "KESTRELUNE_CRASH_PULSE_SERVER";
constexpr auto systemBusVariable = "KESTRELUNE_CRASH_SYSTEM_BUS";
constexpr QByteArrayView startedLine = "recording is running";

} // namespace

// A recording whose process is killed: the next run finds its folder, merges what the captures
// wrote and hands it to the service. The recording runs in a second process of this executable
// on the test's own sound server and system bus, so nothing of it outlives the kill.
class RecordingViewModelCrashTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aKilledRecordingIsRecoveredAndUploaded()
    {
        if (!pulseServicesAvailable() || QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("the test services do not run");
        }
        RealEngineRig sound;
        QVERIFY2(sound.start(), qPrintable(sound.errorString));
        PrivateSystemBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        QTemporaryDir disk;
        const QString root = disk.filePath(u"RecordingRecovery"_s);

        QProcess recorder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(recoveryRootVariable), root);
        environment.insert(QString::fromLatin1(pulseServerVariable), sound.rig.server.address());
        environment.insert(QString::fromLatin1(systemBusVariable), bus.address());
        recorder.setProcessEnvironment(environment);
        recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        recorder.start(
            QCoreApplication::applicationFilePath(), { u"RecordingViewModelCrashTest"_s, u"recordsUntilKilled"_s });
        QVERIFY(recorder.waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += recorder.readAllStandardOutput()).contains(startedLine), 30'000);
        QTest::qWait(5'000);
        recorder.kill();
        QVERIFY(recorder.waitForFinished());
        QCOMPARE(recorder.exitStatus(), QProcess::CrashExit);

        RecordingSessionFixture next(bus, {}, root);
        next.answerUploads();
        RecordingViewModel &model = next.makeController();
        waitForTask(model.preloadPendingRecordings());
        waitForTask(model.recoverPendingRecordingsIfNeeded());

        // The killed run had its service recording; the next one finishes it.
        const QList<RecordedRequest> uploads = next.apiRequests("POST", u"/api/recordings/rec-42/upload-audio"_s);
        QCOMPARE(uploads.size(), 1);
        const qint64 duration = uploads.first().jsonBody().object().value(u"duration"_s).toInteger();
        QVERIFY2(duration >= 4'000, qPrintable(QString::number(duration)));
        QTRY_COMPARE(next.apiRequests("PUT", u"/storage/existing"_s).size(), 1);
        QVERIFY(next.apiRequests("PUT", u"/storage/existing"_s).first().bodySize > 0);
        QVERIFY(next.apiRequests("POST", u"/api/recordings/new"_s).isEmpty());
    }

    // The process the test above kills; it does nothing when started on its own.
    void recordsUntilKilled()
    {
        const QString root = qEnvironmentVariable(recoveryRootVariable);
        if (root.isEmpty()) {
            QSKIP("runs only as the recording process of aKilledRecordingIsRecoveredAndUploaded");
        }
        RealEngineRig sound;
        sound.attach(qEnvironmentVariable(pulseServerVariable));
        const QDBusConnection bus
            = QDBusConnection::connectToBus(qEnvironmentVariable(systemBusVariable), u"recorder"_s);
        RecordingSessionFixture fixture(bus, sound.engine, root);
        RecordingViewModel &model = fixture.makeController();
        fixture.startRecording();
        QCOMPARE(model.recordingState(), RecordingViewState::recording);
        QCOMPARE(model.currentRecordingId(), std::optional(u"rec-42"_s));
        std::fwrite(startedLine.data(), 1, std::size_t(startedLine.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        QTest::qWait(120'000);
        QFAIL("the recording process was not killed");
    }
};

KESTRELUNE_TEST_CLASS(RecordingViewModelCrashTest)
#include "RecordingViewModelCrashTest.moc"
