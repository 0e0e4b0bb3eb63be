/*
 * Follows up one processing status of a recording. The status is written into the recording's
 * active entry and printed, then the status and the note's type together decide whether the
 * recording is fetched again. A failure status ends the Firebase listener without a fetch; a
 * completion publishes the fetched recording, removes its status node and listener, and leaves the
 * entry to be removed later. The follow-up is a coroutine that may resume after the service is
 * gone, so it checks the service's lifetime after each wait, before touching a member.
 */
#include "recordings/RecordingService.h"

#include "foundation/AppLogger.h"
#include "foundation/Cancellation.h"
#include "foundation/ClientDiagnostics.h"
#include "platform/Error.h"
#include "recordings/FirebaseManager.h"
#include "recordings/RecordingServiceSupport.h"

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

// Which fetch a status asks for, if any, given the note's type.
enum class StatusFetch { none, transcript, title, summary, completion };

// Any status without a case of its own is printed as a failure, so a newly added one needs a case
// here. This affects the text alone: whether the listener ends is decided by `isFailure`.
QString actionLine(FirebaseRecordingStatus status)
{
    switch (status) {
    case FirebaseRecordingStatus::processingAudio:
    case FirebaseRecordingStatus::audioProcessed:
    case FirebaseRecordingStatus::uploadingAudio:
    case FirebaseRecordingStatus::audioUploaded:
        return u"   🎯 Action: Processing audio..."_s;
    case FirebaseRecordingStatus::transcriptGenerationStarted:
        return u"   🎯 Action: Transcription started"_s;
    case FirebaseRecordingStatus::transcriptGenerated:
        return u"   🎯 Action: Transcript ready, fetching recording..."_s;
    case FirebaseRecordingStatus::relatedNotesFetched:
        return u"   📚 Action: Related notes fetched"_s;
    case FirebaseRecordingStatus::titleGenerated:
        return u"   🎯 Action: Title generated, fetching recording..."_s;
    case FirebaseRecordingStatus::formatTranscriptStarted:
    case FirebaseRecordingStatus::transcriptFormatted:
        return u"   🎯 Action: Formatting transcript..."_s;
    case FirebaseRecordingStatus::processCompleted:
        return u"   🎯 Action: Processing complete!"_s;
    case FirebaseRecordingStatus::summaryGenerated:
        return u"   🎯 Action: Summary generated, fetching recording..."_s;
    case FirebaseRecordingStatus::meetingStarted:
        return u"   🎯 Action: Meeting bot joined"_s;
    case FirebaseRecordingStatus::meetingCompleted:
        return u"   🎯 Action: Meeting ended, processing..."_s;
    case FirebaseRecordingStatus::notProcessed:
        return u"   🎯 Action: Recording not processed."_s;
    default:
        return u"   ❌ Action: Processing failed!"_s;
    }
}

// A meeting or summarised note skips the transcript and title fetches and waits for its summary;
// other types do the reverse. On `processCompleted`, a meeting still gets the completion fetch and
// its cleanup, while a summarised note gets neither.
StatusFetch fetchFor(FirebaseRecordingStatus status, RecordType type)
{
    const bool meetingLike = type == RecordType::meeting || type == RecordType::summarisedNote;
    switch (status) {
    case FirebaseRecordingStatus::transcriptGenerated:
        return meetingLike ? StatusFetch::none : StatusFetch::transcript;
    case FirebaseRecordingStatus::titleGenerated:
        return meetingLike ? StatusFetch::none : StatusFetch::title;
    case FirebaseRecordingStatus::summaryGenerated:
        return meetingLike ? StatusFetch::summary : StatusFetch::none;
    case FirebaseRecordingStatus::processCompleted:
    case FirebaseRecordingStatus::notProcessed:
        return type == RecordType::summarisedNote ? StatusFetch::none : StatusFetch::completion;
    default:
        return StatusFetch::none;
    }
}

void print(const QString &line)
{
    ClientDiagnostics::printLine(line);
}

// Only an absent title becomes N/A; an empty one is printed as it is.
QString titleOrNA(const RecordingDetail &detail)
{
    return detail.title.value_or(u"N/A"_s);
}

} // namespace

