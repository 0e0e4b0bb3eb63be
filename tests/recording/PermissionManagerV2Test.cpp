#include "recording/PermissionManagerV2.h"
#include "platform/audio/PulseContext.h"
#include "platform/x11/X11KeyboardTap.h"
#include "recording/PermissionProbes.h"
#include "support/PrivatePulseServer.h"
#include "support/StdoutCapture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

using Status = PermissionManagerV2::PermissionStatus;
using Kind = PermissionManagerV2::PermissionKind;

// What the scripted probes answer; the test changes it between calls.
struct Answers {
    bool microphone = true;
    bool screenRecording = true;
    bool accessibility = true;
};

PermissionManagerV2::Probes scripted(const std::shared_ptr<Answers> &answers)
{
    return PermissionManagerV2::Probes {
        [answers] { return answers->microphone; },
        [answers] { return answers->screenRecording; },
        [answers] { return answers->accessibility; },
    };
}

} // namespace

class PermissionManagerV2Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void microphoneProbeNeedsASourceThatIsNoMonitor()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        // The test services' server has a microphone; it is only read here.
        QVERIFY(canCaptureMicrophone(*PulseContext::create()));

        PrivatePulseServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto context = PulseContext::create(server.address());
        QVERIFY(!canCaptureMicrophone(*context));
        QVERIFY(server.loadNullSink(u"speakers"_s, {}));
        QVERIFY2(!canCaptureMicrophone(*context), "a monitor is no microphone");
        QVERIFY(server.loadPipeSource(u"mic"_s, server.folder() + u"/mic.fifo"_s, 1, {}));
        QVERIFY(canCaptureMicrophone(*context));

        QVERIFY(!canCaptureMicrophone(*PulseContext::create(u"unix:"_s + server.folder() + u"/missing"_s)));
    }

    // Linux asks no one for the microphone: only a sound server out of reach refuses it. Which
    // microphones are plugged in is told when a recording or dictation starts.
    void systemMicrophoneStateNeedsOnlyAReachableServer_data()
    {
        QTest::addColumn<bool>("speakers");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("serverRuns");
        QTest::addColumn<Status>("audio");
        QTest::newRow("nothing loaded") << false << false << true << Status::granted;
        QTest::newRow("speakers without a microphone") << true << false << true << Status::granted;
        QTest::newRow("speakers and a microphone") << true << true << true << Status::granted;
        QTest::newRow("server gone") << true << true << false << Status::denied;
    }

    void systemMicrophoneStateNeedsOnlyAReachableServer()
    {
        QFETCH(bool, speakers);
        QFETCH(bool, microphone);
        QFETCH(bool, serverRuns);
        QFETCH(Status, audio);
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        PrivatePulseServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        if (speakers) {
            QVERIFY(server.loadNullSink(u"speakers"_s, {}));
        }
        if (microphone) {
            QVERIFY(server.loadPipeSource(u"mic"_s, server.folder() + u"/mic.fifo"_s, 1, {}));
        }
        if (!serverRuns) {
            server.stop();
        }
        PermissionManagerV2 manager(
            PermissionManagerV2::Probes::system(PulseContext::create(server.address()), QByteArray(":4711")));
        QCOMPARE(manager.audioPermission(), audio);
        QVERIFY(waitForTask(manager.requestPermission(Kind::microphone)) == (audio == Status::granted));
    }

    void systemAudioProbeNeedsADefaultOutputWithAMonitor()
    {
        if (!pulseServicesAvailable()) {
            QSKIP("the test services' PulseAudio is not running (PULSE_SERVER unset)");
        }
        QVERIFY(canCaptureSystemAudio(*PulseContext::create()));

        PrivatePulseServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto context = PulseContext::create(server.address());
        QVERIFY(server.loadPipeSource(u"mic"_s, server.folder() + u"/mic.fifo"_s, 1, {}));
        QVERIFY2(!canCaptureSystemAudio(*context), "no output device");
        QVERIFY(server.loadNullSink(u"speakers"_s, {}));
        QVERIFY(canCaptureSystemAudio(*context));

        QVERIFY(!canCaptureSystemAudio(*PulseContext::create(u"unix:"_s + server.folder() + u"/missing"_s)));
    }

    void keyboardProbeNeedsADisplayWithXTestAndRecord()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            QSKIP("no X11 display (DISPLAY unset)");
        }
        QVERIFY(canUseKeyboardExtensions());
        QVERIFY(canUseKeyboardExtensions(qgetenv("DISPLAY")));
        QVERIFY(!canUseKeyboardExtensions(QByteArray(":4711")));

        // A display that answers but lacks the extensions.
        QProcess bareServer;
        bareServer.start(
            u"Xvfb"_s, { u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-extension"_s, u"RECORD"_s });
        QVERIFY(bareServer.waitForStarted(60'000));
        // It names its display once it accepts connections: on a loaded machine that takes seconds.
        QTRY_VERIFY_WITH_TIMEOUT(bareServer.canReadLine(), 60'000);
        const QByteArray display = ':' + bareServer.readLine().trimmed();
        QVERIFY(!canUseKeyboardExtensions(display));
        bareServer.terminate();
        QVERIFY(bareServer.waitForFinished(60'000));
    }

    void mapsProbesToStates_data()
    {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("screenRecording");
        QTest::addColumn<bool>("accessibility");
        QTest::addColumn<Status>("audio");
        QTest::addColumn<Status>("screen");
        QTest::addColumn<Status>("keyboard");
        QTest::addColumn<bool>("all");
        QTest::newRow("everything there")
            << true << true << true << Status::granted << Status::granted << Status::granted << true;
        // The user can only fix the sound setup outside the application.
        QTest::newRow("no sound server is denied")
            << false << true << true << Status::denied << Status::granted << Status::granted << false;
        QTest::newRow("no system audio is undetermined, never denied")
            << true << false << true << Status::granted << Status::undetermined << Status::granted << false;
        QTest::newRow("no keyboard access is undetermined, never denied")
            << true << true << false << Status::granted << Status::granted << Status::undetermined << false;
    }

    void mapsProbesToStates()
    {
        QFETCH(bool, microphone);
        QFETCH(bool, screenRecording);
        QFETCH(bool, accessibility);
        QFETCH(Status, audio);
        QFETCH(Status, screen);
        QFETCH(Status, keyboard);
        QFETCH(bool, all);

        const PermissionManagerV2 manager(
            scripted(std::make_shared<Answers>(Answers { microphone, screenRecording, accessibility })));
        QCOMPARE(manager.audioPermission(), audio);
        QCOMPARE(manager.screenPermission(), screen);
        QCOMPARE(manager.accessibilityPermission(), keyboard);
        QCOMPARE(manager.allPermissionsGranted(), all);
        QCOMPARE(allRequiredPermissionsGranted(), all);
    }

    void systemProbesWithNothingThere()
    {
        QTemporaryDir folder;
        const PermissionManagerV2 manager(PermissionManagerV2::Probes::system(
            PulseContext::create(u"unix:"_s + folder.path() + u"/missing"_s), QByteArray(":4711")));
        QCOMPARE(manager.audioPermission(), Status::denied);
        QCOMPARE(manager.screenPermission(), Status::undetermined);
        QCOMPARE(manager.accessibilityPermission(), Status::undetermined);
        QVERIFY(!allRequiredPermissionsGranted());
    }

    void refreshPublishesWhatChangedAndUpdatesTheFlag()
    {
        const auto answers = std::make_shared<Answers>(Answers { true, true, false });
        PermissionManagerV2 manager(scripted(answers));
        QVERIFY(!manager.allPermissionsGranted());
        QVERIFY(!allRequiredPermissionsGranted());
        QSignalSpy audio(&manager, &PermissionManagerV2::audioPermissionChanged);
        QSignalSpy screen(&manager, &PermissionManagerV2::screenPermissionChanged);
        QSignalSpy keyboard(&manager, &PermissionManagerV2::accessibilityPermissionChanged);

        answers->accessibility = true;
        // A request answers at once but leaves the published state to the next refresh.
        QVERIFY(waitForTask(manager.requestPermission(Kind::accessibility)));
        QCOMPARE(manager.accessibilityPermission(), Status::undetermined);
        QCOMPARE(keyboard.size(), 0);

        waitForTask(manager.refreshPermissions());
        QCOMPARE(manager.accessibilityPermission(), Status::granted);
        QCOMPARE(keyboard.size(), 1);
        QCOMPARE(audio.size(), 0);
        QCOMPARE(screen.size(), 0);
        QVERIFY(manager.allPermissionsGranted());
        QVERIFY(allRequiredPermissionsGranted());

        answers->microphone = false;
        waitForTask(manager.refreshPermissions());
        QCOMPARE(manager.audioPermission(), Status::denied);
        QCOMPARE(audio.size(), 1);
        QVERIFY(!allRequiredPermissionsGranted());
    }

    void refusedSystemAudioRequestPrintsOneLine()
    {
        const auto answers = std::make_shared<Answers>(Answers { true, false, true });
        PermissionManagerV2 manager(scripted(answers));
        StdoutCapture output;
        QVERIFY(!waitForTask(manager.requestPermission(Kind::screenRecording)));
        QVERIFY(waitForTask(manager.requestPermission(Kind::microphone)));
        QCOMPARE(output.lines(),
            QStringList { u"Screen recording permission denied: the default output device has no monitor to record "
                          u"from"_s });
    }
};

KESTRELUNE_TEST_CLASS(PermissionManagerV2Test)
#include "PermissionManagerV2Test.moc"
