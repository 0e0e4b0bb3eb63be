#include "ui/notes/MacSearchView.h"

#include "notes/MacSearchViewModel.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

RecordingDetail stored(const QString &id, const QString &title, const QString &transcript, int hour,
    std::optional<QString> recordedAt = std::nullopt)
{
    RecordingDetail detail;
    detail.id = id;
    detail.title = title;
    detail.transcript = transcript;
    detail.created_at = u"2024-05-02T%1:00:00.000Z"_s.arg(hour, 2, 10, QLatin1Char('0'));
    detail.recorded_at = std::move(recordedAt);
    return detail;
}

// Notes that all match "sprint", each with a snippet of three lines or more, the newest first (at most 60).
QList<RecordingDetail> sprintNotes(int count)
{
    QList<RecordingDetail> notes;
    for (int index = 0; index < count; ++index) {
        RecordingDetail detail;
        detail.id = u"sprint-%1"_s.arg(index, 2, 10, QLatin1Char('0'));
        detail.title = u"Sprint review %1"_s.arg(index);
        detail.transcript
            = u"The sprint closed with the release notes written and the demo recorded for the team. "_s.repeated(4);
        detail.created_at = u"2024-05-02T09:%1:00.000Z"_s.arg(59 - index, 2, 10, QLatin1Char('0'));
        notes.append(detail);
    }
    return notes;
}

// Every row of the view has its place in the column, one below the other in the order of the results.
bool everyRowPlacedInOrder(const MacSearchView &view)
{
    int top = view.rows().constFirst()->y();
    for (const MacSearchResultRow *row : view.rows()) {
        if (!row->isVisible() || row->y() != top) {
            return false;
        }
        top += row->height();
    }
    return true;
}

} // namespace

