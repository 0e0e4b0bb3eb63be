#include "model/FirebaseRecordingStatus.h"

#include "model/DecimalInteger.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

std::optional<FirebaseRecordingStatus> firebaseRecordingStatusFromCode(std::int64_t code)
{
    if (code < rawValue(FirebaseRecordingStatus::processingAudio)
        || code > rawValue(FirebaseRecordingStatus::notProcessed)) {
        return std::nullopt;
    }
    return static_cast<FirebaseRecordingStatus>(code);
}

std::optional<FirebaseRecordingStatus> firebaseRecordingStatusFromCodeText(QStringView text)
{
    const auto code = parseDecimalInteger(text);
    return code ? firebaseRecordingStatusFromCode(*code) : std::nullopt;
}

QString displayText(FirebaseRecordingStatus status)
{
    switch (status) {
    case FirebaseRecordingStatus::processingAudio:
        return u"Processing Audio"_s;
    case FirebaseRecordingStatus::processingFailed:
        return u"Processing Failed"_s;
    case FirebaseRecordingStatus::audioProcessed:
        return u"Audio Processed"_s;
    case FirebaseRecordingStatus::uploadingAudio:
        return u"Uploading"_s;
    case FirebaseRecordingStatus::audioUploaded:
        return u"Audio Uploaded"_s;
    case FirebaseRecordingStatus::uploadedFailed:
        return u"Upload Failed"_s;
    case FirebaseRecordingStatus::transcriptGenerationStarted:
    case FirebaseRecordingStatus::transcriptGenerated:
    case FirebaseRecordingStatus::formatTranscriptStarted:
    case FirebaseRecordingStatus::transcriptFormatted:
    case FirebaseRecordingStatus::processCompleted:
    case FirebaseRecordingStatus::summaryGenerated:
        return u"Transcribing"_s;
    case FirebaseRecordingStatus::generateTranscriptFailed:
        return u"Transcription Failed"_s;
    case FirebaseRecordingStatus::relatedNotesFetched:
        return u"Related Notes Fetched"_s;
    case FirebaseRecordingStatus::titleGenerated:
        return u"Title Generated"_s;
    case FirebaseRecordingStatus::generateTitleFailed:
        return u"Title Generation Failed"_s;
    case FirebaseRecordingStatus::formatTranscriptFailed:
        return u"Formatting Failed"_s;
    case FirebaseRecordingStatus::meetingStarted:
        return u"Meeting Started"_s;
    case FirebaseRecordingStatus::meetingCompleted:
        return u"Meeting Completed"_s;
    case FirebaseRecordingStatus::notProcessed:
        return u"Not Processed"_s;
    }
    Q_UNREACHABLE();
    return {};
}

bool isFailure(FirebaseRecordingStatus status)
{
    switch (status) {
    case FirebaseRecordingStatus::processingFailed:
    case FirebaseRecordingStatus::uploadedFailed:
    case FirebaseRecordingStatus::generateTranscriptFailed:
    case FirebaseRecordingStatus::generateTitleFailed:
    case FirebaseRecordingStatus::formatTranscriptFailed:
        return true;
    default:
        return false;
    }
}

bool isSettled(FirebaseRecordingStatus status)
{
    switch (status) {
    case FirebaseRecordingStatus::processCompleted:
    case FirebaseRecordingStatus::summaryGenerated:
    case FirebaseRecordingStatus::meetingCompleted:
    case FirebaseRecordingStatus::notProcessed:
        return true;
    default:
        return false;
    }
}

} // namespace kestrelune
