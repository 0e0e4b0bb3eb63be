/*
 * Turns transcription events into a list of speaker turns, each holding committed text plus a
 * partial tail that newer text replaces. An event passes the session check, is routed by kind, and
 * edits only the end of m_transcriptionSegments; the visible turns are then published. Commits
 * also hand a snapshot to the recovery writer, while partials do not. Both paths first note the
 * speaker, and a second distinct speaker can turn the running recording into a meeting.
 */
#include "recordingsession/RecordingViewModel.h"

#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "recordings/RecordingsRepository.h"
#include "transcription/TranscriptionEvent.h"

#include <QRegularExpression>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

QString withoutLeadingWhiteSpace(const QString &text)
{
    static const QRegularExpression leadingWhiteSpace(u"^\\s+"_s);
    QString trimmed = text;
    return trimmed.remove(leadingWhiteSpace);
}

} // namespace

void RecordingViewModel::handleTranscriptionEvent(const TranscriptionEvent &event, quint64 session)
{
    // A session that ended while the event was on its way keeps its last words to itself.
    if (session != m_bridge->transcriptSession.load()) {
        return;
    }
    if (const auto *partial = event.as<TranscriptionEvent::PartialTranscript>()) {
        // Events without a speaker number are filed under speaker 0, so successive ones extend the
        // same turn.
        handlePartialTranscript(partial->text, 0);
    } else if (const auto *partialWithSpeaker = event.as<TranscriptionEvent::PartialTranscriptWithSpeaker>()) {
        handlePartialTranscript(partialWithSpeaker->text, partialWithSpeaker->speakerNumber);
    } else if (const auto *committed = event.as<TranscriptionEvent::CommittedTranscript>()) {
        handleCommittedTranscript(committed->text, 0, std::nullopt, std::nullopt);
    } else if (const auto *committedWithSpeaker = event.as<TranscriptionEvent::CommittedTranscriptWithSpeaker>()) {
        handleCommittedTranscript(committedWithSpeaker->text, committedWithSpeaker->speakerNumber,
            committedWithSpeaker->startMs, committedWithSpeaker->endMs);
    }
}

// Live transcript

void RecordingViewModel::handleCommittedTranscript(
    const QString &text, qint64 speaker, std::optional<qint64> startMs, std::optional<qint64> endMs)
{
    recordObservedSpeaker(speaker);
    // Leading white space is kept only when the text continues committed words of the same
    // speaker: "Hello" plus " world" must become "Hello world", whereas a turn that starts with "
    // world" stores "world".
    const bool joinsLastTurn = !m_transcriptionSegments.isEmpty()
        && m_transcriptionSegments.constLast().speakerNumber == speaker
        && !m_transcriptionSegments.constLast().content.isEmpty();
    const QString used = joinsLastTurn ? text : withoutLeadingWhiteSpace(text);
    // Blank commits leave the turns and any partial as they were, and nothing is published.
    if (isBlankText(used)) {
        return;
    }
    if (!m_transcriptionSegments.isEmpty() && m_transcriptionSegments.constLast().speakerNumber == speaker) {
        TranscriptionSegment &last = m_transcriptionSegments.last();
        // The turn keeps its id and start time, so startMs is not used here. Clearing the partial
        // stops the words just committed from showing twice, and a commit without endMs leaves the
        // earlier end in place.
        last.content += used;
        last.partial.clear();
        if (endMs) {
            last.endTimeMs = endMs;
        }
    } else {
        // Dropping the other speaker's partial can remove that whole turn and expose an older one
        // by this speaker, hence the second check. With turns 1 "Hi" and 2 (partial only), a
        // commit " there" from speaker 1 removes turn 2 and yields "Hi there"; the untrimmed text
        // is appended because `used` has already lost its space.
        clearTrailingPartialText();
        if (!m_transcriptionSegments.isEmpty() && m_transcriptionSegments.constLast().speakerNumber == speaker) {
            TranscriptionSegment &last = m_transcriptionSegments.last();
            last.content += isBlankText(last.content) ? used : text;
            last.partial.clear();
            if (endMs) {
                last.endTimeMs = endMs;
            }
        } else {
            m_transcriptionSegments.append(
                { QUuid::createUuid(), speaker, startMs.value_or(elapsedMs()), endMs, used, QString() });
        }
    }
    m_lastSpeaker = speaker;
    publishTranscript();
    saveTranscriptSnapshot();
}

