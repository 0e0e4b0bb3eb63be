#include "ByteRanges.h"

#include <QByteArrayView>

#include <algorithm>
#include <optional>

namespace kestrelune::test {
namespace {

std::optional<qint64> byteOffset(QByteArrayView digits)
{
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    bool valid = false;
    const qint64 value = digits.toLongLong(&valid);
    return valid ? std::optional(value) : std::nullopt;
}

} // namespace

RequestedRange requestedRange(const QByteArray &field, qint64 size)
{
    using Kind = RequestedRange::Kind;
    const QByteArray trimmed = field.trimmed();
    if (!trimmed.toLower().startsWith("bytes=")) {
        return {};
    }
    const QByteArray asked = trimmed.mid(6).trimmed();
    const qsizetype dash = asked.indexOf('-');
    if (asked.contains(',') || dash < 0) {
        return {};
    }
    const QByteArray from = asked.left(dash).trimmed();
    const QByteArray to = asked.mid(dash + 1).trimmed();
    if (from.isEmpty()) {
        const std::optional<qint64> length = byteOffset(to);
        if (!length) {
            return {};
        }
        if (*length == 0 || size == 0) {
            return { Kind::unsatisfiable };
        }
        return { Kind::part, std::max<qint64>(0, size - *length), size - 1 };
    }
    const std::optional<qint64> first = byteOffset(from);
    const std::optional<qint64> last = to.isEmpty() ? std::nullopt : byteOffset(to);
    if (!first || (!to.isEmpty() && (!last || *last < *first))) {
        return {};
    }
    if (*first >= size) {
        return { Kind::unsatisfiable };
    }
    return { Kind::part, *first, std::min(last.value_or(size - 1), size - 1) };
}

HttpResponse answerForRange(const RequestedRange &range, qint64 size, QByteArray part, const QByteArray &contentType)
{
    switch (range.kind) {
    case RequestedRange::Kind::whole:
        break;
    case RequestedRange::Kind::unsatisfiable:
        return HttpResponse::of(416)
            .withHeader("Accept-Ranges", "bytes")
            .withHeader("Content-Range", "bytes */" + QByteArray::number(size));
    case RequestedRange::Kind::part:
        return HttpResponse::of(206, std::move(part), contentType)
            .withHeader("Accept-Ranges", "bytes")
            .withHeader("Content-Range",
                "bytes " + QByteArray::number(range.first) + '-' + QByteArray::number(range.last) + '/'
                    + QByteArray::number(size));
    }
    return HttpResponse::of(200, std::move(part), contentType).withHeader("Accept-Ranges", "bytes");
}

HttpResponse answerForRange(const QByteArray &field, const QByteArray &whole, const QByteArray &contentType)
{
    const RequestedRange range = requestedRange(field, whole.size());
    const QByteArray part = range.kind == RequestedRange::Kind::part
        ? whole.mid(range.first, range.last - range.first + 1)
        : range.kind == RequestedRange::Kind::whole ? whole
                                                    : QByteArray();
    return answerForRange(range, whole.size(), part, contentType);
}

} // namespace kestrelune::test
