#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <vector>

namespace kestrelune {

// The lines of one block of a text/event-stream body, in order, without their line ends. What the
// lines mean (fields, comments, which data line counts) is up to each reader of the stream.
using EventStreamBlock = QList<QByteArray>;

// An unfinished line or block grew past the splitter's maximum: the stream is broken. The description
// tells the user; the maximum is for the log.
class EventStreamOverflow : public Error {
public:
    explicit EventStreamOverflow(qsizetype maximumBlockSize);
    [[nodiscard]] qsizetype maximumBlockSize() const { return m_maximumBlockSize; }
    [[nodiscard]] QString errorDescription() const override;

private:
    qsizetype m_maximumBlockSize;
};

// Cuts a text/event-stream body into blocks as its bytes arrive, however the bytes are chunked. A
// line ends at a line feed (a carriage return before it is dropped); an empty line ends a block;
// blocks without lines are not handed out. Each byte is looked at once, so a long line arriving in
// many small pieces costs no more than one arriving whole. Use one splitter per body, on one thread.
class EventStreamSplitter {
public:
    explicit EventStreamSplitter(qsizetype maximumBlockSize);

    // The blocks these bytes complete. When the unfinished rest passes the maximum, throws
    // `EventStreamOverflow` and keeps nothing buffered.
    [[nodiscard]] std::vector<EventStreamBlock> feed(QByteArrayView bytes);
    // At the end of the body: what is left, an unfinished last line included, as one last block.
    [[nodiscard]] std::optional<EventStreamBlock> finish();
    void reset();

private:
    qsizetype m_maximumBlockSize;
    // Bytes of the unfinished line.
    QByteArray m_line;
    EventStreamBlock m_lines;
    qsizetype m_blockSize = 0;
};

} // namespace kestrelune
