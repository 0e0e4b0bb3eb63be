#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <variant>

namespace kestrelune {

// The one value every realtime transcription client emits. A plain value, copied freely between
// threads. Interim text is not cumulative: each partial event carries the whole current interim text
// and the next partial or committed event supersedes it. Consumers that number speakers treat the
// variants without a speaker as speaker 0.
struct TranscriptionEvent {
    // The remote service accepted the session and named it.
    struct SessionStarted {
        QString sessionId;
        bool operator==(const SessionStarted &) const = default;
    };
    // Interim text of the utterance in progress.
    struct PartialTranscript {
        QString text;
        bool operator==(const PartialTranscript &) const = default;
    };
    struct PartialTranscriptWithSpeaker {
        QString text;
        qint64 speakerNumber = 0;
        bool operator==(const PartialTranscriptWithSpeaker &) const = default;
    };
    // Final text: consumers append it and clear the interim text.
    struct CommittedTranscript {
        QString text;
        bool operator==(const CommittedTranscript &) const = default;
    };
    // Final text of a speaker, with its span in milliseconds from the start of the stream when known.
    struct CommittedTranscriptWithSpeaker {
        QString text;
        qint64 speakerNumber = 0;
        std::optional<qint64> startMs;
        std::optional<qint64> endMs;
        bool operator==(const CommittedTranscriptWithSpeaker &) const = default;
    };
    // A human-readable description, shown or handled by the consumer.
    struct Error {
        QString description;
        bool operator==(const Error &) const = default;
    };
    // After the end-of-stream signal the service has sent its last final text; nothing more follows.
    struct FinishedStream {
        bool operator==(const FinishedStream &) const = default;
    };

    using Value = std::variant<SessionStarted, PartialTranscript, PartialTranscriptWithSpeaker, CommittedTranscript,
        CommittedTranscriptWithSpeaker, Error, FinishedStream>;

    Value value;

    // The payload when the event is of this case.
    template <typename Case> [[nodiscard]] const Case *as() const { return std::get_if<Case>(&value); }

    bool operator==(const TranscriptionEvent &) const = default;
};

} // namespace kestrelune
