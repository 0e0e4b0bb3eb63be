/*
 * Checks the wording and the yes-or-no decisions behind one row of the notes list by calling
 * functions with values built in memory and comparing what comes back. No repository or service
 * takes part, so a case is just its inputs and one expected answer. A test with a _data twin is
 * driven by a table: Qt Test runs the plain function once for each row, and QFETCH reads a column
 * by the name and type given to addColumn, so the two must agree. Cases share one helper that
 * builds the note, and a default locale set before the first test.
 */
#include "notes/RecordingRowText.h"
#include "notes/RecordingRowRegenerationState.h"
#include "support/TestMain.h"

#include <QLocale>
#include <QTest>
#include <QTimeZone>

using namespace kestrelune;
using namespace kestrelune::recordingRow;
using namespace Qt::StringLiterals;

namespace {

// The note carries a local id and a service id that differ, so a test can name it by one and know
// that the other did not match. A missing title stays std::nullopt and is not turned into an empty
// string, which the title cases tell apart.
Recording typedNote(std::optional<qint64> type, std::optional<QString> title = std::nullopt)
{
    Recording recording(u"local-1"_s, QDateTime(QDate(2024, 3, 4), QTime(9, 5)));
    recording.recordingId = u"rec-1"_s;
    recording.recording_type = type;
    recording.title = std::move(title);
    return recording;
}

} // namespace