// The search screen over the real database and repository: what its field, buttons and results area
// show in each state, what a click opens, and that every state renders.
class MacSearchViewTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        setUpFixture();
        QApplication::setPalette(paletteFor(Appearance::light));
        waitForTask(m_db->saveRecordings({
            stored(u"weekly"_s, u"Weekly planning meeting"_s,
                u"We met to plan the quarter. The budget grew by a tenth. Hiring waits until June. Everyone agreed "
                u"on the roadmap. The design review moves to Thursday. Notes go out tomorrow."_s,
                10, u"2024-05-01T09:30:00Z"_s),
            stored(u"standup"_s, u"Standup"_s, u"Short meeting about the release. Nothing blocked."_s, 11,
                u"2024-05-02T08:15:00.250Z"_s),
            stored(u"bakery"_s, u"Bakery order"_s, u"Bread and rolls for the meeting room."_s, 12),
            stored(u"retro"_s,
                u"Quarterly retrospective of the platform team with every open question from the last three "
                u"planning rounds and the follow-ups"_s,
                u"The quarterly retrospective went through what shipped, what slipped and why. "_s.repeated(6), 9),
        }));
    }

    void cleanup() { tearDownFixture(); }

    void buttonsShowOnceSomethingIsTyped()
    {
        MacSearchView view([](const Recording &) {}, [](const QString &) {}, m_db, m_repository);
        MacSearchHeader *header = view.header();
        QVERIFY(header->clearButton()->isHidden());
        QVERIFY(header->askAIButton()->isHidden());
        header->input()->field()->setText(u"   "_s);
        QVERIFY(!header->clearButton()->isHidden());
        QVERIFY(!header->askAIButton()->isHidden());
        QVERIFY(!view.showsProgress());
        QVERIFY(view.noResultsLabel()->isHidden());
    }

    void askAIPassesTheTextAsTyped()
    {
        QString asked;
        MacSearchView view(
            [](const Recording &) {}, [&asked](const QString &text) { asked = text; }, m_db, m_repository);
        view.header()->input()->field()->setText(u"  weekly sync  "_s);
        view.header()->askAIButton()->click();
        QCOMPARE(asked, u"  weekly sync  "_s);
    }

    void showsProgressThenRowsAndOpensTheChosenNote()
    {
        std::optional<Recording> opened;
        MacSearchView view(
            [&opened](const Recording &recording) { opened = recording; }, [](const QString &) {}, m_db, m_repository);
        QSignalSpy results(&view.viewModel(), &MacSearchViewModel::resultsChanged);
        view.header()->input()->field()->setText(u"meeting"_s);
        QVERIFY(view.showsProgress());
        QVERIFY(results.wait());
        QVERIFY(!view.showsProgress());
        QCOMPARE(view.rows().size(), 3);
        QCOMPARE(view.rows().constFirst()->result().id, u"bakery"_s);
        // Opening asks the service whether it still has the note; it has.
        m_api->route("GET", u"/api/recordings/bakery"_s)
            .respond(HttpResponse::json(detailJSON(u"bakery"_s, u"2024-05-03T10:00:00Z"_s)));
        view.rows().constFirst()->click();
        QVERIFY(opened.has_value());
        QCOMPARE(opened->id, u"bakery"_s);
        QTRY_COMPARE(requests("GET", u"/api/recordings/bakery"_s).size(), 1);

        // A later search keeps the rows until its own arrive.
        view.header()->input()->field()->setText(u"bread"_s);
        QVERIFY(!view.showsProgress());
        QCOMPARE(view.rows().size(), 3);
        QVERIFY(results.wait());
        QCOMPARE(view.rows().size(), 1);

        view.header()->clearButton()->click();
        QVERIFY(view.header()->input()->field()->text().isEmpty());
        QVERIFY(view.rows().isEmpty());
        QVERIFY(view.noResultsLabel()->isHidden());
    }

    void noMatchSaysSo()
    {
        MacSearchView view([](const Recording &) {}, [](const QString &) {}, m_db, m_repository);
        QSignalSpy finished(&view.viewModel(), &MacSearchViewModel::hasSearchedChanged);
        view.header()->input()->field()->setText(u"lighthouse"_s);
        QVERIFY(finished.wait());
        QVERIFY(!view.noResultsLabel()->isHidden());
        QCOMPARE(view.noResultsLabel()->text(), u"No results found."_s);
    }

    // A screen of results costs the rows it shows: those in view are in place when the results arrive,
    // the ones below them follow in later turns of the event loop.
    void rowsInViewArePlacedFirstAndTheRestAfter()
    {
        waitForTask(m_db->saveRecordings(sprintNotes(12)));
        MacSearchView view([](const Recording &) {}, [](const QString &) {}, m_db, m_repository);
        view.resize(960, 640);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QList<bool> placedOnArrival;
        connect(&view.viewModel(), &MacSearchViewModel::resultsChanged, this, [&] {
            for (const MacSearchResultRow *row : view.rows()) {
                placedOnArrival.append(row->isVisible());
            }
        });
        view.header()->input()->field()->setText(u"sprint"_s);
        QTRY_COMPARE(placedOnArrival.size(), 12);
        const qsizetype placed = placedOnArrival.indexOf(false);
        QVERIFY2(placed > 0, "no row was in place when the results arrived");
        QVERIFY2(!placedOnArrival.mid(placed).contains(true), "rows were placed out of order");
        QTRY_VERIFY(everyRowPlacedInOrder(view));
        // The rows placed at once reach the bottom of the view; the first one left out lies below it.
        const QWidget *viewport = view.findChild<QScrollArea *>()->viewport();
        const auto topInView = [viewport](const QWidget *row) { return row->mapTo(viewport, QPoint(0, 0)).y(); };
        const MacSearchResultRow *lastPlaced = view.rows().at(placed - 1);
        QVERIFY(topInView(lastPlaced) < viewport->height());
        QVERIFY(topInView(lastPlaced) + lastPlaced->height() >= viewport->height());
        QVERIFY(topInView(view.rows().at(placed)) >= viewport->height());
    }

    // The next page of results, loaded when the list is scrolled to its end, keeps the rows on screen
    // and adds its own below them.
    void theNextPageKeepsTheRowsShown()
    {
        waitForTask(m_db->saveRecordings(sprintNotes(int(MacSearchViewModel::pageSize) + 5)));
        MacSearchView view([](const Recording &) {}, [](const QString &) {}, m_db, m_repository);
        view.resize(960, 640);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy results(&view.viewModel(), &MacSearchViewModel::resultsChanged);
        view.header()->input()->field()->setText(u"sprint"_s);
        QVERIFY(results.wait());
        QTRY_VERIFY(everyRowPlacedInOrder(view));
        const QList<MacSearchResultRow *> firstPage = view.rows();
        QCOMPARE(firstPage.size(), MacSearchViewModel::pageSize);
        QVERIFY(view.viewModel().hasMoreResults());

        auto *scroll = view.findChild<QScrollArea *>();
        QVERIFY(scroll != nullptr);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QTRY_COMPARE(view.rows().size(), MacSearchViewModel::pageSize + 5);
        QCOMPARE(view.rows().first(firstPage.size()), firstPage);
        QTRY_VERIFY(everyRowPlacedInOrder(view));
        QCOMPARE(view.rows().constLast()->result().id, u"sprint-%1"_s.arg(MacSearchViewModel::pageSize + 4));
    }

    void dateLineOfTheRecording_data()
    {
        QTest::addColumn<std::optional<QString>>("recordedAt");
        QTest::addColumn<std::optional<QString>>("line");
        const QDateTime now(QDate(2024, 5, 2), QTime(12, 0));
        const auto local = [](QDate date, QTime time) {
            return std::optional<QString>(QDateTime(date, time).toUTC().toString(Qt::ISODate));
        };
        QTest::newRow("absent") << std::optional<QString>() << std::optional<QString>();
        QTest::newRow("not a date") << std::optional<QString>(u"yesterday"_s) << std::optional<QString>();
        QTest::newRow("today without fractions")
            << local(QDate(2024, 5, 2), QTime(9, 30)) << std::optional<QString>(u"Today · 9:30 AM"_s);
        QTest::newRow("yesterday evening")
            << local(QDate(2024, 5, 1), QTime(21, 5)) << std::optional<QString>(u"Yesterday · 9:05 PM"_s);
        QTest::newRow("earlier") << local(QDate(2024, 4, 3), QTime(7, 0))
                                 << std::optional<QString>(u"Apr 3 · 7:00 AM"_s);
    }

    void dateLineOfTheRecording()
    {
        QFETCH(std::optional<QString>, recordedAt);
        QFETCH(std::optional<QString>, line);
        QCOMPARE(MacSearchResultRow::dateLine(recordedAt, QDateTime(QDate(2024, 5, 2), QTime(12, 0)),
                     QLocale(QLocale::English, QLocale::UnitedStates)),
            line);
    }

    void cutTextEndsInAnEllipsis_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<bool>("cut");
        const QString sentence = u"The design review moves to Thursday and the notes go out tomorrow. "_s;
        QTest::newRow("fits") << u"Short meeting about the release."_s << 3 << false;
        QTest::newRow("three lines of many") << sentence.repeated(8) << 3 << true;
        QTest::newRow("one long word") << u"x"_s.repeated(400) << 3 << true;
        QTest::newRow("one line of a title") << sentence << 1 << true;
    }

    void cutTextEndsInAnEllipsis()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLines);
        QFETCH(bool, cut);
        const QFont font = QApplication::font();
        const qreal width = 300;
        const qsizetype matchStart = text.size() - 12;
        SearchStyledText styled { text,
            { { 0, matchStart, SearchTextColor::secondary }, { matchStart, 12, SearchTextColor::match } } };
        const SearchStyledText shown = MacSearchResultRow::fittedText(styled, font, width, maxLines);
        if (!cut) {
            QCOMPARE(shown, styled);
            return;
        }
        QVERIFY(shown.text.endsWith(u"…"_s));
        QVERIFY(text.startsWith(shown.text.chopped(1)));
        QVERIFY(shown.text.size() > 2);
        // All of it, ellipsis included, finds room in the lines there are.
        QTextLayout layout(shown.text, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
        QVERIFY(lines <= maxLines);
        // The colours stop where the text does; the ellipsis keeps the colour of what it stands for.
        QCOMPARE(shown.runs.constLast().start + shown.runs.constLast().length, shown.text.size());
        QCOMPARE(shown.runs.constLast().color, SearchTextColor::secondary);
    }

    void rendersEachState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("idle") << u"idle"_s << QString();
        QTest::newRow("results") << u"results"_s << u"meeting"_s;
        QTest::newRow("no results") << u"no-results"_s << u"lighthouse"_s;
        QTest::newRow("cut text") << u"cut-text"_s << u"quarterly"_s;
    }

    void rendersEachState()
    {
        QFETCH(QString, state);
        QFETCH(QString, text);
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            QApplication::setPalette(paletteFor(appearance));
            MacSearchView view([](const Recording &) {}, [](const QString &) {}, m_db, m_repository);
            QSignalSpy finished(&view.viewModel(), &MacSearchViewModel::hasSearchedChanged);
            if (!text.isEmpty()) {
                view.header()->input()->field()->setText(text);
            }
            if (state != u"idle"_s) {
                QVERIFY(finished.wait());
            }
            if (state == u"results"_s) {
                view.rows().at(1)->setAttribute(Qt::WA_UnderMouse);
            }
            const QImage image = renderScreen(view, appearance, u"search-"_s + state);
            const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
            // The header, and below it what the state shows.
            QVERIFY(drawnShare(image, background, QRect(230, 10, 500, 44)) > 0.01);
            if (state != u"idle"_s) {
                QVERIFY(drawnShare(image, background, QRect(160, 60, 640, 300)) > 0.0005);
            }
        }
    }
};

KESTRELUNE_TEST_CLASS(MacSearchViewTest)
#include "MacSearchViewTest.moc"
