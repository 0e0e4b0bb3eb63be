/*
 * Checks what the recording service does for each processing status: the lines it prints, whether
 * it fetches the recording, and what becomes of the listener, the status node and the tracked
 * entry. Most tests pass a status straight to handleProcessingStatus and compare the captured
 * output; the last one lets the statuses arrive through the database listener. A completed
 * recording is fetched and published, then its node is deleted, its listener ended and, after a
 * pause, its entry dropped. The failure tests stop that chain at different steps to show which
 * effects have already taken place.
 */
#include "support/StdoutCapture.h"
#include "support/TaskWaiting.h"

#include "RecordingServiceFixture.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Closes the output of every handled status, even after a failed fetch, and is followed by one
// empty line.
const QString finished = u"   ✨ Status processing complete"_s;

// What one handled status is expected to do.
enum FollowUpOutcome {
    // No fetch is made, and both listener and node stay for the next status.
    nothing,
    // The detail is fetched once and stored in the tracked entry, while listening goes on.
    fetched,
    // The listener ends without a fetch, but the status node is left in the database.
    failed,
    // The detail is fetched and published, node and listener go, and the entry follows after the
    // pause.
    completed,
};

} // namespace

// Lets Qt Test carry the type in a data column. The macro has to stand outside every namespace.
Q_DECLARE_METATYPE(RecordType)

