#include "ui/notes/MacSearchView.h"

#include "notes/MacSearchViewModel.h"
#include "support/KeyboardTyping.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QHash>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

#include <X11/keysym.h>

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

// Where each shown row's top stands in the results' viewport, by the id of its note.
QHash<QString, int> rowTopsInView(const MacSearchView &view)
{
    const QWidget *viewport = view.findChild<QScrollArea *>()->viewport();
    QHash<QString, int> tops;
    for (const MacSearchResultRow *row : view.rows()) {
        const int top = row->mapTo(viewport, QPoint(0, 0)).y();
        if (row->isVisible() && top + row->height() > 0 && top < viewport->height()) {
            tops.insert(row->result().id, top);
        }
    }
    return tops;
}

} // namespace

// The search screen over the real database and repository: what its field, buttons and results area
// show in each state, what a click opens, and that every state renders.
class MacSearchViewTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private:
    // Shows the screen with the results of "sprint" among that many notes, every row in its place.
    void showSprintResults(MacSearchView &view, int notes)
    {
        waitForTask(m_db->saveRecordings(sprintNotes(notes)));
        view.resize(960, 640);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy results(&view.viewModel(), &MacSearchViewModel::resultsChanged);
        view.header()->input()->field()->setText(u"sprint"_s);
        QVERIFY(results.wait());
        QTRY_VERIFY(everyRowPlacedInOrder(view));
    }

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
        MacSearchView view([](const Recording &) {}, [](const QString &) {}, m_db, m_repository);
        showSprintResults(view, int(MacSearchViewModel::pageSize) + 5);
        if (QTest::currentTestFailed()) {
            return;
        }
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

    void aRowLeavingKeepsTheReadersPlace_data()
    {
        QTest::addColumn<QString>("leaving");
        QTest::newRow("the first result") << u"sprint-00"_s;
        QTest::newRow("the result right above the view") << u"sprint-04"_s;
        QTest::newRow("the result cut by the top edge") << u"sprint-05"_s;
        QTest::newRow("a result below the view") << u"sprint-14"_s;
    }

    // A note found gone on the service leaves the results without moving the rows the user is reading,
    // wherever its row stood outside the view or partly in it.
    void aRowLeavingKeepsTheReadersPlace()
    {
        QFETCH(QString, leaving);
        MacSearchView view([](const Recording &) {}, [](const QString &) {}, m_db, m_repository);
        showSprintResults(view, 16);
        if (QTest::currentTestFailed()) {
            return;
        }
        auto *scroll = view.findChild<QScrollArea *>();
        // The sixth row stands a little above the top of the view.
        scroll->verticalScrollBar()->setValue(view.rows().at(5)->mapTo(scroll->widget(), QPoint(0, 0)).y() + 30);
        const QHash<QString, int> before = rowTopsInView(view);
        QVERIFY(before.contains(u"sprint-05"_s));
        QVERIFY(before.value(u"sprint-05"_s) < 0);

        m_api->route("GET", u"/api/recordings/"_s + leaving).respond(HttpResponse::of(404));
        waitForTask(repository().checkNoteOnService(leaving));
        QTRY_COMPARE(view.rows().size(), 15);
        QTRY_VERIFY(everyRowPlacedInOrder(view));
        const auto movedRows = [&view, &before, &leaving] {
            const QHash<QString, int> after = rowTopsInView(view);
            QStringList moved;
            for (auto row = before.cbegin(); row != before.cend(); ++row) {
                if (row.key() == leaving) {
                    continue;
                }
                if (!after.contains(row.key()) || std::abs(after.value(row.key()) - row.value()) > 2) {
                    moved.append(u"%1 from %2 to %3"_s.arg(row.key()).arg(row.value()).arg(after.value(row.key(), -1)));
                }
            }
            return moved.join(u", "_s);
        };
        QTRY_COMPARE(movedRows(), QString());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(movedRows(), QString());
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

// The search screen worked from the display's keyboard: the keys go through the X server to the
// active window, as a person's do, so the class runs on a display of its own.
class MacSearchViewKeysTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private:
    std::unique_ptr<MacSearchView> m_view;
    std::unique_ptr<XTestKeyboard> m_keyboard;
    QStringList m_opened;

    [[nodiscard]] QLineEdit *field() const { return m_view->header()->input()->field(); }

    // Types the query and waits until every result has its place.
    void search(const QString &query, qsizetype results)
    {
        typeOnDisplay(*m_keyboard, query);
        QTRY_COMPARE(m_view->rows().size(), results);
        QTRY_VERIFY(everyRowPlacedInOrder(*m_view));
    }

private Q_SLOTS:
    void init()
    {
        setUpFixture();
        QApplication::setPalette(paletteFor(Appearance::light));
        waitForTask(m_db->saveRecordings(sprintNotes(12)));
        // Opening asks the service whether it still has the note; it has.
        m_api->route("GET", u"/api/recordings/sprint-"_s, PathMatch::Prefix)
            .respondWith([](const RecordedRequest &request) {
                return HttpResponse::json(detailJSON(request.path.section(u'/', -1), u"2024-05-02T09:00:00Z"_s));
            });
        m_opened.clear();
        m_view = std::make_unique<MacSearchView>([this](const Recording &recording) { m_opened.append(recording.id); },
            [](const QString &) {}, m_db, m_repository);
        m_view->resize(960, 640);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        QTRY_COMPARE(QApplication::focusWidget(), field());
        m_keyboard = std::make_unique<XTestKeyboard>(qgetenv("DISPLAY"));
        QVERIFY(m_keyboard->isOpen());
    }

    void cleanup()
    {
        m_keyboard.reset();
        m_view.reset();
        QApplication::setPalette(paletteFor(Appearance::light));
        tearDownFixture();
    }

    void keysReachAndOpenAResult_data()
    {
        QTest::addColumn<QList<quint32>>("keys");
        // The note opened, or none when the keys end in the field.
        QTest::addColumn<QString>("opened");
        QTest::newRow("Down, Down, Return") << QList<quint32> { XK_Down, XK_Down, XK_Return } << u"sprint-01"_s;
        QTest::newRow("Down, Down, Space") << QList<quint32> { XK_Down, XK_Down, XK_space } << u"sprint-01"_s;
        QTest::newRow("Down past the fold, Up, Return") << QList<quint32> { XK_Down, XK_Down, XK_Down, XK_Down, XK_Down,
            XK_Down, XK_Up, XK_Return } << u"sprint-04"_s;
        QTest::newRow("Tab past Clear and Ask AI, Return")
            << QList<quint32> { XK_Tab, XK_Tab, XK_Tab, XK_Return } << u"sprint-00"_s;
        QTest::newRow("Down, Up back to the field") << QList<quint32> { XK_Down, XK_Up } << QString();
    }

    // From the field the keys reach the results, move between them and open the focused one as a click
    // does, the service asked whether it still has the note; Up from the first goes back to the field.
    void keysReachAndOpenAResult()
    {
        QFETCH(QList<quint32>, keys);
        QFETCH(QString, opened);
        search(u"sprint"_s, 12);
        if (QTest::currentTestFailed()) {
            return;
        }
        for (const quint32 key : keys) {
            m_keyboard->tap({ key });
        }
        if (opened.isEmpty()) {
            QTRY_COMPARE(QApplication::focusWidget(), field());
            typeOnDisplay(*m_keyboard, u"s"_s);
            QTRY_COMPARE(field()->text(), u"sprints"_s);
            QVERIFY(m_opened.isEmpty());
            return;
        }
        QTRY_COMPARE(m_opened, QStringList { opened });
        QTRY_COMPARE(requests("GET", u"/api/recordings/"_s + opened).size(), 1);
    }

    // Tab reaches the results once, on the first, with no stop one cannot see between the header's
    // buttons and it, and then comes round to the field; the result the arrows last reached is where
    // Tab comes back to.
    void theResultsAreOneTabStop()
    {
        search(u"sprint"_s, 12);
        if (QTest::currentTestFailed()) {
            return;
        }
        const QList<QWidget *> stops { m_view->header()->clearButton(), m_view->header()->askAIButton(),
            m_view->rows().at(0), field() };
        for (QWidget *stop : stops) {
            m_keyboard->tap({ XK_Tab });
            QTRY_COMPARE(QApplication::focusWidget(), stop);
        }
        for (int step = 0; step < 3; ++step) {
            m_keyboard->tap({ XK_Down });
        }
        QTRY_COMPARE(QApplication::focusWidget(), m_view->rows().at(2));
        m_keyboard->tap({ XK_Shift_L, XK_Tab });
        QTRY_COMPARE(QApplication::focusWidget(), m_view->header()->askAIButton());
        m_keyboard->tap({ XK_Tab });
        QTRY_COMPARE(QApplication::focusWidget(), m_view->rows().at(2));
    }

    void theFocusStaysInTheResultsWhenOneLeaves_data()
    {
        QTest::addColumn<QString>("leaving");
        QTest::addColumn<QString>("focused");
        QTest::newRow("a result above") << u"sprint-00"_s << u"sprint-02"_s;
        QTest::newRow("the focused result") << u"sprint-02"_s << u"sprint-03"_s;
    }

    // A note found gone on the service while the keys are on the results leaves the focus, and its ring,
    // on the same result, or on the one that takes the place of the result that left.
    void theFocusStaysInTheResultsWhenOneLeaves()
    {
        QFETCH(QString, leaving);
        QFETCH(QString, focused);
        search(u"sprint"_s, 12);
        if (QTest::currentTestFailed()) {
            return;
        }
        for (int step = 0; step < 3; ++step) {
            m_keyboard->tap({ XK_Down });
        }
        QTRY_COMPARE(QApplication::focusWidget(), m_view->rows().at(2));
        m_api->route("GET", u"/api/recordings/"_s + leaving).respond(HttpResponse::of(404));
        waitForTask(repository().checkNoteOnService(leaving));
        QTRY_COMPARE(m_view->rows().size(), 11);
        auto *row = qobject_cast<MacSearchResultRow *>(QApplication::focusWidget());
        QVERIFY(row != nullptr);
        QCOMPARE(row->result().id, focused);
        QVERIFY(row->showsFocusRing());
        m_keyboard->tap({ XK_Return });
        QTRY_COMPARE(m_opened, QStringList { focused });
    }

    // A search left open while the copy of every note stored the notes it looked for still showed only
    // what had been stored when it was typed, however long the user waited. The results take in the
    // notes the copy stores, a newer one above the rows in view, and the keys stay on the result they
    // reached, with the rows the user reads where they stood.
    void anOpenSearchTakesInTheNotesTheCopyOfEveryNoteStores()
    {
        search(u"sprint"_s, 12);
        if (QTest::currentTestFailed()) {
            return;
        }
        for (int step = 0; step < 6; ++step) {
            m_keyboard->tap({ XK_Down });
        }
        QTRY_COMPARE(QApplication::focusWidget(), m_view->rows().at(5));
        auto *scroll = m_view->findChild<QScrollArea *>();
        QTRY_VERIFY(scroll->verticalScrollBar()->value() > 0);
        const QHash<QString, int> before = rowTopsInView(*m_view);
        QVERIFY(before.contains(u"sprint-05"_s));

        // The service has the notes stored here, a newer and an older one that match, and many that do not.
        QJsonArray all;
        for (const RecordingDetail &detail : sprintNotes(12)) {
            all.append(detail.toJSON());
        }
        for (const auto &[id, createdAt] : { std::pair { u"sprint-newer"_s, u"2024-05-03T09:00:00.000Z"_s },
                 std::pair { u"sprint-older"_s, u"2024-05-01T09:00:00.000Z"_s } }) {
            RecordingDetail detail = sprintNotes(1).constFirst();
            detail.id = id;
            detail.created_at = createdAt;
            all.append(detail.toJSON());
        }
        for (int index = 0; index < 2000; ++index) {
            all.append(detailJSON(u"walk-%1"_s.arg(index), u"2024-04-01T10:00:00.000Z"_s));
        }
        m_api->route("GET", u"/api/recordings/all"_s).respond(HttpResponse::json(all));
        waitForTask(repository().syncLocalDatabaseIfNeeded(true));

        QTRY_COMPARE_WITH_TIMEOUT(m_view->rows().size(), 14, 20000);
        QCOMPARE(m_view->rows().constFirst()->result().id, u"sprint-newer"_s);
        QCOMPARE(m_view->rows().constLast()->result().id, u"sprint-older"_s);
        QTRY_VERIFY(everyRowPlacedInOrder(*m_view));
        auto *focused = qobject_cast<MacSearchResultRow *>(QApplication::focusWidget());
        QVERIFY(focused != nullptr);
        QCOMPARE(focused->result().id, u"sprint-05"_s);
        QVERIFY(focused->showsFocusRing());
        const QHash<QString, int> after = rowTopsInView(*m_view);
        for (auto row = before.cbegin(); row != before.cend(); ++row) {
            QVERIFY2(after.contains(row.key()) && std::abs(after.value(row.key()) - row.value()) <= 2,
                qPrintable(
                    u"%1 moved from %2 to %3"_s.arg(row.key()).arg(row.value()).arg(after.value(row.key(), -1))));
        }
        m_keyboard->tap({ XK_Return });
        QTRY_COMPARE(m_opened, QStringList { u"sprint-05"_s });
    }

    void theFocusedResultIsRingedAndInView_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    // The result the keys reach comes into view and wears the ring, which the pointer's fill on another
    // result does not; the ring goes with the focus.
    void theFocusedResultIsRingedAndInView()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        search(u"sprint"_s, 12);
        if (QTest::currentTestFailed()) {
            return;
        }
        for (int step = 0; step < 6; ++step) {
            m_keyboard->tap({ XK_Down });
        }
        MacSearchResultRow *focused = m_view->rows().at(5);
        QTRY_COMPARE(QApplication::focusWidget(), focused);
        QVERIFY(focused->showsFocusRing());
        const QWidget *viewport = m_view->findChild<QScrollArea *>()->viewport();
        QTRY_VERIFY(focused->mapTo(viewport, QPoint(0, 0)).y() >= 0);
        QVERIFY(focused->mapTo(viewport, QPoint(0, focused->height())).y() <= viewport->height());
        // The pointer over the result above it, and only there.
        QCursor::setPos(m_view->mapToGlobal(QPoint(4, 4)));
        QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), QPointF(20, 20));
        QApplication::sendEvent(m_view->rows().at(4), &enter);
        QVERIFY(m_view->rows().at(4)->isHovering());
        const QImage ringed = renderScreen(*m_view, appearance, u"search-focused-result"_s);
        QVERIFY2(drawnShare(ringed, SemanticColors::forAppearance(appearance).windowBackground, ringed.rect()) > 0.01,
            "the screen rendered blank");
        const QRect area(focused->mapTo(m_view.get(), QPoint(0, 0)), focused->size());
        field()->setFocus(Qt::OtherFocusReason);
        QVERIFY(!focused->showsFocusRing());
        const QImage unringed = m_view->grab().toImage();
        QVERIFY2(changedShare(ringed, unringed, area) > 0.005, "the focused result showed no ring");
        QVERIFY2(strongestChange(unringed.copy(area), ringed.copy(area)) >= 3, "the ring hardly stands out");
    }
};

KESTRELUNE_TEST_CLASS(MacSearchViewTest)
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(MacSearchViewKeysTest)
#include "MacSearchViewTest.moc"
