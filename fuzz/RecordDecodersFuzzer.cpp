// libFuzzer target over the wire-record decoders. The first input byte picks an entry of the table, the
// rest is its input. Beyond "no crash", each entry checks a property: a decoded record's encoding decodes
// again and encodes to the same JSON (what the local database relies on), and the text parsers agree
// with themselves or with an independent reading.

#include "foundation/JSONDecoding.h"
#include "model/AICreationResponse.h"
#include "model/AskAIHistoryModel.h"
#include "model/AttachmentAPI.h"
#include "model/CreateRecordingResponse.h"
#include "model/DecimalInteger.h"
#include "model/Dictation.h"
#include "model/EmailAuthResponse.h"
#include "model/EmptyResponse.h"
#include "model/FirebaseRecordingStatus.h"
#include "model/InternetDateTime.h"
#include "model/Recording.h"
#include "model/RecordingDetail.h"
#include "model/RelatedNote.h"
#include "model/Team.h"
#include "model/User.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

using namespace kestrelune;

namespace {

[[noreturn]] void fail(const char *what, const QByteArray &detail)
{
    std::fprintf(stderr, "property violated: %s\n%s\n", what, detail.constData());
    std::abort();
}

QByteArray jsonText(const QJsonValue &value)
{
    // One-element array, brackets cut: QJsonDocument writes only objects and arrays.
    return QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact).chopped(1).mid(1);
}

// The stored copy of a decoded record decodes again, to a record whose encoding is the same; where
// encoding drops nothing, to an equal record.
template <typename T, bool encodingKeepsEverything> void decodeAndStore(const QByteArray &input)
{
    std::optional<T> record;
    try {
        record = decodeJSON<T>(input);
    } catch (const DecodingError &) {
        return;
    }
    const QJsonValue stored = toJSONValue(*record);
    const QByteArray storedText = jsonText(stored);
    std::optional<T> readBack;
    try {
        readBack = decodeJSON<T>(storedText);
    } catch (const DecodingError &error) {
        fail("stored copy does not decode", storedText + '\n' + error.context().codingPathText().toUtf8());
    }
    if (toJSONValue(*readBack) != stored) {
        fail("stored copy encodes differently", storedText + '\n' + jsonText(toJSONValue(*readBack)));
    }
    if constexpr (encodingKeepsEverything) {
        if (!(*readBack == *record)) {
            fail("stored copy reads back different", storedText);
        }
    }
}

// Compared with the standard library's reading; from_chars takes no "+", so it is stripped first.
void decimalInteger(const QByteArray &input)
{
    const QString text = QString::fromUtf8(input);
    const auto parsed = parseDecimalInteger(text);
    const bool asciiOnly = text.toLatin1() == input && !input.contains('\0');
    std::optional<std::int64_t> reference;
    if (asciiOnly && !input.isEmpty()) {
        const QByteArray digits
            = input.startsWith('+') && input.size() > 1 && input.at(1) != '-' ? input.mid(1) : input;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
        if (error == std::errc() && end == digits.constData() + digits.size()) {
            reference = value;
        }
    }
    if (asciiOnly && parsed != reference) {
        fail("decimal integer differs from from_chars", input);
    }
    if (!asciiOnly && parsed) {
        fail("decimal integer accepted non-ASCII text", input);
    }
    const auto status = firebaseRecordingStatusFromCodeText(text);
    if (status.has_value() != (parsed && *parsed >= 0 && *parsed <= 19)) {
        fail("status from code text disagrees with the code", input);
    }
    const auto type = recordTypeFromValue(QVariant(text));
    if (type && text != QString::number(recordTypeCode(*type))) {
        fail("record type from a text other than its code", input);
    }
}

