/*
 * Checks how recording streams become meeting applications by calling static functions of
 * CallSensorV2 on hand-built input, with no sound server, display or polling. The steps are
 * covered one by one: streams are reduced to processes, processes to recognised meetings, and
 * several meetings to one primary, which can depend on the identifier derived from the frontmost
 * window. Most cases are tables, where a slot ending in _data supplies rows and the slot of the
 * same name runs once per row. Nothing is shared between cases, so they can run in any order.
 */
#include "meetings/MeetingAppTable.h"
#include "meetings/CallSensorV2.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

// Which application a process taking audio input is, and which of several is the call.
class MeetingAppTableTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty appName means the process must not be recognised at all, and the other empty
    // columns stand for facts the server did not give. Several rows pin precedence between rules,
    // so a changed matching order shows up here under the row's name.
    void recognisesMeetingApplications_data()
    {
        QTest::addColumn<QString>("bundleID");
        QTest::addColumn<QString>("binary");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("appName");

        QTest::newRow("zoom's binary") << QString() << u"zoom"_s << u"ZOOM VoiceEngine"_s << u"Zoom"_s;
        // Upper case and a trailing ".helper" must not prevent a match on the identifier.
        QTest::newRow("chrome in any case")
            << u"COM.GOOGLE.CHROME.helper"_s << QString() << QString() << u"Google Chrome"_s;
        QTest::newRow("chrome by binary and name")
            << QString() << u"chrome"_s << u"Google Chrome"_s << u"Google Chrome"_s;
        QTest::newRow("firefox on debian") << QString() << u"firefox-esr"_s << u"Firefox"_s << u"Firefox"_s;
        QTest::newRow("webkit content is safari")
            << u"com.apple.WebKit.WebContent"_s << QString() << QString() << u"Safari"_s;
        QTest::newRow("webkit graphics is safari")
            << u"com.apple.WebKit.GPU"_s << QString() << QString() << u"Safari"_s;
        QTest::newRow("earliest row wins: brave not arc")
            << u"com.brave.Browser"_s << QString() << QString() << u"Brave"_s;
        // "Knowledge" contains "edge", and that is enough for a match on the name, although
        // neither the binary nor the whole name is a browser's. Matching whole words only would
        // break this row.
        QTest::newRow("substring: knowledge is edge")
            << QString() << u"notes"_s << u"Knowledge Base"_s << u"Microsoft Edge"_s;
        QTest::newRow("exact identifier: dia not arc")
            << u"company.thebrowser.dia"_s << QString() << QString() << u"Dia"_s;
        // The identifier also contains "teams", so a substring match alone could pick the wrong
        // application; the exact identifier has to be tried first.
        QTest::newRow("exact identifier: webex not teams")
            << u"com.cisco.webexteams"_s << QString() << QString() << u"Webex"_s;
        QTest::newRow("desktop file name") << u"com.cisco.webexteams.desktop"_s << QString() << QString() << u"Webex"_s;
        QTest::newRow("sandboxed slack") << u"com.slack.Slack"_s << u"slack"_s << u"Slack"_s << u"Slack"_s;
        QTest::newRow("facetime's two rows differ in case")
            << u"com.apple.avconferenced"_s << QString() << QString() << u"Facetime"_s;
        QTest::newRow("a sound recorder is no meeting")
            << u"org.gnome.SoundRecorder"_s << u"gnome-sound-recorder"_s << u"Sound Recorder"_s << QString();
        QTest::newRow("unknown process") << QString() << QString() << QString() << QString();
    }

    void recognisesMeetingApplications()
    {
        QFETCH(QString, bundleID);
        QFETCH(QString, binary);
        QFETCH(QString, name);
        QFETCH(QString, appName);
        AudioProcessInfo process;
        process.pid = 77;
        // An empty column becomes nullopt, so these rows test a missing identifier and not one
        // that is present but empty.
        process.bundleID = bundleID.isEmpty() ? std::nullopt : std::optional(bundleID);
        process.processBinary = binary;
        process.applicationName = name;

        const QList<MeetingProcess> meetings = CallSensorV2::meetingProcesses({ process });
        // An unrecognised process is left out of the result; it does not come back with an empty
        // name.
        if (appName.isEmpty()) {
            QVERIFY(meetings.isEmpty());
            return;
        }
        // A failed QCOMPARE returns from the slot, so the size check keeps first() from being
        // called on an empty list.
        QCOMPARE(meetings.size(), 1);
        QCOMPARE(meetings.first().appName, appName);
        QCOMPARE(meetings.first().pid, 77);
    }

    // The server's streams as processes: a corked stream takes no input, and a stream without a
    // process id cannot be linked to a call, so both are left out.
    void readsProcessesFromRecordingStreams()
    {
        const auto output = [](quint32 index, bool corked, const PulseProperties &properties) {
            return PulseSourceOutputInfo { index, 0, corked, properties };
        };
        // Streams 1 and 4 survive. Stream 2 has a process id but is corked, while stream 3 is
        // running but has no id.
        const QList<PulseSourceOutputInfo> outputs {
            output(1, false,
                { { u"application.process.id"_s, u"4242"_s }, { u"application.process.binary"_s, u"zoom"_s },
                    { u"application.name"_s, u"ZOOM VoiceEngine"_s } }),
            output(2, true, { { u"application.process.id"_s, u"5000"_s } }),
            output(3, false, { { u"application.name"_s, u"no process"_s } }),
            output(4, false,
                { { u"application.process.id"_s, u"6000"_s }, { u"application.id"_s, u"org.example.Player"_s },
                    { u"pipewire.access.portal.app_id"_s, u"com.slack.Slack"_s } }),
        };

        const QList<AudioProcessInfo> processes = CallSensorV2::audioProcesses(outputs);

        QCOMPARE(processes.size(), 2);
        QCOMPARE(processes.at(0).objectID, 1U);
        QCOMPARE(processes.at(0).pid, 4242);
        // Without an identifier property the field is nullopt, not an empty string.
        QCOMPARE(processes.at(0).bundleID, std::nullopt);
        QCOMPARE(processes.at(0).processBinary, u"zoom"_s);
        QCOMPARE(processes.at(0).applicationName, u"ZOOM VoiceEngine"_s);
        QCOMPARE(processes.at(1).pid, 6000);
        // Stream 4 carries two identifiers, and the portal's com.slack.Slack wins over the
        // application.id org.example.Player.
        QCOMPARE(processes.at(1).bundleID, std::optional(u"com.slack.Slack"_s));
    }

    void choosesThePrimaryProcess_data()
    {
        // The previous column holds the pids seen at the last poll; an empty frontmost and a
        // linked value of 0 both mean none.
        QTest::addColumn<QList<qint32>>("previous");
        QTest::addColumn<QString>("frontmost");
        QTest::addColumn<int>("linked");
        QTest::addColumn<qint32>("primary");

        // 1 Zoom, 2 Firefox, 3 Slack, in this list order.
        QTest::newRow("the frontmost application wins")
            << QList<qint32> { 1, 2, 3 } << u"org.mozilla.firefox"_s << 3 << 2;
        // Only the capital F differs from Firefox's identifier, so nothing counts as frontmost.
        // With all three old and none linked, the choice falls to the last in the list, 3.
        QTest::newRow("frontmost compared exactly") << QList<qint32> { 1, 2, 3 } << u"org.mozilla.Firefox"_s << 0 << 3;
        QTest::newRow("frontmost not among them") << QList<qint32> { 1, 3 } << u"com.discord"_s << 0 << 2;
        // Processes 1 and 3 are both new, and the later in list order wins. The linked 2 is old,
        // so it is passed over.
        QTest::newRow("the last that appeared since the previous poll") << QList<qint32> { 2 } << QString() << 2 << 3;
        QTest::newRow("all old: the linked one") << QList<qint32> { 1, 2, 3 } << QString() << 1 << 1;
        QTest::newRow("all old, none linked: the last") << QList<qint32> { 1, 2, 3 } << QString() << 0 << 3;
    }

    void choosesThePrimaryProcess()
    {
        QFETCH(QList<qint32>, previous);
        QFETCH(QString, frontmost);
        QFETCH(int, linked);
        QFETCH(qint32, primary);
        const QList<MeetingProcess> processes {
            { 1, u"Zoom"_s, u"us.zoom.xos"_s },
            { 2, u"Firefox"_s, u"org.mozilla.firefox"_s },
            { 3, u"Slack"_s, u"com.tinyspeck.slackmacgap"_s },
        };
        const QSet<qint32> previousPids(previous.begin(), previous.end());

        const MeetingProcess chosen = CallSensorV2::primaryProcess(processes, previousPids,
            frontmost.isEmpty() ? std::nullopt : std::optional(frontmost),
            linked == 0 ? std::nullopt : std::optional<qint32>(linked));

        QCOMPARE(chosen.pid, primary);
    }

    // The frontmost window's program and class stand for the application's identifier.
    void recognisesTheFrontmostApplication_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("bundleId");

        // The expected identifier is spelled exactly as in the Firefox entry of the
        // primary-process test, because that comparison is case-sensitive.
        QTest::newRow("firefox") << u"firefox-esr"_s << u"firefox-esr"_s << u"org.mozilla.firefox"_s;
        QTest::newRow("class only") << QString() << u"Slack"_s << u"com.tinyspeck.slackmacgap"_s;
        QTest::newRow("an editor") << u"gedit"_s << u"Gedit"_s << QString();
        QTest::newRow("nothing known") << QString() << QString() << QString();
    }

    void recognisesTheFrontmostApplication()
    {
        QFETCH(QString, executable);
        QFETCH(QString, windowClass);
        QFETCH(QString, bundleId);
        DesktopWindow window;
        window.executableName = executable;
        window.windowClass = windowClass;

        QCOMPARE(CallSensorV2::frontmostBundleId(window), bundleId.isEmpty() ? std::nullopt : std::optional(bundleId));
        // No active window gives no identifier; this check does not depend on the row.
        QCOMPARE(CallSensorV2::frontmostBundleId(std::nullopt), std::nullopt);
    }
};

KESTRELUNE_TEST_CLASS(MeetingAppTableTest)

#include "MeetingAppTableTest.moc"