// The follow-up of each processing status against the loopback REST service and realtime database.
class ProcessingStatusFollowUpTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RecordingServiceFixture> m_fixture;

    // A recording in flight whose status node exists and is listened to.
    void prepareRecording()
    {
        m_fixture->track(u"rec-1"_s);
        // The value 12 also serves as a mark: a test that expects the node to survive finds it
        // unchanged.
        m_fixture->database.setValue(statusNode, 12);
        // The callback does nothing, since these tests hand the status to the service themselves.
        // The listener exists only so that its removal can be observed.
        m_fixture->firebase->observeRecordingStatus(u"rec-1"_s, [](qint64) {});
        QTRY_COMPARE(m_fixture->database.listenerPaths(), QStringList { statusNode });
    }

    QStringList handle(FirebaseRecordingStatus status, RecordType type)
    {
        // Captures just the output of this one call. The task is awaited to its end before the
        // lines are read, so none are missing.
        StdoutCapture capture;
        waitForTask(m_fixture->service->handleProcessingStatus(status, u"rec-1"_s, type));
        return capture.lines();
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<RecordingServiceFixture>();
        // The default answer for the detail request, whose title and transcript reappear in the
        // expected lines below. Tests that need another answer replace the route.
        m_fixture->api.route("GET", detailPath)
            .respond(HttpResponse::json(recordingDetailJSON(u"rec-1"_s, u"Weekly sync"_s, u"Hello world"_s)));
    }

    void cleanup() { m_fixture.reset(); }

    void handlesEveryStatus_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<RecordType>("type");
        // Held as an int so that the local enum needs no meta type of its own, hence the int() in
        // each row.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("lines");

        const QStringList audio { u"   🎯 Action: Processing audio..."_s };
        const QStringList failure { u"   ❌ Action: Processing failed!"_s };
        const QStringList formatting { u"   🎯 Action: Formatting transcript..."_s };
        // The first line is printed for every type and the other two only after a fetch. Rows
        // without a fetch therefore take mid(0, 1), the first line alone.
        const QStringList transcript { u"   🎯 Action: Transcript ready, fetching recording..."_s,
            u"   ✅ Fetched recording with transcript"_s, u"   📄 Transcript preview: Hello world..."_s };
        const QStringList title { u"   🎯 Action: Title generated, fetching recording..."_s,
            u"   ✅ Fetched recording with title"_s, u"   🏷️  Title: Weekly sync"_s };
        // Follows either of two opening lines, because statuses 15 and 19 end a recording in the
        // same way.
        const QStringList completion { u"   ✅ Final recording fetched"_s, u"   🏷️  Title: Weekly sync"_s,
            u"   📄 Has transcript: true"_s, u"   🧹 Cleaned up Firebase status node"_s };
        const QString complete = u"   🎯 Action: Processing complete!"_s;
        const QString notProcessed = u"   🎯 Action: Recording not processed."_s;
        const QString summary = u"   🎯 Action: Summary generated, fetching recording..."_s;

        QTest::newRow("0 processing audio") << 0 << RecordType::note << int(nothing) << audio;
        QTest::newRow("1 processing failed") << 1 << RecordType::note << int(failed) << failure;
        QTest::newRow("2 audio processed") << 2 << RecordType::meeting << int(nothing) << audio;
        QTest::newRow("3 uploading") << 3 << RecordType::note << int(nothing) << audio;
        QTest::newRow("4 audio uploaded") << 4 << RecordType::note << int(nothing) << audio;
        QTest::newRow("5 upload failed") << 5 << RecordType::meeting << int(failed) << failure;
        QTest::newRow("6 transcription started")
            << 6 << RecordType::note << int(nothing) << QStringList { u"   🎯 Action: Transcription started"_s };
        QTest::newRow("7 note") << 7 << RecordType::note << int(fetched) << transcript;
        QTest::newRow("7 text note") << 7 << RecordType::textNote << int(fetched) << transcript;
        QTest::newRow("7 creation note") << 7 << RecordType::creationNote << int(fetched) << transcript;
        // A meeting does not fetch at 7 or 10 but only at 16, when its summary exists. For the
        // three note types it is the other way round.
        QTest::newRow("7 meeting") << 7 << RecordType::meeting << int(nothing) << transcript.mid(0, 1);
        QTest::newRow("7 summarised note") << 7 << RecordType::summarisedNote << int(nothing) << transcript.mid(0, 1);
        QTest::newRow("8 transcription failed") << 8 << RecordType::note << int(failed) << failure;
        QTest::newRow("9 related notes") << 9 << RecordType::note << int(nothing)
                                         << QStringList { u"   📚 Action: Related notes fetched"_s };
        QTest::newRow("10 note") << 10 << RecordType::note << int(fetched) << title;
        QTest::newRow("10 text note") << 10 << RecordType::textNote << int(fetched) << title;
        QTest::newRow("10 creation note") << 10 << RecordType::creationNote << int(fetched) << title;
        QTest::newRow("10 meeting") << 10 << RecordType::meeting << int(nothing) << title.mid(0, 1);
        QTest::newRow("10 summarised note") << 10 << RecordType::summarisedNote << int(nothing) << title.mid(0, 1);
        QTest::newRow("11 title failed") << 11 << RecordType::note << int(failed) << failure;
        QTest::newRow("12 formatting started") << 12 << RecordType::note << int(nothing) << formatting;
        QTest::newRow("13 formatted") << 13 << RecordType::meeting << int(nothing) << formatting;
        QTest::newRow("14 formatting failed") << 14 << RecordType::summarisedNote << int(failed) << failure;
        QTest::newRow("15 note") << 15 << RecordType::note << int(completed) << QStringList { complete } + completion;
        QTest::newRow("15 text note") << 15 << RecordType::textNote << int(completed)
                                      << QStringList { complete } + completion;
        QTest::newRow("15 creation note")
            << 15 << RecordType::creationNote << int(completed) << QStringList { complete } + completion;
        QTest::newRow("15 meeting") << 15 << RecordType::meeting << int(completed)
                                    << QStringList { complete } + completion;
        // For a summarised note 15 is not the end: nothing is fetched, and listener and node stay
        // for later statuses.
        QTest::newRow("15 summarised note")
            << 15 << RecordType::summarisedNote << int(nothing) << QStringList { complete };
        QTest::newRow("16 meeting") << 16 << RecordType::meeting << int(fetched)
                                    << QStringList { summary, u"   ✅ Fetched recording with summary"_s };
        QTest::newRow("16 summarised note") << 16 << RecordType::summarisedNote << int(fetched)
                                            << QStringList { summary, u"   ✅ Fetched recording with summary"_s };
        QTest::newRow("16 note") << 16 << RecordType::note << int(nothing) << QStringList { summary };
        QTest::newRow("17 meeting started")
            << 17 << RecordType::meeting << int(nothing) << QStringList { u"   🎯 Action: Meeting bot joined"_s };
        QTest::newRow("18 meeting completed") << 18 << RecordType::meeting << int(nothing)
                                              << QStringList { u"   🎯 Action: Meeting ended, processing..."_s };
        // A recording that was not processed still goes through the whole completion, with the
        // same split by type as status 15.
        QTest::newRow("19 note") << 19 << RecordType::note << int(completed)
                                 << QStringList { notProcessed } + completion;
        QTest::newRow("19 meeting") << 19 << RecordType::meeting << int(completed)
                                    << QStringList { notProcessed } + completion;
        QTest::newRow("19 summarised note")
            << 19 << RecordType::summarisedNote << int(nothing) << QStringList { notProcessed };
    }

    void handlesEveryStatus()
    {
        QFETCH(int, code);
        QFETCH(RecordType, type);
        QFETCH(int, outcome);
        QFETCH(QStringList, lines);
        prepareRecording();
        // The optional is read without a check, so every code in the table has to be one that the
        // conversion knows.
        const FirebaseRecordingStatus status = *firebaseRecordingStatusFromCode(code);

        // Compares the whole output, so an extra, missing or reordered line fails the row.
        QCOMPARE(handle(status, type), (lines + QStringList { finished, QString() }));

        const std::optional<RecordingState> entry = m_fixture->entry(u"rec-1"_s);
        QVERIFY(entry);
        // The entry takes over the status in every case, also when the status reports a failure.
        QCOMPARE(entry->status, status);
        const bool fetches = outcome == fetched || outcome == completed;
        QCOMPARE(m_fixture->apiRequests("GET", detailPath).size(), fetches ? 1 : 0);
        // The entry had no recording before, so it has one now only if the fetch ran.
        QCOMPARE(entry->recording.has_value(), fetches);
        const bool listens = outcome != failed && outcome != completed;
        // The manager's keys have no leading slash, while the fake's paths do.
        QCOMPARE(m_fixture->firebase->listeners().contains(statusNode.mid(1)), listens);
        // Both sides must agree, but the fake notices a closed stream later, so this check polls.
        QTRY_COMPARE(m_fixture->database.listenerPaths().isEmpty(), !listens);
        // Only completion deletes the node. After a failure status it still holds the prepared
        // value.
        QCOMPARE(m_fixture->database.value(statusNode).isNull(), outcome == completed);
        QCOMPARE(m_fixture->service->latestCompletedRecording().value().has_value(), outcome == completed);

        // The end of the listener is logged exactly once, and not at all while it goes on.
        const QStringList ended = m_fixture->logEntries().filter(u"Firebase listener ended"_s);
        QCOMPARE(ended,
            listens ? QStringList()
                    : QStringList { u"[INFO] [Recording] Firebase listener ended | recordingId=rec-1"_s });
        if (outcome == completed) {
            QCOMPARE(m_fixture->service->latestCompletedRecording().value()->title, u"Weekly sync"_s);
            // The entry goes only once the three seconds are over.
            QCOMPARE(m_fixture->sleeps, QList<std::chrono::milliseconds> { std::chrono::seconds(3) });
            QVERIFY(m_fixture->entry(u"rec-1"_s));
            // Lets the recorded pause end, after which the service drops the entry.
            m_fixture->releaseSleeps();
            QTRY_VERIFY(!m_fixture->entry(u"rec-1"_s));
        } else {
            // Without completion no pause is asked for, so nothing is due to remove the entry.
            QVERIFY(m_fixture->sleeps.isEmpty());
        }
    }

    void statusesOfUntrackedRecordingsCreateNoEntry()
    {
        // The node exists, but the recording is neither tracked nor listened to. Completion must
        // still fetch, publish and clean up without adding an entry.
        m_fixture->database.setValue(statusNode, 15);
        const QStringList lines = handle(FirebaseRecordingStatus::processCompleted, RecordType::note);
        QVERIFY(lines.contains(u"   🧹 Cleaned up Firebase status node"_s));
        QVERIFY(m_fixture->service->activeRecordings().value().isEmpty());
        QVERIFY(m_fixture->service->latestCompletedRecording().value());
        QVERIFY(m_fixture->database.value(statusNode).isNull());
    }

    void previewsTheTranscript_data()
    {
        QTest::addColumn<std::optional<QString>>("transcript");
        QTest::addColumn<QString>("line");
        QTest::newRow("short") << std::optional<QString>(u"Short"_s) << u"   📄 Transcript preview: Short..."_s;
        // A missing transcript still prints a line, with N/A in place of the text.
        QTest::newRow("none") << std::optional<QString>() << u"   📄 Transcript preview: N/A..."_s;
        // The text has 101 characters, 99 times "a" and then "bc". The preview keeps the first
        // 100, so "b" is the last one shown and "c" is cut.
        QTest::newRow("long") << std::optional<QString>(QString(99, u'a') + u"bc"_s)
                              << u"   📄 Transcript preview: "_s + QString(99, u'a') + u"b..."_s;
    }

    void previewsTheTranscript()
    {
        QFETCH(std::optional<QString>, transcript);
        QFETCH(QString, line);
        // Replaces the route set in init(), so the preview comes from the transcript of this row.
        m_fixture->api.route("GET", detailPath)
            .respond(HttpResponse::json(recordingDetailJSON(u"rec-1"_s, std::nullopt, transcript)));
        QVERIFY(handle(FirebaseRecordingStatus::transcriptGenerated, RecordType::note).contains(line));
        // The same status again is handled again.
        handle(FirebaseRecordingStatus::transcriptGenerated, RecordType::note);
        // Two requests show that a repeated status is neither skipped nor answered from the
        // recording already fetched.
        QCOMPARE(m_fixture->apiRequests("GET", detailPath).size(), 2);
    }

    void failedFetchChangesNothing()
    {
        prepareRecording();
        m_fixture->api.route("GET", detailPath).respond(HttpResponse::of(404));
        const QStringList lines = handle(FirebaseRecordingStatus::titleGenerated, RecordType::note);
        // The four lines are the action, the error, the closing line and the empty one.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.at(1).startsWith(u"   ❌ Error fetching recording: "_s));
        QVERIFY(!m_fixture->entry(u"rec-1"_s)->recording);
        // The listener stays after a failed fetch, so a later status can still bring the recording
        // in.
        QVERIFY(m_fixture->firebase->listeners().contains(statusNode.mid(1)));
    }

    void failedCompletionFetchKeepsNodeAndListener()
    {
        prepareRecording();
        m_fixture->api.route("GET", detailPath).respond(HttpResponse::of(500));
        const QStringList lines = handle(FirebaseRecordingStatus::processCompleted, RecordType::note);
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.at(1).startsWith(u"   ❌ Error in completion: "_s));
        // The fetch comes first in the completion, so its failure leaves the node at 12 and the
        // steps after it undone.
        QCOMPARE(m_fixture->database.value(statusNode), QJsonValue(12));
        QVERIFY(m_fixture->firebase->listeners().contains(statusNode.mid(1)));
        QVERIFY(!m_fixture->service->latestCompletedRecording().value());
        // This error goes to the log as well as to the output.
        QCOMPARE(m_fixture->logEntries().filter(u"[ERROR] [Recording] Error in completion: "_s).size(), 1);
        QVERIFY(m_fixture->sleeps.isEmpty());
    }

    void failedNodeRemovalKeepsTheEntry()
    {
        prepareRecording();
        // Lets the fetch succeed and fails only the deletion of the node, which stops the
        // completion halfway.
        m_fixture->database.http().route("DELETE", statusNode + u".json"_s).respond(HttpResponse::of(500));
        const QStringList lines = handle(FirebaseRecordingStatus::processCompleted, RecordType::note);
        QVERIFY(lines.contains(u"   ✅ Final recording fetched"_s));
        QVERIFY(!lines.contains(u"   🧹 Cleaned up Firebase status node"_s));
        QCOMPARE(lines.filter(u"   ❌ Error in completion: "_s).size(), 1);
        // The recording is published before the node is removed, so it is available despite the
        // error.
        QVERIFY(m_fixture->service->latestCompletedRecording().value());
        QVERIFY(m_fixture->entry(u"rec-1"_s)->recording);
        // The listener ends only after the node is gone, and the pause before dropping the entry
        // comes after that. Neither step is reached here.
        QVERIFY(m_fixture->firebase->listeners().contains(statusNode.mid(1)));
        QVERIFY(m_fixture->sleeps.isEmpty());
    }

    void followsTheListenedStatusesToTheEnd()
    {
        // Tracking starts the listener by itself, so this test needs no prepareRecording().
        m_fixture->service->beginTrackingRecording(u"rec-1"_s, RecordType::note);
        QTRY_COMPARE(m_fixture->database.listenerPaths(), QStringList { statusNode });
        m_fixture->database.setValue(statusNode, 7);
        // Waits for the fetch at status 7 before writing 15, so each status is handled on its own.
        QTRY_VERIFY(m_fixture->entry(u"rec-1"_s)->recording);
        QCOMPARE(m_fixture->entry(u"rec-1"_s)->status, FirebaseRecordingStatus::transcriptGenerated);
        m_fixture->database.setValue(statusNode, 15);
        QTRY_VERIFY(m_fixture->service->latestCompletedRecording().value());
        QTRY_VERIFY(m_fixture->database.value(statusNode).isNull());
        QTRY_VERIFY(m_fixture->database.listenerPaths().isEmpty());
        // The pause must have been asked for before it can be released.
        QTRY_COMPARE(m_fixture->sleeps.size(), 1);
        m_fixture->releaseSleeps();
        QTRY_VERIFY(m_fixture->service->activeRecordings().value().isEmpty());
        // One fetch for status 7 and one for 15. Deleting the node caused no further one.
        QCOMPARE(m_fixture->apiRequests("GET", detailPath).size(), 2);
    }
};

KESTRELUNE_TEST_CLASS(ProcessingStatusFollowUpTest)
#include "ProcessingStatusFollowUpTest.moc"