// The id is taken by value because the coroutine uses it after suspending, when the caller's
// string may be gone.
QCoro::Task<void> RecordingService::handleProcessingStatus(
    FirebaseRecordingStatus status, QString recordingId, RecordType recordType)
{
    // Taken before the first wait: it expires with the service, and unlike `this` it can still be
    // asked afterwards.
    const std::weak_ptr<int> lifetime = m_lifetime;
    const auto firebase = m_dependencies.firebaseManager;
    updateActiveRecording(recordingId, [status](RecordingState &state) { state.status = status; });
    print(actionLine(status));

    const StatusFetch fetch = fetchFor(status, recordType);
    bool removeEntryLater = false;
    // Tested before the fetch kind, so a failure status never fetches. The status node and the
    // active entry are left in place.
    if (isFailure(status)) {
        try {
            firebase->removeListener(FirebaseManager::recordingStatusPath(recordingId));
        } catch (const std::exception &) {
            // An id that is no node name never had a listener.
        }
        log(u"Firebase listener ended"_s, AppLogLevel::info, { { u"recordingId"_s, recordingId } });
    } else if (fetch == StatusFetch::completion) {
        // The exception is carried out of the handler so that the lifetime check below comes
        // before `log`, which needs the service.
        std::exception_ptr failure;
        try {
            const RecordingDetail detail = co_await fetchRecording(recordingId);
            if (lifetime.expired()) {
                co_return;
            }
            print(u"   ✅ Final recording fetched"_s);
            print(u"   🏷️  Title: "_s + titleOrNA(detail));
            print(u"   📄 Has transcript: "_s + (detail.transcript ? u"true"_s : u"false"_s));
            updateActiveRecording(recordingId, [&detail](RecordingState &state) { state.recording = detail; });
            // Sent before the cleanup, so a node removal that throws does not withhold the
            // finished recording.
            m_latestCompletedRecording.send(detail);
            // If this throws, the listener stays and the entry is not set to be removed.
            auto removal = firebase->removeNode(FirebaseManager::recordingStatusPath(recordingId));
            co_await std::move(removal);
            if (lifetime.expired()) {
                co_return;
            }
            firebase->removeListener(FirebaseManager::recordingStatusPath(recordingId));
            log(u"Firebase listener ended"_s, AppLogLevel::info, { { u"recordingId"_s, recordingId } });
            print(u"   🧹 Cleaned up Firebase status node"_s);
            // Set last: only a completion whose every step succeeded has its entry removed.
            removeEntryLater = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (lifetime.expired()) {
            co_return;
        }
        if (failure) {
            const QString description = describeError(failure);
            log(u"Error in completion: "_s + description, AppLogLevel::error, { { u"recordingId"_s, recordingId } });
            print(u"   ❌ Error in completion: "_s + description);
        }
    } else if (fetch != StatusFetch::none) {
        std::exception_ptr failure;
        std::optional<RecordingDetail> detail;
        try {
            detail = co_await fetchRecording(recordingId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (lifetime.expired()) {
            co_return;
        }
        // The fetch is the only statement in the `try`, so without a detail `failure` is always
        // set.
        if (detail) {
            // The whole recording is replaced whichever fetch was chosen; the kind only selects
            // the lines printed.
            updateActiveRecording(recordingId, [&detail](RecordingState &state) { state.recording = *detail; });
            if (fetch == StatusFetch::transcript) {
                print(u"   ✅ Fetched recording with transcript"_s);
                // A transcript of 250 characters prints its first 100; one of 40 prints whole. The
                // dots follow in both cases, and after N/A too.
                const QString preview = detail->transcript ? detail->transcript->left(100) : u"N/A"_s;
                print(u"   📄 Transcript preview: "_s + preview + u"..."_s);
            } else if (fetch == StatusFetch::title) {
                print(u"   ✅ Fetched recording with title"_s);
                print(u"   🏷️  Title: "_s + titleOrNA(*detail));
            } else {
                print(u"   ✅ Fetched recording with summary"_s);
            }
        } else {
            print(u"   ❌ Error fetching recording: "_s + describeError(failure));
        }
    }

    // Also reached after a failed fetch or cleanup; only the loss of the service returns earlier.
    print(u"   ✨ Status processing complete"_s);
    print(QString());
    if (removeEntryLater) {
        // Not awaited, so this follow-up ends without waiting for the removal.
        startDetached(removeActiveRecordingLater(recordingId));
    }
}

} // namespace kestrelune
