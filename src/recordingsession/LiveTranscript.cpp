/*
 * Turns the speaker turns of a live recording into what is shown and kept. Turns are first
 * filtered by `visibleSegments`; the result then becomes either one running text or a list of
 * timed segments. In both, a turn's committed text and its interim tail are joined directly, with
 * no space put between them. The functions hold no state of their own.
 */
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
    // Reached only by a value outside the enumerators.
    return u"idle"_s;
}

bool isBlankText(QStringView text)
{
    // Empty text counts as blank, because `all_of` over nothing is true.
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
    // Built at every question of a meeting over hours of turns: one buffer sized up front, the clock
    // written digit by digit, as formatDurationClock writes it.
    const bool withPrefix = activeRecordingType != 1;
    qsizetype length = 0;
    for (const TranscriptionSegment &segment : visible) {
        // With two-digit hours the fixed part of the prefix takes 21 characters, which leaves 19
        // of the 40 for the speaker number. The 2 is for the blank line. A longer prefix would
        // only make the buffer grow.
        length += segment.content.size() + segment.partial.size() + (withPrefix ? 40 : 0) + 2;
    }
    QString text;
    text.reserve(length);
    const auto appendTwoDigits = [&text](qint64 value) {
        if (value < 10) {
            text.append(u'0');
        }
        text.append(QString::number(value));
    };
    for (qsizetype index = 0; index < visible.size(); ++index) {
        const TranscriptionSegment &segment = visible.at(index);
        if (index > 0) {
            text.append(u"\n\n");
        }
        if (withPrefix) {
            // A start of 3,725,900 ms is 3725 whole seconds and gives [01:02:05]. A negative start
            // reads as 00:00:00, and from 100 hours on the hour simply takes three digits.
            const qint64 seconds = std::max<qint64>(segment.startTimeMs / 1000, 0);
            text.append(u'[');
            appendTwoDigits(seconds / 3600);
            text.append(u':');
            appendTwoDigits((seconds % 3600) / 60);
            text.append(u':');
            appendTwoDigits(seconds % 60);
            text.append(u"] Speaker ");
            text.append(QString::number(segment.speakerNumber));
            text.append(u": ");
        }
        text.append(segment.content);
        text.append(segment.partial);
    }
    return text;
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
            // A turn from 4000 ms without an end, followed by one from 9000 ms, ends at 9000. The
            // next turn is taken from the input list, even if it is itself left out as blank.
            end = visible.at(index + 1).startTimeMs;
        }
        // A last turn that starts at 4000 ms in a recording measured at 3000 ms gets the end 4000,
        // so its length is zero and not negative.
        segments.append(
            { text, segment.startTimeMs, std::max(segment.startTimeMs, end), QString::number(segment.speakerNumber) });
    }
    return segments;
}

} // namespace kestrelune
