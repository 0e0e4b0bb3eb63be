/*
 * Checks the rules behind the note screen as tables of cases, without opening a window or waiting
 * for anything. A case is a Situation that names only what differs from a plain processed memo;
 * factsOf turns it into the Facts that the rules read, and a slot compares the rule's result with
 * the expected tabs, rows, menu lines or hint. tabNames and describe flatten results into strings,
 * so that order and state are compared together and a failure prints readable text. Facts are
 * built afresh for each case, so no case depends on another having run.
 */
#include "ui/notes/detail/MacNotesDetailRules.h"

#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::notesdetail;
using namespace Qt::StringLiterals;

namespace {

using Action = ActionEntry::Action;

// What a case changes of a plain processed memo that nobody records.
struct Situation {
    // Optional because a note may carry no type at all. The cases below call 1 a memo, 2 a
    // meeting, 3 a text note and 4 a creation note.
    std::optional<qint64> type = 1;
    bool processed = true;
    // Makes this very note the active recording, not some other one.
    bool recordingNow = false;
    bool continued = false;
    bool incomplete = false;
    bool titleGenerated = false;
    bool summaryGenerated = false;
    bool transcriptGenerated = false;
    // Stands for the notes draft and, while recording, for the recorder's notes as well.
    QString notes {};
    // Puts a summary creation on the note itself; the summary draft below is set separately, so a
    // case can have either without the other.
    bool teamSummary = false;
    // A title is being regenerated for another note, which also affects what this note may offer.
    bool creationRunning = false;
    std::optional<QString> recordingId = u"srv-1"_s;
    // Well below 180'000, the last duration for which the share hint still speaks of a transcript.
    qint64 duration = 60'000;
    QString title = u"Standup"_s;
    QString summary {};
    QString transcript = u"Words"_s;
};

// Spreads one Situation over the places the rules look at: the stored note, the drafts, the
// recorder, the processing session and any running regeneration. The drafts are filled from the
// situation and not from the note, so a test can blank a title or summary on its own.
Facts factsOf(const Situation &situation)
{
    Facts facts;
    facts.recording = Recording(u"note-1"_s, QDateTime(QDate(2024, 5, 3), QTime(9, 5)));
    facts.recording.recordingId = situation.recordingId;
    facts.recording.recording_type = situation.type;
    facts.recording.isProcessed = situation.processed;
    facts.recording.duration = situation.duration;
    if (situation.teamSummary) {
        AICreationResponse summary;
        summary.type = u"team-summary"_s;
        facts.recording.creations = QList<AICreationResponse> { summary };
    }
    facts.titleDraft = situation.title;
    facts.summaryDraft = situation.summary;
    facts.transcriptDraft = situation.transcript;
    facts.notesDraft = situation.notes;
    // The ids must be equal for the note to count as the one being recorded; the state alone would
    // not say which note it is.
    if (situation.recordingNow) {
        facts.activeRecordingId = facts.recording.id;
        facts.recordingState = RecordingViewState::recording;
        facts.recorderNotes = situation.notes;
    }
    // Derived, so that a case can't describe an incomplete or continued session without an active
    // one.
    facts.session.hasActiveSession = situation.incomplete || situation.continued;
    facts.session.hasIncompleteProcessingSession = situation.incomplete;
    facts.session.isContinuedProcessingSession = situation.continued;
    facts.session.hasGeneratedTitle = situation.titleGenerated;
    facts.session.hasGeneratedSummary = situation.summaryGenerated;
    facts.session.hasFormattedTranscript = situation.transcriptGenerated;
    // The id differs from "note-1" on purpose: the regeneration belongs elsewhere and this note
    // must only see that one is running.
    if (situation.creationRunning) {
        facts.creation.isRegeneratingTitle = true;
        facts.creation.regeneratingRecordingId = u"another-note"_s;
    }
    // Set for each case alike, so nothing here covers a signed-out user.
    facts.hasCurrentUser = true;
    return facts;
}

// Keeps the order of the tabs, since the order is part of what the cases expect.
QStringList tabNames(const QList<NotesTab> &tabs)
{
    QStringList names;
    for (NotesTab tab : tabs) {
        names.append(rawValue(tab));
    }
    return names;
}

// "Title" for an enabled entry, "Title (off)" for a disabled one; a submenu's entries in brackets.
QStringList describe(const QList<ActionEntry> &entries)
{
    QStringList lines;
    for (const ActionEntry &entry : entries) {
        QString line = entry.title + (entry.isEnabled ? QString() : u" (off)"_s);
        // Submenu entries go through the same function, so their own state shows too: a disabled
        // Fix with two disabled children reads "Fix (off) [Regenerate title (off), Regenerate
        // transcript (off)]".
        if (!entry.children.isEmpty()) {
            line += u" ["_s + describe(entry.children).join(u", "_s) + u"]"_s;
        }
        lines.append(line);
    }
    return lines;
}

} // namespace