// Whatever parses formats back to text that parses to the same instant, and Qt's own ISO reading, where
// it accepts the text at all, finds the same instant to the millisecond.
void internetDateTime(const QByteArray &input)
{
    const QString text = QString::fromUtf8(input);
    for (const bool withFraction : { true, false }) {
        const auto parsed = parseInternetDateTime(text, withFraction);
        if (!parsed) {
            continue;
        }
        const QString formatted = formatInternetDateTime(*parsed, withFraction);
        const auto again = parseInternetDateTime(formatted, withFraction);
        if (!again || again->toMSecsSinceEpoch() != parsed->toMSecsSinceEpoch()) {
            fail("formatted date-time does not parse back", input + '\n' + formatted.toUtf8());
        }
        const QDateTime qt = QDateTime::fromString(text, withFraction ? Qt::ISODateWithMs : Qt::ISODate);
        // Qt rounds digits past the millisecond where ours drops them.
        const qint64 difference = qt.toMSecsSinceEpoch() - parsed->toMSecsSinceEpoch();
        if (qt.isValid() && (difference < 0 || difference > 1)) {
            fail("date-time differs from Qt's ISO reading", input);
        }
    }
}

// For answers that are only ever read: decoding ends in a record or a DecodingError, nothing else.
template <typename T> void decodeOnly(const QByteArray &input)
{
    try {
        static_cast<void>(decodeJSON<T>(input));
    } catch (const DecodingError &) {
    }
}

struct Entry {
    const char *name;
    void (*run)(const QByteArray &input);
};

// New decoders go at the end, so that existing corpus files keep their meaning.
constexpr Entry entries[] = {
    { "AttachmentAPI", decodeAndStore<AttachmentAPI, true> },
    { "RelatedNote", decodeAndStore<RelatedNote, true> },
    { "Subnote", decodeAndStore<Subnote, false> },
    { "Tag", decodeAndStore<Tag, false> },
    { "AICreationResponse", decodeAndStore<AICreationResponse, true> },
    { "CreationData", decodeAndStore<CreationData, true> },
    { "RecordingDetail", decodeAndStore<RecordingDetail, false> },
    { "list of RecordingDetail", decodeAndStore<QList<RecordingDetail>, false> },
    { "RecordingTranscriptSegment", decodeAndStore<RecordingTranscriptSegment, true> },
    { "SignedUrlResponse", decodeAndStore<SignedUrlResponse, true> },
    { "CreateRecordingResponse", decodeAndStore<CreateRecordingResponse, false> },
    { "PaginatedRecordingsResponse", decodeAndStore<PaginatedRecordingsResponse, false> },
    { "SharedUsersResponse", decodeAndStore<SharedUsersResponse, true> },
    { "decimal integer text", decimalInteger },
    { "internet date-time", internetDateTime },
    { "User", decodeAndStore<User, true> },
    { "Team", decodeAndStore<Team, true> },
    { "list of Dictation", decodeAndStore<QList<Dictation>, true> },
    { "DictationStats", decodeAndStore<DictationStats, true> },
    { "PaginatedDictationsResponse", decodeOnly<PaginatedDictationsResponse> },
    { "DictationCreateResponse", decodeOnly<DictationCreateResponse> },
    { "EmailAuthResponse", decodeOnly<EmailAuthResponse> },
    { "CheckEmailResponse", decodeOnly<CheckEmailResponse> },
    { "VerifyEmailResponse", decodeOnly<VerifyEmailResponse> },
    { "MessageResponse", decodeOnly<MessageResponse> },
    { "ProfilePictureResponse", decodeOnly<ProfilePictureResponse> },
    { "TeamCreateResponse", decodeOnly<TeamCreateResponse> },
    { "TeamCanInviteResponse", decodeOnly<TeamCanInviteResponse> },
    { "TeamInviteMembersResponse", decodeOnly<TeamInviteMembersResponse> },
    { "EmptyResponse", decodeOnly<EmptyResponse> },
    { "list of AskAIHistoryModel", decodeOnly<QList<AskAIHistoryModel>> },
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // fuzz/run asks how many entries there are to seed the corpus once per entry.
    if (std::getenv("KESTRELUNE_FUZZ_DECODER_COUNT")) {
        std::printf("%zu\n", std::size(entries));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::span bytes(data, size);
    const Entry &entry = entries[bytes.front() % std::size(entries)];
    entry.run(QByteArray(reinterpret_cast<const char *>(bytes.data() + 1), static_cast<qsizetype>(size - 1)));
    return 0;
}
