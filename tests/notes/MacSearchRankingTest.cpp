/*
 * Pins down the ranking and presentation of search results on notes built in memory, with no
 * database. A query is normalised and split into words, each note gets a score from its best
 * field, and the list is ordered by that score and then by date. The chosen notes become display
 * records: a snippet cut at sentence borders and text split into coloured runs. Most tests are
 * tables of rows, each row giving an input and the exact result expected of it.
 */
#include "notes/MacProcessedSearchResult.h"
#include "notes/MacSearchRankingService.h"

#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

using Ranges = QList<std::pair<qsizetype, qsizetype>>;

// Title and transcript are optional so that a row can tell a missing field from an empty one.
// Notes made without a date share the same one.
RecordingDetail note(const QString &id, std::optional<QString> title, std::optional<QString> transcript,
    const QString &createdAt = u"2024-05-01T10:00:00.000Z"_s)
{
    RecordingDetail detail;
    detail.id = id;
    detail.title = std::move(title);
    detail.transcript = std::move(transcript);
    detail.created_at = createdAt;
    return detail;
}

QStringList idsOf(const QList<RecordingDetail> &details)
{
    QStringList ids;
    for (const RecordingDetail &detail : details) {
        ids.append(detail.id);
    }
    return ids;
}

// The word "budget" stands in sentence 2 alone, so the start of a snippet shows which sentence was
// picked, and the numbers show where it stops.
QString tenSentences()
{
    QStringList sentences;
    for (int index = 1; index <= 10; ++index) {
        sentences.append(u"Sentence %1 says %2."_s.arg(index).arg(index == 2 ? u"budget"_s : u"little"_s));
    }
    return sentences.join(u' ');
}

} // namespace