// QTest::addColumn and QFETCH pass values through QVariant, which needs the type declared. The
// macro specialises a template of Qt's, so it has to stand outside the unnamed namespace, which
// still lets the name be found here.
Q_DECLARE_METATYPE(Situation)

// The rules of the note screen: which tabs a note offers and opens on, its processing checklist,
// which actions its menu offers and enables, and why it cannot be shared yet.
class MacNotesDetailRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // "tabs" is what the note offers, in order; "opening" is the tab it would prefer. They come
    // from two separate rules and are checked separately.
    void offersTabsByTypeAndState_data()
    {
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QString>("opening");
        QTest::newRow("memo") << Situation {} << QStringList { u"Transcript"_s } << u"Transcript"_s;
        QTest::newRow("meeting") << Situation { .type = 2 } << QStringList { u"Summary"_s, u"Transcript"_s }
                                 << u"Summary"_s;
        QTest::newRow("creation note") << Situation { .type = 4 } << QStringList { u"Summary"_s, u"Transcript"_s }
                                       << u"Summary"_s;
        QTest::newRow("type 7 without notes")
            << Situation { .type = 7 } << QStringList { u"Summary"_s } << u"Summary"_s;
        QTest::newRow("text note") << Situation { .type = 3 } << QStringList { u"Transcript"_s } << u"Transcript"_s;
        QTest::newRow("no type") << Situation { .type = std::nullopt } << QStringList { u"Transcript"_s }
                                 << u"Transcript"_s;
        QTest::newRow("memo with notes") << Situation { .notes = u"- buy milk"_s }
                                         << QStringList { u"Transcript"_s, u"Notes"_s } << u"Transcript"_s;
        // Notes made of spaces and line breaks alone count as none, so no Notes tab is offered.
        QTest::newRow("memo with blank notes")
            << Situation { .notes = u"  \n "_s } << QStringList { u"Transcript"_s } << u"Transcript"_s;
        // While recording, the Notes tab is there before anything has been written in it.
        QTest::newRow("memo being recorded")
            << Situation { .recordingNow = true } << QStringList { u"Transcript"_s, u"Notes"_s } << u"Transcript"_s;
        // The preferred tab is worked out from the note and the continued flag alone, so it stays
        // Summary although the tabs offered during a recording don't include it.
        QTest::newRow("meeting being recorded") << Situation { .type = 2, .recordingNow = true }
                                                << QStringList { u"Transcript"_s, u"Notes"_s } << u"Summary"_s;
        // A memo opens on its transcript by default; processing that was asked for later gives it
        // a Summary tab and puts that first.
        QTest::newRow("memo processed on request")
            << Situation { .processed = false, .continued = true, .incomplete = true }
            << QStringList { u"Summary"_s, u"Transcript"_s } << u"Summary"_s;
    }

    void offersTabsByTypeAndState()
    {
        QFETCH(Situation, situation);
        QFETCH(QStringList, tabs);
        QFETCH(QString, opening);
        const Facts facts = factsOf(situation);
        QCOMPARE(tabNames(availableNotesTabs(facts)), tabs);
        QCOMPARE(rawValue(preferredNotesTab(facts.recording, facts.session.isContinuedProcessingSession)), opening);
    }

    // A row's flag says whether its stage is done. The stage asked about comes last with false,
    // and the rows before it carry true.
    void listsTheStagesDoneAndInProgress_data()
    {
        QTest::addColumn<std::optional<ActiveRecordingSummaryStage>>("stage");
        QTest::addColumn<QList<StageRow>>("rows");
        using Stage = ActiveRecordingSummaryStage;
        // Without a stage there is no checklist, not even a first row.
        QTest::newRow("none") << std::optional<Stage>() << QList<StageRow> {};
        QTest::newRow("saved") << std::optional(Stage::recordingSaved)
                               << QList<StageRow> { { u"Recording saved"_s, false } };
        QTest::newRow("uploading") << std::optional(Stage::uploadingRecording)
                                   << QList<StageRow> { { u"Recording saved"_s, true },
                                          { u"Uploading Recording"_s, false } };
        QTest::newRow("transcribing") << std::optional(Stage::transcribing)
                                      << QList<StageRow> { { u"Recording saved"_s, true },
                                             { u"Uploading Recording"_s, true }, { u"Transcribing"_s, false } };
        QTest::newRow("writing") << std::optional(Stage::writingSummary)
                                 << QList<StageRow> { { u"Recording saved"_s, true },
                                        { u"Uploading Recording"_s, true }, { u"Transcribing"_s, true },
                                        { u"Identifying key topics and action items"_s, true },
                                        { u"Writing a clear summary"_s, false } };
        // The finishing stages form a list of their own: it starts again at "Finishing transcript"
        // and repeats none of the upload rows.
        QTest::newRow("finishing") << std::optional(Stage::finishingTranscript)
                                   << QList<StageRow> { { u"Finishing transcript"_s, false } };
        QTest::newRow("finalizing") << std::optional(Stage::finalizingNotes)
                                    << QList<StageRow> { { u"Finishing transcript"_s, true },
                                           { u"Finding key points"_s, true }, { u"Finalizing notes"_s, false } };
    }

    void listsTheStagesDoneAndInProgress()
    {
        QFETCH(std::optional<ActiveRecordingSummaryStage>, stage);
        QFETCH(QList<StageRow>, rows);
        QCOMPARE(processingStageRows(stage), rows);
    }

    // The entries are written as describe prints them, so a case fixes titles, order, nesting and
    // enabled state at once.
    void offersActionsPerNote_data()
    {
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("processed meeting with a summary")
            << Situation { .type = 2, .teamSummary = true }
            << QStringList { u"Fix [Regenerate title, Regenerate summary, Regenerate transcript]"_s, u"Mark as memo"_s,
                   u"Delete"_s };
        QTest::newRow("memo") << Situation {}
                              << QStringList { u"Fix [Regenerate title, Regenerate transcript]"_s, u"Mark as meeting"_s,
                                     u"Delete"_s };
        // A text note has no transcript to make again and no memo or meeting type to switch
        // between, which leaves the title and Delete.
        QTest::newRow("text note") << Situation { .type = 3 }
                                   << QStringList { u"Fix [Regenerate title]"_s, u"Delete"_s };
        QTest::newRow("type 7") << Situation { .type = 7 } << QStringList { u"Delete"_s };
        QTest::newRow("memo without service id")
            << Situation { .recordingId = std::nullopt }
            << QStringList { u"Fix [Regenerate title, Regenerate transcript]"_s, u"Mark as meeting"_s, u"Delete"_s };
        // During its own recording a note offers neither Fix nor Delete, and the type switch is
        // shown but disabled.
        QTest::newRow("memo being recorded")
            << Situation { .recordingNow = true } << QStringList { u"Mark as meeting (off)"_s };
        // Only one regeneration runs at a time: Fix and the type switch are disabled, while Delete
        // stays available.
        QTest::newRow("another note regenerating")
            << Situation { .creationRunning = true }
            << QStringList { u"Fix (off) [Regenerate title (off), Regenerate transcript (off)]"_s,
                   u"Mark as meeting (off)"_s, u"Delete"_s };
        QTest::newRow("processing, nothing generated")
            << Situation { .incomplete = true } << QStringList { u"Mark as meeting (off)"_s, u"Delete"_s };
        // During processing, Fix offers only what has already been generated, here the title.
        QTest::newRow("processing, title generated")
            << Situation { .incomplete = true, .titleGenerated = true }
            << QStringList { u"Fix [Regenerate title]"_s, u"Mark as meeting (off)"_s, u"Delete"_s };
        // The generated flag isn't enough: a title of blanks leaves nothing to regenerate, so Fix
        // goes altogether.
        QTest::newRow("processing, title generated but blank")
            << Situation { .incomplete = true, .titleGenerated = true, .title = u"   "_s }
            << QStringList { u"Mark as meeting (off)"_s, u"Delete"_s };
        QTest::newRow("not processed") << Situation { .processed = false } << QStringList { u"Delete"_s };
    }

    void offersActionsPerNote()
    {
        QFETCH(Situation, situation);
        QFETCH(QStringList, entries);
        QCOMPARE(describe(actionMenuEntries(factsOf(situation), false)), entries);
    }

    // Entry 1 is the type switch, after Fix. Its symbol belongs to the type the note would become:
    // a meeting shows the memo's "note.text", a memo the meeting's "person.2".
    void theSymbolsOfTheTypeSwitchFollowTheType()
    {
        const QList<ActionEntry> meeting = actionMenuEntries(factsOf(Situation { .type = 2 }), false);
        QCOMPARE(meeting.at(1).symbol, u"note.text"_s);
        const QList<ActionEntry> memo = actionMenuEntries(factsOf(Situation {}), false);
        QCOMPARE(memo.at(1).symbol, u"person.2"_s);
        QCOMPARE(memo.constFirst().symbol, u"arrow.clockwise"_s);
        QCOMPARE(memo.constLast().symbol, u"trash"_s);
        QVERIFY(memo.constLast().isDestructive);
    }

    void deleteIsDisabledWhileADeleteRuns()
    {
        // The second argument says that a delete is running. Delete stays in the menu as its last
        // entry and is only disabled.
        const QList<ActionEntry> entries = actionMenuEntries(factsOf(Situation {}), true);
        QCOMPARE(entries.constLast().action, Action::remove);
        QVERIFY(!entries.constLast().isEnabled);
    }

    void explainsWhyANoteCannotBeShared_data()
    {
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<bool>("canShare");
        QTest::addColumn<std::optional<QString>>("hint");
        QTest::newRow("processed") << Situation {} << true << std::optional<QString>();
        // The limit itself still counts as short: 180'000 asks for a transcript, 180'001 for a
        // summary.
        QTest::newRow("short, not processed") << Situation { .processed = false, .duration = 180'000 } << false
                                              << std::optional(u"Generate transcript to share."_s);
        QTest::newRow("long, not processed") << Situation { .processed = false, .duration = 180'001 } << false
                                             << std::optional(u"Generate summary to share."_s);
        // A summary that has been generated and isn't blank is enough to share, even before the
        // note counts as processed.
        QTest::newRow("processing, summary generated")
            << Situation { .processed = false, .incomplete = true, .summaryGenerated = true, .summary = u"Decisions"_s }
            << true << std::optional<QString>();
        QTest::newRow("processing, nothing generated") << Situation { .processed = false, .incomplete = true } << false
                                                       << std::optional(u"Generate transcript to share."_s);
        // A processed note that is being processed again can't be shared for now, but it gets no
        // hint, as the user has nothing left to ask for.
        QTest::newRow("processed, processing again, nothing generated")
            << Situation { .incomplete = true } << false << std::optional<QString>();
        QTest::newRow("being recorded") << Situation { .recordingNow = true } << false << std::optional<QString>();
    }

    void explainsWhyANoteCannotBeShared()
    {
        QFETCH(Situation, situation);
        QFETCH(bool, canShare);
        QFETCH(std::optional<QString>, hint);
        const Facts facts = factsOf(situation);
        QCOMPARE(canShareRecording(facts), canShare);
        QCOMPARE(disabledShareHint(facts), hint);
    }

    void titlesAndTextsOfTheProcessingStates()
    {
        Facts facts = factsOf(Situation { .incomplete = true, .title = u"   "_s });
        QVERIFY(isTitlePending(facts));
        QCOMPARE(titleDisplayText(facts), u"New recording"_s);
        // Flag and id are both set: a regeneration counts as this note's only when the id is its
        // own.
        facts.creation.isRegeneratingTitle = true;
        facts.creation.regeneratingRecordingId = facts.recording.id;
        QVERIFY(isRegeneratingCurrentRecording(facts, RegenerationKind::title));
        QCOMPARE(regenerationText(facts, RegenerationKind::title), u"Regenerating title..."_s);
        // Progress reported by the service, once there is some, replaces the fixed wording.
        facts.creation.titleRegenerationProgress = u"Reading the transcript"_s;
        QCOMPARE(regenerationText(facts, RegenerationKind::title), u"Reading the transcript"_s);
        // The text tells what the switch will produce, so it follows the type being left: a
        // meeting turns into a transcript, and a note without a type is treated like a memo
        // turning into a meeting.
        QCOMPARE(recordingTypeToggleStatusText(factsOf(Situation { .type = 2 }).recording),
            u"Creating transcript from voice"_s);
        QCOMPARE(recordingTypeToggleStatusText(factsOf(Situation { .type = std::nullopt }).recording),
            u"Generating summary with timestamp and speakers"_s);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it for its
// meta-object to be built.
KESTRELUNE_TEST_CLASS(MacNotesDetailRulesTest)
#include "MacNotesDetailRulesTest.moc"
