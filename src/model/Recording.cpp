#include "model/Recording.h"

#include "foundation/AppLogEntry.h"
#include "model/RecordHashing.h"

#include <QMetaType>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace kestrelune {

namespace {

const QString none = u"none"_s;

QString orNone(const std::optional<QString> &value)
{
    return value ? *value : none;
}

QString addedNoteDescription(const std::optional<QList<AttachmentAPI>> &attachments)
{
    if (!attachments) {
        return none;
    }
    const auto addedNote = std::find_if(attachments->cbegin(), attachments->cend(),
        [](const AttachmentAPI &attachment) { return attachment.type == AttachmentType::added_note; });
    return addedNote == attachments->cend() ? none : orNone(addedNote->description);
}

// Code-point order: QString's own comparison orders UTF-16 units, which puts characters beyond the
// Basic Multilingual Plane before U+E000..U+FFFF.
QString sortedTagNames(const std::optional<QList<Tag>> &tags)
{
    if (!tags) {
        return none;
    }
    QList<std::pair<QList<uint>, QString>> names;
    names.reserve(tags->size());
    for (const Tag &tag : *tags) {
        names.append({ tag.name.toUcs4(), tag.name });
    }
    std::sort(names.begin(), names.end(), [](const auto &left, const auto &right) { return left.first < right.first; });
    QStringList sorted;
    sorted.reserve(names.size());
    for (const auto &name : std::as_const(names)) {
        sorted.append(name.second);
    }
    return sorted.join(u',');
}

QString teamSummaryText(const std::optional<QList<AICreationResponse>> &creations)
{
    if (!creations) {
        return none;
    }
    const auto summary = std::find_if(creations->cbegin(), creations->cend(),
        [](const AICreationResponse &creation) { return creation.type == u"team-summary"_s; });
    if (summary == creations->cend()) {
        return none;
    }
    const QString *text = summary->content.data.text();
    return text != nullptr ? *text : none;
}

std::optional<RecordType> recordTypeFromCodeText(QStringView text)
{
    if (text == u"1") {
        return RecordType::note;
    }
    if (text == u"2") {
        return RecordType::meeting;
    }
    if (text == u"3") {
        return RecordType::textNote;
    }
    if (text == u"4") {
        return RecordType::creationNote;
    }
    if (text == u"5") {
        return RecordType::summarisedNote;
    }
    return std::nullopt;
}

} // namespace

std::optional<RecordType> recordTypeFromText(QStringView text)
{
    for (const RecordType type : { RecordType::note, RecordType::textNote, RecordType::creationNote,
             RecordType::meeting, RecordType::summarisedNote }) {
        if (text == recordTypeText(type)) {
            return type;
        }
    }
    return std::nullopt;
}

QString recordTypeText(RecordType type)
{
    switch (type) {
    case RecordType::note:
        return u"NOTE"_s;
    case RecordType::textNote:
        return u"TEXT_NOTE"_s;
    case RecordType::creationNote:
        return u"CREATION_NOTE"_s;
    case RecordType::meeting:
        return u"MEETING"_s;
    case RecordType::summarisedNote:
        return u"SUMMARISED_NOTE"_s;
    }
    Q_UNREACHABLE();
    return {};
}

qint64 recordTypeCode(RecordType type)
{
    switch (type) {
    case RecordType::note:
        return 1;
    case RecordType::meeting:
        return 2;
    case RecordType::textNote:
        return 3;
    case RecordType::creationNote:
        return 4;
    case RecordType::summarisedNote:
        return 5;
    }
    Q_UNREACHABLE();
    return 0;
}

std::optional<RecordType> recordTypeFromValue(qint64 value)
{
    return recordTypeFromCodeText(QString::number(value));
}

std::optional<RecordType> recordTypeFromValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return recordTypeFromValue(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return recordTypeFromCodeText(QString::number(value.toULongLong()));
    case QMetaType::QString:
        return recordTypeFromCodeText(value.toString());
    default:
        return std::nullopt;
    }
}

Recording::Recording(QString id, QDateTime createdAt)
    : id(std::move(id))
    , m_createdAt(std::move(createdAt))
{
}

bool Recording::hasPublicSlugKey() const
{
    return publicSlugKey && !publicSlugKey->trimmed().isEmpty();
}

QString Recording::contentSignature() const
{
    const QStringList parts {
        id,
        status ? QString::number(rawValue(*status)) : none,
        orNone(title),
        orNone(transcript),
        addedNoteDescription(attachments),
        sortedTagNames(tags),
        teamSummaryText(creations),
        QString::number(duration),
        QString::number(recording_type.value_or(1)),
        orNone(publicSlug),
        orNone(publicSlugKey),
        logFlagText(isPublished),
        logFlagText(isProcessed),
    };
    return parts.join(u'-');
}

std::size_t qHash(const Recording &recording, std::size_t seed)
{
    return qHash(recording.id, seed);
}

QString backendId(const Recording &recording)
{
    return recording.recordingId.value_or(recording.id);
}

RecordingState::RecordingState(
    QString recordingId, FirebaseRecordingStatus status, std::optional<RecordingDetail> recording)
    : status(status)
    , recording(std::move(recording))
    , m_recordingId(std::move(recordingId))
{
}

RecordingTranscriptSegment RecordingTranscriptSegment::decode(const JSONObjectReader &reader)
{
    return RecordingTranscriptSegment {
        .text = reader.required<QString>(u"text"),
        .start_ms = reader.required<qint64>(u"start_ms"),
        .end_ms = reader.required<qint64>(u"end_ms"),
        .speaker = reader.required<QString>(u"speaker"),
    };
}

QJsonObject RecordingTranscriptSegment::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"text"_s, text)
        .add(u"start_ms"_s, start_ms)
        .add(u"end_ms"_s, end_ms)
        .add(u"speaker"_s, speaker)
        .object();
}

std::size_t qHash(const RecordingTranscriptSegment &segment, std::size_t seed)
{
    return RecordHasher(seed).add(segment.text).add(segment.start_ms).add(segment.end_ms).add(segment.speaker).result();
}

} // namespace kestrelune