void RecordingViewModel::handlePartialTranscript(const QString &text, qint64 speaker)
{
    recordObservedSpeaker(speaker);
    const bool lastIsSpeaker
        = !m_transcriptionSegments.isEmpty() && m_transcriptionSegments.constLast().speakerNumber == speaker;
    // A blank partial withdraws the speaker's pending words. If the turn has no committed text
    // either, it is removed and m_lastSpeaker steps back to the turn before, or to none. Another
    // speaker's turn at the end is left alone.
    if (isBlankText(text)) {
        if (lastIsSpeaker) {
            TranscriptionSegment &last = m_transcriptionSegments.last();
            last.partial.clear();
            if (isBlankText(last.content)) {
                m_transcriptionSegments.removeLast();
                m_lastSpeaker = m_transcriptionSegments.isEmpty()
                    ? std::nullopt
                    : std::optional(m_transcriptionSegments.constLast().speakerNumber);
            }
        }
        publishTranscript();
        return;
    }
    if (lastIsSpeaker) {
        // Each partial replaces the one before it instead of being appended.
        m_transcriptionSegments.last().partial = text;
        publishTranscript();
        return;
    }
    if (!m_transcriptionSegments.isEmpty()) {
        clearTrailingPartialText();
    }
    // As with commits, the clearing above may have exposed an earlier turn of this speaker, which
    // is then continued rather than split in two.
    if (!m_transcriptionSegments.isEmpty() && m_transcriptionSegments.constLast().speakerNumber == speaker) {
        m_transcriptionSegments.last().partial = text;
    } else {
        // The turn starts at the current elapsed time and has no end until a commit supplies one.
        m_transcriptionSegments.append({ QUuid::createUuid(), speaker, elapsedMs(), std::nullopt, QString(), text });
    }
    m_lastSpeaker = speaker;
    publishTranscript();
}

void RecordingViewModel::publishTranscript()
{
    m_transcriptionSegmentsSubject.send(visibleTranscriptionSegments());
}

void RecordingViewModel::saveTranscriptSnapshot()
{
    if (m_currentRecoveryDirectory) {
        m_transcriptSnapshots.save(visibleTranscriptionSegments(), elapsedMs(), *m_currentRecoveryDirectory);
    }
}

void RecordingViewModel::waitForTranscriptSnapshot()
{
    m_transcriptSnapshots.waitForPendingWrites();
}

QString RecordingViewModel::buildTranscriptText() const
{
    return transcriptText(visibleTranscriptionSegments(), m_activeRecordingType);
}

QList<RecordingTranscriptSegment> RecordingViewModel::makeRecordingTranscriptSegments(qint64 durationMs) const
{
    // The qualification is needed: the member of the same name hides the free function.
    return kestrelune::makeRecordingTranscriptSegments(visibleTranscriptionSegments(), durationMs);
}

QList<TranscriptionSegment> RecordingViewModel::visibleTranscriptionSegments() const
{
    return visibleSegments(m_transcriptionSegments);
}

// Leaves m_lastSpeaker unchanged even when it removes a turn; both handlers set it afterwards.
void RecordingViewModel::clearTrailingPartialText()
{
    if (m_transcriptionSegments.isEmpty()) {
        return;
    }
    TranscriptionSegment &last = m_transcriptionSegments.last();
    last.partial.clear();
    if (isBlankText(last.content)) {
        m_transcriptionSegments.removeLast();
    }
}

// Speakers

void RecordingViewModel::recordObservedSpeaker(qint64 speaker)
{
    // Speakers count only while a recording is running or paused.
    if (m_recordingState != RecordingViewState::recording && m_recordingState != RecordingViewState::paused) {
        return;
    }
    if (m_observedSpeakerNumbers.contains(speaker)) {
        return;
    }
    // The type is checked from here only when a number is first seen, since known speakers return
    // above.
    m_observedSpeakerNumbers.insert(speaker);
    reclassifyRecordingBySpeakers();
}

// Switches the type one way only, to meeting, and only with a current recording, at least two
// observed speakers and enough elapsed time. The new type then goes to the repository and the
// active session store under the same id, before the recording identity is saved.
void RecordingViewModel::reclassifyRecordingBySpeakers()
{
    if (m_activeRecordingType == meetingRecordingType || !m_currentRecordingId || m_observedSpeakerNumbers.size() < 2
        || elapsedMs() < meetingReclassificationMs) {
        return;
    }
    const QString id = *m_currentRecordingId;
    setActiveRecordingType(meetingRecordingType);
    m_dependencies.recordingsRepository->updateLocalRecording(
        id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, meetingRecordingType);
    m_dependencies.activeRecordingSessionStore->updateRecordingType(id, meetingRecordingType);
    saveRecordingIdentity();
}

} // namespace kestrelune
