/*
 * Tests how RecordingPreview turns a Recording into preview text, through its static functions and
 * through an instance that caches. Small builders assemble recordings in memory, and a table of
 * cases fixes the choice between summary and transcript, the removal of markup, and the difference
 * between no preview and an empty one. The remaining tests pin the length limit and the growth of
 * the cache.
 */
#include "ui/notes/RecordingPreview.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

AICreationResponse creation(const QString &type, CreationData data)
{
    AICreationResponse response;
    response.type = type;
    response.content.data = std::move(data);
    return response;
}

Recording note(std::optional<qint64> type, std::optional<QString> transcript = std::nullopt)
{
    Recording recording(u"n1"_s, QDateTime::currentDateTimeUtc());
    recording.recording_type = type;
    recording.transcript = std::move(transcript);
    return recording;
}

// With the action-items entry first, a preview that took the first creation instead of the one
// typed team-summary would yield "Not this" and fail. The recording is taken by value, so the
// caller's copy keeps its own creations.
Recording withSummary(Recording recording, const QString &summary)
{
    recording.creations = QList<AICreationResponse> { creation(u"action-items"_s, CreationData { u"Not this"_s }),
        creation(u"team-summary"_s, CreationData { summary }) };
    return recording;
}

// The count is in units, not QChars: 300 skin-toned emoji or flags take 1200 QChars, since each is
// two code points outside the basic plane.
QString repeated(const QString &unit, int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

} // namespace

// The plain-text preview of a note: which text, how it is cleaned, where it is cut.
class RecordingPreviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void previewsTheSummaryOrTheTranscript()
    {
        struct Case {
            const char *name;
            Recording recording;
            std::optional<QString> preview;
        };
        const Recording meeting = withSummary(note(2, u"Transcript words"_s), u"<b>Key</b> points<br>Next&amp;last"_s);
        // Still carries the meeting's summary and differs by its parent_id alone, so that field
        // must be what switches the preview to the transcript.
        Recording subnote = meeting;
        subnote.parent_id = u"parent"_s;
        Recording listSummary = note(2);
        listSummary.creations = QList<AICreationResponse> { creation(
            u"team-summary"_s, CreationData { QStringList { u"a"_s, u"b"_s } }) };
        // std::nullopt means no preview, while QString() means a preview that came out empty.
        // Types 4 and 7 have a transcript here and still expect none, so it is no fallback for a
        // missing or blank summary; types 1, 3, 5 and an unset type do read it.
        const QList<Case> cases {
            { "meeting shows its summary", meeting, u"Key points Next&last"_s },
            { "a sub-note shows its transcript", subnote, u"Transcript words"_s },
            { "creation note without summary has none", note(4, u"Transcript words"_s), std::nullopt },
            { "blank summary, transcript not used", withSummary(note(7, u"Transcript words"_s), u" \n "_s),
                std::nullopt },
            { "summary that cleans to nothing", withSummary(note(2), u"<div></div>"_s), QString() },
            { "summary as a list has none", listSummary, std::nullopt },
            { "memo transcript loses its markup", note(1, u"Hello <b>there</b><br>second&nbsp;line"_s),
                u"Hello there second line"_s },
            // The bullets are text to markdown, so the two lines are one paragraph.
            { "summarised note bullets", note(5, u"- one **bold**\n- two"_s), u"• one bold • two"_s },
            { "text note blocks become lines", note(3, u"<div>First</div><div><br></div><div>Second</div>"_s),
                u"First\nSecond"_s },
            { "markdown headings and lists", note(std::nullopt, u"# Title\n\n* one\n* two"_s), u"Title\none\ntwo"_s },
            { "blank transcript", note(1, u"<br> "_s), std::nullopt },
            { "no transcript", note(1), std::nullopt },
        };
        for (const Case &item : cases) {
            const std::optional<QString> preview = RecordingPreview::preview(item.recording);
            if (preview != item.preview) {
                // QFAIL leaves the function, so the first mismatch hides the cases after it.
                QFAIL(qPrintable(u"%1: got %2"_s.arg(QString::fromUtf8(item.name), preview.value_or(u"(none)"_s))));
            }
        }
    }

    // Cut after 300 user-perceived characters: a flag or a skin-toned emoji counts once.
    void previewsAreCutAtThreeHundredCharacters_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::newRow("letters") << u"a"_s;
        QTest::newRow("skin-toned emoji") << u"👍🏽"_s;
        QTest::newRow("flags") << u"🇫🇷"_s;
    }

    void previewsAreCutAtThreeHundredCharacters()
    {
        QFETCH(QString, unit);
        const QString exact = repeated(unit, 300);
        QCOMPARE(RecordingPreview::capped(exact), exact);
        // The limit applies to the text before the dots: 301 units lose one and gain three
        // characters.
        QCOMPARE(RecordingPreview::capped(repeated(unit, 301)), exact + u"..."_s);
        QCOMPARE(RecordingPreview::preview(note(1, repeated(unit, 301))), std::optional(exact + u"..."_s));
    }

    void previewsAreComputedOncePerContent()
    {
        RecordingPreview previews;
        Recording recording = note(1, u"First words"_s);
        QCOMPARE(previews.cachedPreview(recording), std::optional(u"First words"_s));
        QCOMPARE(previews.cachedPreview(recording), std::optional(u"First words"_s));
        QCOMPARE(previews.cacheSize(), 1);
        // The id stays the same and only the transcript changes, so a cache keyed by id alone
        // would return the old words. The earlier entry is kept, hence a size of 2.
        recording.transcript = u"Second words"_s;
        QCOMPARE(previews.cachedPreview(recording), std::optional(u"Second words"_s));
        QCOMPARE(previews.cacheSize(), 2);
    }
};

KESTRELUNE_TEST_CLASS(RecordingPreviewTest)
#include "RecordingPreviewTest.moc"
