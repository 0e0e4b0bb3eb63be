#include "recordingsession/LiveTranscript.h"

#include "recordings/RecordingsRepository.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kestrelune {

QString recordingViewStateText(RecordingViewState state)
{
    switch (state) {
    case RecordingViewState::idle:
        return u"idle"_s;
    case RecordingViewState::recording:
        return u"recording"_s;
    case RecordingViewState::paused:
        return u"paused"_s;
    case RecordingViewState::stopping:
        return u"stopping"_s;
    }
    return u"idle"_s;
}

bool isBlankText(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar character) { return character.isSpace(); });
}

bool isVisible(const TranscriptionSegment &segment)
{
    return !isBlankText(segment.content) || !isBlankText(segment.partial);
}

QList<TranscriptionSegment> visibleSegments(const QList<TranscriptionSegment> &segments)
{
    if (std::all_of(segments.cbegin(), segments.cend(), isVisible)) {
        return segments;
    }
    QList<TranscriptionSegment> visible;
    std::copy_if(segments.cbegin(), segments.cend(), std::back_inserter(visible), isVisible);
    return visible;
}

QString transcriptText(const QList<TranscriptionSegment> &visible, std::optional<qint64> activeRecordingType)
{
    const bool withPrefix = activeRecordingType != 1;
    QStringList paragraphs;
    paragraphs.reserve(visible.size());
    for (const TranscriptionSegment &segment : visible) {
        QString paragraph;
        if (withPrefix) {
            paragraph = u'[' + formatDurationClock(segment.startTimeMs) + u"] Speaker "_s
                + QString::number(segment.speakerNumber) + u": "_s;
        }
        paragraphs.append(paragraph + segment.content + segment.partial);
    }
    return paragraphs.join(u"\n\n"_s);
}

QList<RecordingTranscriptSegment> makeRecordingTranscriptSegments(
    const QList<TranscriptionSegment> &visible, qint64 durationMs)
{
    QList<RecordingTranscriptSegment> segments;
    segments.reserve(visible.size());
    for (qsizetype index = 0; index < visible.size(); ++index) {
        const TranscriptionSegment &segment = visible.at(index);
        const QString text = (segment.content + segment.partial).trimmed();
        if (text.isEmpty()) {
            continue;
        }
        qint64 end = durationMs;
        if (segment.endTimeMs) {
            end = *segment.endTimeMs;
        } else if (index + 1 < visible.size()) {
            end = visible.at(index + 1).startTimeMs;
        }
        segments.append(
            { text, segment.startTimeMs, std::max(segment.startTimeMs, end), QString::number(segment.speakerNumber) });
    }
    return segments;
}

} // namespace kestrelune
