#pragma once

#include "FakeHttpService.h"

#include <QByteArray>

namespace kestrelune::test {

// What a request's Range field asks of a file of `size` bytes.
struct RequestedRange {
    enum class Kind {
        // No range, or one this service does not serve as such (several ranges, another unit, a
        // malformed one): HTTP lets it answer with the whole file.
        whole,
        // The bytes from `first` to `last`, both included.
        part,
        // A range that starts beyond the end, or an empty one.
        unsatisfiable,
    };
    Kind kind = Kind::whole;
    qint64 first = 0;
    qint64 last = 0;
};

// "bytes=first-last", "bytes=first-" or "bytes=-suffix length", as a file server reads them.
[[nodiscard]] RequestedRange requestedRange(const QByteArray &field, qint64 size);

// The answer a file server gives to `range` of a file of `size` bytes: the whole file (200), the
// part (206, `part` holding those bytes) or 416, each saying that it serves byte ranges.
[[nodiscard]] HttpResponse answerForRange(
    const RequestedRange &range, qint64 size, QByteArray part, const QByteArray &contentType);

// The same answer to the Range field `field` of a request for the bytes `whole`.
[[nodiscard]] HttpResponse answerForRange(
    const QByteArray &field, const QByteArray &whole, const QByteArray &contentType);

} // namespace kestrelune::test
