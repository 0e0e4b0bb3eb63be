/*
 * Checks that EventStreamSplitter cuts a body into blocks of lines at the empty lines, wherever
 * the pieces it is fed begin and end, and that it throws once unfinished text passes its maximum.
 * feed() returns the blocks that a piece completes, and finish() gives the block still open at the
 * end. After an overflow the same splitter starts afresh with the next feed.
 */
#include "platform/eventstream/EventStreamSplitter.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

using Blocks = QList<EventStreamBlock>;

// Feeds the body in pieces of the given size and collects every block, the one left at the end included.
Blocks splitInPieces(const QByteArray &body, qsizetype pieceSize)
{
    // The maximum is far above the length of the bodies in the table, so no overflow gets in the
    // way.
    EventStreamSplitter splitter(1024);
    Blocks blocks;
    for (qsizetype start = 0; start < body.size(); start += pieceSize) {
        // The last piece may be shorter: a body of 10 bytes in pieces of 7 is fed as 7 and then 3.
        for (EventStreamBlock &block :
            splitter.feed(QByteArrayView(body).sliced(start, qMin(pieceSize, body.size() - start)))) {
            blocks.append(std::move(block));
        }
    }
    // Empty when the body ended with an empty line, as its last block has then come out of feed()
    // already.
    if (auto last = splitter.finish()) {
        blocks.append(std::move(*last));
    }
    return blocks;
}

} // namespace

class EventStreamSplitterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void givesTheSameBlocksHoweverTheBodyIsCut_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Blocks>("expected");
        QTest::newRow("two blocks") << QByteArray("event: put\ndata: 1\n\ndata: 2\n\n")
                                    << Blocks { { "event: put", "data: 1" }, { "data: 2" } };
        // In pieces of one byte a carriage return and its line feed come in different feeds. The
        // pair still has to count as one line end, and the carriage return must not stay in the
        // line.
        QTest::newRow("carriage returns") << QByteArray("data: a\r\ndata: b\r\n\r\ndata: c\r\n\r\n")
                                          << Blocks { { "data: a", "data: b" }, { "data: c" } };
        QTest::newRow("extra empty lines make no blocks")
            << QByteArray("\n\ndata: a\n\n\n\ndata: b\n\n") << Blocks { { "data: a" }, { "data: b" } };
        // Here the last line has no end either, so finish() has to close both the line and its
        // block.
        QTest::newRow("unfinished last block")
            << QByteArray("data: a\n\ndata: b\ndata: c") << Blocks { { "data: a" }, { "data: b", "data: c" } };
        QTest::newRow("comments are lines too") << QByteArray(": ping\n\n") << Blocks { { ": ping" } };
        // Small pieces cut through the characters, as ü takes two bytes and ✓ three, so the bytes
        // must be joined again unchanged.
        QTest::newRow("multi-byte text") << QByteArray("data: {\"content\":\"Grüße ✓\"}\n\n")
                                         << Blocks { { "data: {\"content\":\"Grüße ✓\"}" } };
    }

    void givesTheSameBlocksHoweverTheBodyIsCut()
    {
        QFETCH(QByteArray, body);
        QFETCH(Blocks, expected);
        // Size 1 cuts at every possible place, while body.size() feeds everything at once.
        for (const qsizetype pieceSize : { qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7), body.size() }) {
            QCOMPARE(splitInPieces(body, pieceSize), expected);
        }
    }

    void refusesAnUnfinishedLineOrBlockPastTheMaximum_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("one long line") << QByteArray("data: ") + QByteArray(200, 'x');
        // Each line has only 17 bytes, but no empty line ends the block: 12 of them make 204
        // bytes, past the maximum of 128. The row above gets there with a single line of 206.
        QTest::newRow("many short lines") << QByteArray("data: 0123456789\n").repeated(12);
    }

    void refusesAnUnfinishedLineOrBlockPastTheMaximum()
    {
        QFETCH(QByteArray, body);
        EventStreamSplitter splitter(128);
        QVERIFY_THROWS_EXCEPTION(EventStreamOverflow, (void)splitter.feed(body));
        // Nothing of the broken block stays behind.
        QCOMPARE(splitter.finish(), std::nullopt);
        QCOMPARE(splitter.feed("data: next\n\n"), std::vector<EventStreamBlock> { { "data: next" } });
    }
};

KESTRELUNE_TEST_CLASS(EventStreamSplitterTest)
#include "EventStreamSplitterTest.moc"