// Which notes a search shows, in which order, and the snippet and colouring of each shown note.
class MacSearchRankingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows meet three scores: 100 when the query's words stand in a field as whole words side
    // by side, 50 when they are merely contained in it, and 0 when they are not.
    void scoresTheBestFieldMatch_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<RecordingDetail>("detail");
        QTest::addColumn<int>("score");

        QTest::newRow("title phrase beats any transcript")
            << u"  Meeting  "_s << note(u"a"_s, u"Team meeting"_s, u"nothing related"_s) << 100;
        // "team" equals a word but "meet" is just the start of "meeting", so the phrase test fails
        // and the score drops to 50.
        QTest::newRow("prefix of a word is only a substring")
            << u"team meet"_s << note(u"a"_s, u"Team meeting notes"_s, std::nullopt) << 50;
        // A line break does not separate words, so the field holds the single word "hello\nworld".
        // Neither query word equals it, yet both are contained in it.
        QTest::newRow("a line break joins two words")
            << u"hello world"_s << note(u"a"_s, std::nullopt, u"said hello\nworld today"_s) << 50;
        // The word kept is "notes," with its comma, which differs from "notes".
        QTest::newRow("punctuation stays on its word") << u"notes"_s << note(u"a"_s, u"Notes,"_s, std::nullopt) << 50;
        QTest::newRow("words apart are a substring match")
            << u"team notes"_s << note(u"a"_s, std::nullopt, u"the team wrote. later some notes"_s) << 50;
        QTest::newRow("transcript phrase")
            << u"budget review"_s << note(u"a"_s, u"Monday"_s, u"The budget review went well"_s) << 100;
        // One side has é as a single character, the other as e followed by a combining accent.
        // Without bringing both to one form this title would not match.
        QTest::newRow("composed and decomposed letters are equal")
            << u"caf\u00e9"_s << note(u"a"_s, u"Cafe\u0301 visit"_s, std::nullopt) << 100;
        QTest::newRow("no match") << u"harbour"_s << note(u"a"_s, u"Bakery"_s, u"bread"_s) << 0;
        // The "Untitled" shown for a note without a title is display text and must not be
        // searchable.
        QTest::newRow("no title scores nothing there") << u"untitled"_s << note(u"a"_s, std::nullopt, u""_s) << 0;

        RecordingDetail tagged = note(u"a"_s, u"Monday"_s, std::nullopt);
        RecordingDetail::Tag tag;
        tag.name = u"Roadmap"_s;
        tagged.tags = QList<RecordingDetail::Tag> { tag };
        QTest::newRow("tag name") << u"roadmap"_s << tagged << 100;

        RecordingDetail attached = note(u"a"_s, u"Monday"_s, std::nullopt);
        AttachmentAPI attachment;
        attachment.description = u"quarterly figures"_s;
        attached.attachments = QList<AttachmentAPI> { attachment };
        // A word prefix is also a substring, so the prefix score never shows through the substring test.
        QTest::newRow("attachment description prefix") << u"quart fig"_s << attached << 50;
    }

    void scoresTheBestFieldMatch()
    {
        QFETCH(QString, query);
        QFETCH(RecordingDetail, detail);
        QFETCH(int, score);
        // The words are taken from the normalised query, since score() compares them with
        // normalised note text.
        const QString normalized = MacSearchRankingService::normalize(query);
        QCOMPARE(
            MacSearchRankingService::score(detail, normalized, MacSearchRankingService::tokenize(normalized)), score);
    }

    void tokenizesAtSpacesAndTabsOnly()
    {
        // The no-break space separates words as well, while the line break stays inside
        // "three\nfour". The blanks at both ends and the doubled one leave no empty words.
        QCOMPARE(MacSearchRankingService::tokenize(u" one\ttwo\u00a0three\nfour  "_s),
            (QStringList { u"one"_s, u"two"_s, u"three\nfour"_s }));
    }

    void ordersByScoreThenNewestThenDatabaseOrder()
    {
        // For "UP" the three titles "up" score 100, "standup" and "backup" score 50 for containing
        // it, and "nothing" scores 0 and is left out.
        const QList<RecordingDetail> candidates {
            note(u"substring-old"_s, u"standup"_s, std::nullopt, u"2024-01-01T00:00:00Z"_s),
            note(u"phrase-tie-first"_s, u"up"_s, std::nullopt, u"2024-02-01T00:00:00Z"_s),
            note(u"dropped"_s, u"nothing"_s, std::nullopt, u"2024-09-01T00:00:00Z"_s),
            note(u"phrase-tie-second"_s, u"up"_s, std::nullopt, u"2024-02-01T00:00:00Z"_s),
            note(u"phrase-new"_s, u"up"_s, std::nullopt, u"2024-03-01T00:00:00Z"_s),
            note(u"substring-new"_s, u"backup"_s, std::nullopt, u"2024-04-01T00:00:00Z"_s),
        };
        // substring-new is the newest match but stays behind the whole-word matches, as score goes
        // before date. The two notes of 1 February are equal in both and keep their input order.
        QCOMPARE(idsOf(MacSearchRankingService::rank(candidates, u"UP"_s)),
            (QStringList { u"phrase-new"_s, u"phrase-tie-first"_s, u"phrase-tie-second"_s, u"substring-new"_s,
                u"substring-old"_s }));
        // A blank query filters nothing and gives no scores, so the date alone decides: September,
        // April, March, the two of February, January.
        QCOMPARE(idsOf(MacSearchRankingService::rank(candidates, u"   "_s)),
            (QStringList { u"dropped"_s, u"substring-new"_s, u"phrase-new"_s, u"phrase-tie-first"_s,
                u"phrase-tie-second"_s, u"substring-old"_s }));
    }

    void snippetStartsAtTheSentenceOfTheMatch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("snippet");

        // Sentences 2 to 6 make five, and 7 to 10 are cut off. The ellipsis follows the full stop
        // of sentence 6 directly, which gives four dots in a row.
        QTest::newRow("second of ten gives five and an ellipsis")
            << tenSentences() << u"Budget"_s
            << u"Sentence 2 says budget. Sentence 3 says little. Sentence 4 says little. Sentence 5 says little. "
               u"Sentence 6 says little...."_s;
        // Fewer than five sentences follow the match and nothing is cut after them, so no ellipsis
        // is added.
        QTest::newRow("last sentence alone") << u"One. Two! Three?"_s << u"three"_s << u"Three?"_s;
        QTest::newRow("not found gives the whole text") << u"One. Two."_s << u"zebra"_s << u"One. Two."_s;
        QTest::newRow("empty query gives the whole text") << u"One. Two."_s << u""_s << u"One. Two."_s;
        // Several blanks between sentences: counted offsets would pick a sentence after the match.
        QTest::newRow("wide gaps still hold the match")
            << u"Alpha.    Beta.     Gamma.      Delta target here."_s << u"target"_s << u"Delta target here."_s;
        // "still" is on the second line, but the sentence began on the first, so the snippet
        // starts there.
        QTest::newRow("line breaks stay inside a sentence")
            << u"First line\nstill first. Second."_s << u"still"_s << u"First line\nstill first. Second."_s;
    }

    void snippetStartsAtTheSentenceOfTheMatch()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(QString, snippet);
        const QString made = MacProcessedSearchResult::makeSnippet(text, query);
        QCOMPARE(made, snippet);
        // Rows whose query is empty or absent from the text have no match to keep and skip this
        // check.
        if (!query.isEmpty() && text.contains(query, Qt::CaseInsensitive)) {
            QVERIFY(made.contains(query, Qt::CaseInsensitive));
        }
    }

    void snippetAlwaysHoldsTheMatch()
    {
        QString text;
        for (int index = 0; index < 40; ++index) {
            // The gaps run from one to seven blanks and then start over, 155 blanks in 40 gaps.
            // Taking each gap for a single blank would be off by 115 characters at the last
            // sentences, enough to pick the wrong one.
            text += u"Filler number %1.%2"_s.arg(index).arg(QString(index % 7 + 1, u' '));
        }
        text += u"The keyword sits here. After."_s;
        QVERIFY(MacProcessedSearchResult::makeSnippet(text, u"keyword"_s).startsWith(u"The keyword sits here."_s));
    }

    // A range is a start and an exclusive end, counted in the UTF-16 units of the original text.
    void highlightsEveryMatchInUtf16Ranges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<Ranges>("ranges");

        QTest::newRow("prefix and word") << u"Meeting, meet again"_s << u"meet"_s << Ranges { { 0, 4 }, { 9, 13 } };
        // The search goes on after the end of a match, so the pair starting at 1 is not reported.
        QTest::newRow("no overlap") << u"aaaa"_s << u"aa"_s << Ranges { { 0, 2 }, { 2, 4 } };
        // The emoji takes two units and the blank one, which puts "Plan" at 3.
        QTest::newRow("after an emoji") << u"\U0001F600 Plan plan"_s << u"plan"_s << Ranges { { 3, 7 }, { 8, 12 } };
        // Colouring looks for the query as one piece. Words standing apart can still score 50, so
        // a note may be listed with nothing coloured.
        QTest::newRow("phrase absent") << u"team and notes"_s << u"team notes"_s << Ranges {};
        QTest::newRow("empty query") << u"anything"_s << u""_s << Ranges {};
        // Lowercasing İ yields two units, which would move "trip" from 9 to 10. The range must
        // refer to the text as shown.
        QTest::newRow("lowercasing changes length before the match")
            << u"\u0130stanbul trip"_s << u"trip"_s << Ranges { { 9, 13 } };
    }

    void highlightsEveryMatchInUtf16Ranges()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(Ranges, ranges);
        const SearchStyledText styled = MacProcessedSearchResult::highlight(text, query, SearchTextColor::secondary);
        QCOMPARE(styled.text, text);
        QCOMPARE(styled.matchRanges(), ranges);
        qsizetype covered = 0;
        // Each run has to start where the one before ended, and together they must reach the end
        // of the text, so no character is lost or drawn twice.
        for (const SearchStyledText::Run &run : styled.runs) {
            QCOMPARE(run.start, covered);
            QVERIFY(run.color == SearchTextColor::match || run.color == SearchTextColor::secondary);
            covered += run.length;
        }
        QCOMPARE(covered, text.size());
    }

    void buildsTheRecordFromTheNoteType_data()
    {
        QTest::addColumn<std::optional<qint64>>("type");
        QTest::addColumn<QString>("snippet");

        // The same transcript gives three forms. Type 5 keeps the div tags and the entity but
        // turns the dash into a bullet and drops the asterisks. Type 3 drops the tags, decodes the
        // entity and puts a line break where a div opened. Type 1 does that without the line
        // breaks.
        QTest::newRow("summarised") << std::optional<qint64>(5)
                                    << u"<div>\u2022 Plan &amp; budget. </div><div>Next. </div>"_s;
        QTest::newRow("text note") << std::optional<qint64>(3) << u"\n- **Plan** & budget. \nNext."_s;
        QTest::newRow("memo") << std::optional<qint64>(1) << u"- **Plan** & budget. Next."_s;
    }

    void buildsTheRecordFromTheNoteType()
    {
        QFETCH(std::optional<qint64>, type);
        QFETCH(QString, snippet);
        RecordingDetail detail = note(u"n1"_s, std::nullopt, u"<div>- **Plan** &amp; budget.</div><div>Next.</div>"_s);
        detail.recording_type = type;
        const MacProcessedSearchResult result = MacProcessedSearchResult::make(detail, u"plan"_s);
        QCOMPARE(result.id, u"n1"_s);
        QCOMPARE(result.recordingDetail, detail);
        QCOMPARE(result.highlightedTitle.text, u"Untitled"_s);
        QVERIFY(result.highlightedTitle.matchRanges().isEmpty());
        QCOMPARE(result.highlightedSnippet.text, snippet);
        // "Plan" is matched once, whichever form the snippet takes.
        QCOMPARE(result.highlightedSnippet.matchRanges().size(), 1);
    }
};

KESTRELUNE_TEST_CLASS(MacSearchRankingTest)
#include "MacSearchRankingTest.moc"
