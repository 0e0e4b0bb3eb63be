#pragma once

#include "foundation/JSONDecoding.h"
#include "model/AICreationResponse.h"
#include "model/AttachmentAPI.h"
#include "model/FirebaseRecordingStatus.h"
#include "model/RecordingDetail.h"
#include "model/RelatedNote.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QVariant>

#include <cstddef>
#include <optional>

namespace kestrelune {

// The kinds of note. Each has a text and a numeric code; the code is what the service records and the
// rest of the system carries, and it does not follow the declaration order.
enum class RecordType {
    note,
    textNote,
    creationNote,
    meeting,
    summarisedNote,
};

// Exact, case-sensitive match of the text ("NOTE", "TEXT_NOTE", "CREATION_NOTE", "MEETING",
// "SUMMARISED_NOTE").
[[nodiscard]] std::optional<RecordType> recordTypeFromText(QStringView text);
[[nodiscard]] QString recordTypeText(RecordType type);
// 1 note, 2 meeting, 3 text note, 4 creation note, 5 summarised note.
[[nodiscard]] qint64 recordTypeCode(RecordType type);
// An integer in decimal or a text unchanged must read exactly "1" to "5" (no sign, no leading zeros, no
// spaces); any other value, booleans and floating-point numbers included, gives no type. Readers take
// `note` when there is none.
[[nodiscard]] std::optional<RecordType> recordTypeFromValue(const QVariant &value);
[[nodiscard]] std::optional<RecordType> recordTypeFromValue(qint64 value);

// One note as the lists, caches and screens hold it; never sent or received. Equal and hashed by `id`
// alone: other changes show in `contentSignature`.
class Recording {
public:
    Recording(QString id, QDateTime createdAt);

    QString id;
    std::optional<QString> recordingId;
    QUrl audioURL;
    // Milliseconds.
    qint64 duration = 0;
    std::optional<FirebaseRecordingStatus> status;
    std::optional<QString> title;
    std::optional<QString> transcript;
    std::optional<QList<AICreationResponse>> creations;
    std::optional<QList<RelatedNote>> related_notes;
    std::optional<QList<Tag>> tags;
    std::optional<QList<Subnote>> subnotes;
    std::optional<QList<Recording>> uploadingSubnotes;
    std::optional<QList<AttachmentAPI>> attachments;
    std::optional<QString> publicSlug;
    std::optional<QString> publicSlugKey;
    bool isPublished = false;
    // Read with recordTypeFromValue; 1 (note) when absent.
    std::optional<qint64> recording_type;
    std::optional<QString> parent_id;
    bool isProcessed = false;

    // The note's date, fixed at construction.
    [[nodiscard]] const QDateTime &createdAt() const { return m_createdAt; }

    // The key is present and not only white space or line breaks.
    [[nodiscard]] bool hasPublicSlugKey() const;

    // Thirteen parts joined by "-" without escaping; "none" stands for an absent value. Rows and the note
    // screen compare signatures to see whether a note changed.
    [[nodiscard]] QString contentSignature() const;

    bool operator==(const Recording &other) const { return id == other.id; }

private:
    QDateTime m_createdAt;
};

[[nodiscard]] std::size_t qHash(const Recording &recording, std::size_t seed = 0);

// The service knows a note by its own id; a note still being uploaded has a local `id` besides it.
[[nodiscard]] QString backendId(const Recording &recording);

// The latest processing status and last fetched detail of one recording being followed. Equal by
// `recordingId` alone.
class RecordingState {
public:
    RecordingState(QString recordingId, FirebaseRecordingStatus status, std::optional<RecordingDetail> recording = {});

    FirebaseRecordingStatus status;
    std::optional<RecordingDetail> recording;

    [[nodiscard]] const QString &recordingId() const { return m_recordingId; }

    bool operator==(const RecordingState &other) const { return m_recordingId == other.m_recordingId; }

private:
    QString m_recordingId;
};

// One transcript segment as uploaded with a new recording and written into its recovery folder. All
// four keys are required; nothing is defaulted.
struct RecordingTranscriptSegment {
    QString text;
    qint64 start_ms = 0;
    qint64 end_ms = 0;
    QString speaker;

    [[nodiscard]] static RecordingTranscriptSegment decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    bool operator==(const RecordingTranscriptSegment &) const = default;
};

[[nodiscard]] std::size_t qHash(const RecordingTranscriptSegment &segment, std::size_t seed = 0);

} // namespace kestrelune
