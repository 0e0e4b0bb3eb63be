/*
 * Cuts a byte stream arriving in arbitrary pieces into blocks of lines, each block ended by a
 * blank line. Between feed() calls, m_line keeps the unfinished line and m_lines the block's
 * finished ones; finish() hands over what remains at the end of the stream.
 */
#include "platform/eventstream/EventStreamSplitter.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

EventStreamOverflow::EventStreamOverflow(qsizetype maximumBlockSize)
    : m_maximumBlockSize(maximumBlockSize)
{
}

QString EventStreamOverflow::errorDescription() const
{
    return u"The server's answer was too large to read. Please try again."_s;
}

EventStreamSplitter::EventStreamSplitter(qsizetype maximumBlockSize)
    : m_maximumBlockSize(maximumBlockSize)
{
}

std::vector<EventStreamBlock> EventStreamSplitter::feed(QByteArrayView bytes)
{
    std::vector<EventStreamBlock> blocks;
    qsizetype start = 0;
    for (qsizetype end = bytes.indexOf('\n', start); end >= 0; end = bytes.indexOf('\n', start)) {
        m_line += bytes.sliced(start, end - start);
        start = end + 1;
        // Checked only once the line feed is here, so "a\r" followed by "\n" in the next piece
        // still gives "a".
        if (m_line.endsWith('\r')) {
            m_line.chop(1);
        }
        if (m_line.isEmpty()) {
            // Repeated blank lines produce no empty blocks.
            if (!m_lines.isEmpty()) {
                blocks.push_back(std::exchange(m_lines, {}));
            }
            m_blockSize = 0;
            continue;
        }
        m_blockSize += m_line.size();
        m_lines.append(std::exchange(m_line, {}));
        if (m_blockSize > m_maximumBlockSize) {
            reset();
            throw EventStreamOverflow(m_maximumBlockSize);
        }
    }
    m_line += bytes.sliced(start);
    // Counts the unfinished line too, so input without line feeds cannot grow unbounded. With a
    // limit of 10, 6 stored bytes and 4 pending pass; 5 pending throw.
    if (m_blockSize + m_line.size() > m_maximumBlockSize) {
        reset();
        throw EventStreamOverflow(m_maximumBlockSize);
    }
    return blocks;
}

std::optional<EventStreamBlock> EventStreamSplitter::finish()
{
    if (!m_line.isEmpty()) {
        if (m_line.endsWith('\r')) {
            m_line.chop(1);
        }
        m_lines.append(std::exchange(m_line, {}));
    }
    m_blockSize = 0;
    if (m_lines.isEmpty()) {
        return std::nullopt;
    }
    return std::exchange(m_lines, {});
}

void EventStreamSplitter::reset()
{
    m_line.clear();
    m_lines.clear();
    m_blockSize = 0;
}

} // namespace kestrelune