// What a notes-list row says about its note: titles, processing offers, dates, Retry and the status
// line, from the note, its session and the regeneration progress.
class RecordingRowTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once, before the first test. Expected texts such as "9:05 AM" and "Mar 4"
    // are US English, so without a fixed default the date cases could pass or fail by the
    // machine's own locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void titlesFollowTypeAndRecordingState_data()
    {
        QTest::addColumn<std::optional<qint64>>("type");
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("shown");
        // No title at all, as opposed to the last row's title that is present but empty.
        const std::optional<QString> none;
        // Types 3 and 7 are titled as if nothing were being recorded: the flag changes neither
        // "New note" nor a title of their own.
        QTest::newRow("text note untitled") << std::optional<qint64>(3) << none << false << u"New note"_s;
        QTest::newRow("text note untitled while recorded") << std::optional<qint64>(3) << none << true << u"New note"_s;
        QTest::newRow("type 7 titled while recorded")
            << std::optional<qint64>(7) << std::optional(u"Plan"_s) << true << u"Plan"_s;
        QTest::newRow("memo untitled") << std::optional<qint64>(1) << none << false << u"New recording"_s;
        QTest::newRow("memo untitled while recorded")
            << std::optional<qint64>(1) << none << true << u"Recording in progress"_s;
        // For types 1 and 2 the running recording wins even over a title: "Standup" is hidden
        // until the flag is false again.
        QTest::newRow("meeting titled while recorded")
            << std::optional<qint64>(2) << std::optional(u"Standup"_s) << true << u"Recording in progress"_s;
        QTest::newRow("untyped titled") << std::optional<qint64>() << std::optional(u"Idea"_s) << false << u"Idea"_s;
        // Only a missing title is replaced by "New recording"; an empty one is shown as it is.
        QTest::newRow("empty title stays empty")
            << std::optional<qint64>(1) << std::optional(QString()) << false << QString();
    }

    void titlesFollowTypeAndRecordingState()
    {
        QFETCH(std::optional<qint64>, type);
        QFETCH(std::optional<QString>, title);
        QFETCH(bool, recording);
        QFETCH(QString, shown);
        QCOMPARE(displayTitle(typedNote(type, title), recording), shown);
    }

    // The limit is 3 × 60 × 1000 = 180000 ms and belongs to the transcript side: 180000 still
    // offers the transcript, 180001 the summary.
    void durationDecidesTheProcessingOffer_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QString>("offer");
        QTest::newRow("short") << qint64(1000) << u"Generate transcript"_s;
        QTest::newRow("exactly three minutes") << qint64(180000) << u"Generate transcript"_s;
        QTest::newRow("one millisecond more") << qint64(180001) << u"Generate summary"_s;
    }

    void durationDecidesTheProcessingOffer()
    {
        QFETCH(qint64, duration);
        QFETCH(QString, offer);
        Recording recording = typedNote(1);
        recording.duration = duration;
        QCOMPARE(generateButtonTitle(recording), offer);
    }

    // The first call is the one case that passes; each later call changes a single condition
    // against it, so a failing line points to the condition that is no longer heeded.
    void readinessNeedsAUserAnUnprocessedNoteAndNoSession()
    {
        const Recording recording = typedNote(1);
        QVERIFY(isReadyToProcess(recording, true, false));
        QVERIFY(!isReadyToProcess(recording, false, false));
        QVERIFY(!isReadyToProcess(recording, true, true));
        Recording processed = recording;
        processed.isProcessed = true;
        QVERIFY(!isReadyToProcess(processed, true, false));
    }

    void sharingNeedsAProcessedNoteWithAServiceId_data()
    {
        QTest::addColumn<bool>("processed");
        QTest::addColumn<std::optional<QString>>("recordingId");
        QTest::addColumn<bool>("shareable");
        QTest::newRow("processed with id") << true << std::optional(u"rec-1"_s) << true;
        QTest::newRow("processed without id") << true << std::optional<QString>() << false;
        // An id of nothing but spaces and a line break counts as no id, so a mere test for an
        // empty string would let this row through.
        QTest::newRow("processed with blank id") << true << std::optional(u"  \n"_s) << false;
        QTest::newRow("unprocessed") << false << std::optional(u"rec-1"_s) << false;
    }

    void sharingNeedsAProcessedNoteWithAServiceId()
    {
        QFETCH(bool, processed);
        QFETCH(std::optional<QString>, recordingId);
        QFETCH(bool, shareable);
        Recording recording = typedNote(1);
        recording.isProcessed = processed;
        // Replaces the "rec-1" that typedNote() sets; otherwise the row without an id would still
        // have one and be shareable.
        recording.recordingId = recordingId;
        QCOMPARE(canShare(recording), shareable);
    }

    void onlyTheFiveFailureStatusesOfferRetryAndOnlyWorkInProgressPulses()
    {
        const QList<FirebaseRecordingStatus> failures { FirebaseRecordingStatus::processingFailed,
            FirebaseRecordingStatus::uploadedFailed, FirebaseRecordingStatus::generateTranscriptFailed,
            FirebaseRecordingStatus::generateTitleFailed, FirebaseRecordingStatus::formatTranscriptFailed };
        int live = 0;
        // Goes through the codes 0 to 19, each of which must map to a status. A new failure status
        // among them has to be added to the list above, or the comparison with it fails.
        for (int code = 0; code < 20; ++code) {
            const auto status = firebaseRecordingStatusFromCode(code);
            // QVERIFY leaves the test function when it fails, so the status is not dereferenced
            // below while empty.
            QVERIFY(status);
            QCOMPARE(isFailureStatus(status), failures.contains(*status));
            live += isLiveStatus(status) ? 1 : 0;
        }
        // Of the 20 codes, 5 are failures and 4 are the settled ones named below, which leaves 11.
        // The count alone does not say which statuses pulse, hence the separate checks that
        // follow.
        QCOMPARE(live, 11);
        QVERIFY(!isFailureStatus(std::nullopt));
        QVERIFY(!isLiveStatus(std::nullopt));
        // A settled note with an empty transcript has no preview and nothing more coming: it must not
        // pulse for good.
        for (const auto settled : { FirebaseRecordingStatus::notProcessed, FirebaseRecordingStatus::processCompleted,
                 FirebaseRecordingStatus::summaryGenerated, FirebaseRecordingStatus::meetingCompleted }) {
            QVERIFY2(!isLiveStatus(settled), qPrintable(displayText(settled)));
        }
        QVERIFY(isLiveStatus(FirebaseRecordingStatus::transcriptGenerationStarted));
    }

    void datesReadAgainstTheInjectedDay_data()
    {
        QTest::addColumn<QDateTime>("created");
        QTest::addColumn<QString>("text");
        const QDateTime now(QDate(2024, 6, 12), QTime(18, 30));
        QTest::newRow("today") << QDateTime(QDate(2024, 6, 12), QTime(9, 5)) << u"Today · 9:05 AM"_s;
        // The calendar day decides, not the hours gone by: from 21:40 on the 11th to 18:30 on the
        // 12th is less than 21 hours, and still it reads "Yesterday".
        QTest::newRow("yesterday") << QDateTime(QDate(2024, 6, 11), QTime(21, 40)) << u"Yesterday · 9:40 PM"_s;
        QTest::newRow("older") << QDateTime(QDate(2024, 3, 4), QTime(9, 5)) << u"Mar 4 · 9:05 AM"_s;
    }

    void datesReadAgainstTheInjectedDay()
    {
        QFETCH(QDateTime, created);
        QFETCH(QString, text);
        // The present moment is handed in, so the expected words do not change with the day on
        // which the test runs.
        QCOMPARE(dateText(created, QDateTime(QDate(2024, 6, 12), QTime(18, 30))), text);
    }

    void textNotesHaveNoDurationPill()
    {
        QVERIFY(!hasDurationPill(typedNote(3)));
        QVERIFY(!hasDurationPill(typedNote(7)));
        QVERIFY(hasDurationPill(typedNote(2)));
        // A note without a type keeps its pill; only the text types 3 and 7 lose it.
        QVERIFY(hasDurationPill(typedNote(std::nullopt)));
    }

    void regenerationNamesTheNoteByEitherId_data()
    {
        QTest::addColumn<QString>("regenerating");
        QTest::addColumn<AICreationProgress>("progress");
        QTest::addColumn<RecordingRowRegenerationState>("state");
        using Kind = RecordingRowRegenerationState::Kind;
        // No progress text is set here, so the state is expected to bring the default wording for
        // a summary.
        AICreationProgress summary;
        summary.isRegeneratingSummary = true;
        QTest::newRow("summary by service id, default text")
            << u"rec-1"_s << summary << RecordingRowRegenerationState { Kind::summary, u"Regenerating summary..."_s };
        // Copied from the summary progress, so both flags are set: the title must win, and bring
        // its own text "Thinking" with it.
        AICreationProgress title = summary;
        title.isRegeneratingTitle = true;
        title.titleRegenerationProgress = u"Thinking"_s;
        QTest::newRow("title wins, by local id")
            << u"local-1"_s << title << RecordingRowRegenerationState { Kind::title, u"Thinking"_s };
        AICreationProgress transcript;
        transcript.isRegeneratingTranscript = true;
        QTest::newRow("transcript") << u"rec-1"_s << transcript
                                    << RecordingRowRegenerationState { Kind::transcript,
                                           u"Regenerating transcript..."_s };
        // The same progress as two rows above, but for an id that is neither of the note's: the
        // state stays the default one, whatever the flags say.
        QTest::newRow("another note") << u"other"_s << title << RecordingRowRegenerationState {};
        QTest::newRow("nothing regenerating")
            << u"rec-1"_s << AICreationProgress {} << RecordingRowRegenerationState {};
    }

    void regenerationNamesTheNoteByEitherId()
    {
        QFETCH(QString, regenerating);
        QFETCH(AICreationProgress, progress);
        QFETCH(RecordingRowRegenerationState, state);
        // The id is filled in here rather than in the table, so a row's progress holds just flags
        // and texts, and the note is matched by "local-1" or "rec-1".
        progress.regeneratingRecordingId = regenerating;
        QCOMPARE(regenerationStateFor(typedNote(1), progress), state);
    }

    void contentMessageFollowsSessionToggleAndRegeneration()
    {
        using Kind = RecordingRowRegenerationState::Kind;
        SessionFlags continued;
        continued.isContinuedProcessingSession = true;
        continued.activeSummaryStage = ActiveRecordingSummaryStage::transcribing;
        // The toggle is on and the session still decides: without it, this meeting would read
        // "Creating transcript from voice", as checked further down.
        QCOMPARE(contentMessage(typedNote(2), continued, true, {}), std::optional(u"Transcribing..."_s));
        continued.activeSummaryStage = ActiveRecordingSummaryStage::writingSummary;
        QCOMPARE(contentMessage(typedNote(2), continued, false, {}), std::optional(u"Finalizing..."_s));
        // A continued session whose stage is not known reads like one that is writing the summary.
        continued.activeSummaryStage.reset();
        QCOMPARE(contentMessage(typedNote(2), continued, false, {}), std::optional(u"Finalizing..."_s));
        // With no session the toggle picks the text, and the type its wording: 2 speaks of a
        // transcript, 1 of a summary.
        QCOMPARE(contentMessage(typedNote(2), {}, true, {}), std::optional(u"Creating transcript from voice"_s));
        QCOMPARE(contentMessage(typedNote(1), {}, true, {}),
            std::optional(u"Generating summary with timestamp and speakers"_s));
        QCOMPARE(contentMessage(typedNote(1), {}, false, { Kind::summary, u"Working"_s }), std::optional(u"Working"_s));
        // Regenerating a title leaves the content message empty even though the state has a text;
        // a summary's text is passed on.
        QCOMPARE(contentMessage(typedNote(1), {}, false, { Kind::title, u"Working"_s }), std::nullopt);
        QCOMPARE(contentMessage(typedNote(1), {}, false, {}), std::nullopt);
    }

    void sessionFlagsFollowTheSession()
    {
        // No session gives the same flags as a default SessionFlags, so callers need no case of
        // their own for it.
        QCOMPARE(SessionFlags::of(std::nullopt), SessionFlags {});
        ActiveRecordingSession session;
        session.isContinuedProcessing = true;
        session.summaryStage = ActiveRecordingSummaryStage::transcribing;
        const SessionFlags uploading = SessionFlags::of(session);
        QVERIFY(uploading.shouldDisableActionsForActiveSession);
        QVERIFY(uploading.hasIncompleteProcessingSession);
        QVERIFY(uploading.isContinuedProcessingSession);
        // isContinuedProcessing and the stage stay as they were set: with upload and processing
        // both complete, all three flags must drop despite them.
        session.uploadCompleted = true;
        session.processCompleted = true;
        const SessionFlags done = SessionFlags::of(session);
        QVERIFY(!done.shouldDisableActionsForActiveSession);
        QVERIFY(!done.hasIncompleteProcessingSession);
        QVERIFY(!done.isContinuedProcessingSession);
    }
};

KESTRELUNE_TEST_CLASS(RecordingRowTextTest)
#include "RecordingRowTextTest.moc"
