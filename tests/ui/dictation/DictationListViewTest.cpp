/*
 * Checks how the history list loads, pages, copies, deletes, takes keys and paints, by scripting
 * the service, showing a real view and reading its state back. The served dictations, the saved
 * copy and the first page's answer are set before the view is shown, because showing starts the
 * load. Screen bundles harness, clock and view for the tests that need one view by itself; the
 * others build a harness directly, to place the view in a window, share a repository or set a
 * palette. Network results are awaited with QTRY macros, while the age of a copy moves only with
 * the manual clock in Screen.
 */
#include "ui/dictation/DictationListView.h"
#include "DictationHistoryHarness.h"
#include "support/FloodingAnswer.h"
#include "support/ManualClock.h"
#include "support/ScreenRendering.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "ui/ListNotice.h"
#include "ui/dictation/DictationsListViewModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <ctime>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Members are destroyed in reverse order, so the view goes before the clock and the harness whose
// service it talks to.
struct Screen {
    DictationHistoryHarness harness;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<DictationListView> view;

    // Showing starts the first load; the states it passes through are read before the event loop
    // runs, so a display slow to map the window cannot let a response overtake them.
    void show(QSize size = QSize(960, 640))
    {
        // The manual clock stands still until a test advances it, so a copy mark or toast cannot
        // run out during a slow step.
        view = std::make_unique<DictationListView>(new DictationsListViewModel(harness.makeRepository()), 0, 8, clock);
        view->resize(size);
        view->show();
    }

    void open(QSize size = QSize(960, 640))
    {
        show(size);
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 20000));
    }

    void openLoaded(QSize size = QSize(960, 640))
    {
        open(size);
        // This waits for the first load to end, not to succeed, so tests of a failing page can use
        // it too.
        QTRY_VERIFY(!view->viewModel().isInitialLoadInFlight());
    }

    void send(QEvent::Type type, QPoint at) const
    {
        // A move reports no button held, so the view sees a hovering pointer and not a drag. The
        // event goes straight to the viewport and is handled before sendEvent returns, so a test
        // may read the result on its next line.
        QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }

    // The pointer moves onto the row first, which reveals its buttons, then onto the point.
    void click(const QString &dictationID, std::optional<QPoint> at = std::nullopt) const
    {
        // The row must be listed, as its rectangle is read without a check. Without a given point
        // the click lands 30 across and 20 down from the row's corner, which is the row's body and
        // copies the transcript.
        const QRect row = *view->rowRect(dictationID);
        send(QEvent::MouseMove, row.topLeft() + QPoint(20, 20));
        const QPoint target = at.value_or(row.topLeft() + QPoint(30, 20));
        send(QEvent::MouseMove, target);
        send(QEvent::MouseButtonPress, target);
        send(QEvent::MouseButtonRelease, target);
    }

    // Ids come from the view model in list order, so comparing them checks the order as well as
    // the content.
    [[nodiscard]] QStringList listed() const { return idsOf(view->viewModel().dictations()); }

    // The pages asked for after the first; an activation of the window on the shared display may add
    // refreshes of the first page, which these leave out.
    [[nodiscard]] QList<RecordedRequest> nextPageRequests() const
    {
        QList<RecordedRequest> next;
        for (const RecordedRequest &request : harness.pageRequests()) {
            // The cursor is what sets a next page apart: the harness takes a request without
            // last_id as one for the first page.
            if (request.query.hasQueryItem(u"last_id"_s)) {
                next.append(request);
            }
        }
        return next;
    }
};

// How the service fails the first page.
enum class PageFailure {
    serverError,
    // Closes the connection without an answer.
    connectionReset,
    // Says it sends 100 MB, more than a page may hold.
    announcedTooLarge,
    // Sends 400 MB without saying how much.
    floodWithoutLength,
};

// Finds a button by its exact label and gives null when none matches. Callers click the result
// directly, so a label changed in the alert has to change in these tests too.
QAbstractButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *candidate : box->buttons()) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    return nullptr;
}

void saveShot(const QImage &image, const QString &name)
{
    // Images are written only when the variable names a folder, which is created if needed;
    // otherwise the call does nothing.
    const QString folder = qEnvironmentVariable("KESTRELUNE_SHOTS_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        image.save(folder + u'/' + name + u".png"_s);
    }
}

} // namespace

// The macro specialises a template at global scope, so it stands after the unnamed namespace has
// closed and before the test data uses the type as a column.
Q_DECLARE_METATYPE(PageFailure)

// The dictation history screen over a real repository and a scripted service, in New York time and
// United States English.
class DictationListViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // tzset rereads TZ, so the variable has to be set first. Qt Test runs initTestCase before
        // the other tests, so every date and section title is worked out in the same zone and
        // locale.
        qputenv("TZ", "America/New_York");
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void contentStatesFollowTheLoad()
    {
        Screen screen;
        screen.harness.serve(3, QDateTime::currentDateTime());
        // An object without a data array is valid JSON but not a page. The delay keeps the load in
        // flight while the loading state is read.
        screen.harness.pages().respond(HttpResponse::json(QJsonObject {}).withDelay(400ms));
        screen.show();
        QCOMPARE(screen.view->contentState(), DictationListView::ContentState::loading);
        QVERIFY(!screen.view->showsFooterSpinner());
        QVERIFY(QTest::qWaitForWindowExposed(screen.view.get(), 20000));
        QTRY_VERIFY(!screen.view->viewModel().isInitialLoadInFlight());
        // The page did not decode: nothing listed, and the page failed (a refresh that the window's
        // activation started beside the first load may be the one that fails).
        QTRY_COMPARE(screen.view->contentState(), DictationListView::ContentState::failed);

        Screen cached;
        cached.harness.serve(30, QDateTime::currentDateTime());
        // Five saved dictations are enough for the view to start as a list. The load is still
        // running then, which the footer spinner shows, and the end marker stays away until it is
        // over.
        cached.harness.cache(5);
        cached.show();
        QCOMPARE(cached.view->contentState(), DictationListView::ContentState::list);
        QVERIFY(cached.view->viewModel().isInitialLoadInFlight());
        QVERIFY(cached.view->showsFooterSpinner());
        QVERIFY(!cached.view->showsEndMarker());
        QVERIFY(QTest::qWaitForWindowExposed(cached.view.get(), 20000));
        QTRY_VERIFY(!cached.view->viewModel().isInitialLoadInFlight());
        QVERIFY(!cached.view->showsFooterSpinner());
        // The window's activation on the shared display may start a refresh beside the first load,
        // and the page then arrives with that refresh.
        QTRY_COMPARE(cached.listed().size(), 20);
        // The newest dictation is made at the current time, so the first section is the one for
        // today.
        QCOMPARE(cached.view->sections().first().title, u"Today"_s);
    }

    // A failed first page says so with Try again instead of the empty card; with dictations saved on
    // this computer they stay, under the notice. A page the service answered with more than the request
    // accepts is said to be too large, not blamed on the connection. Try again brings the page and the
    // notice goes.
    void aFailedPageSaysSoWithTryAgain_data()
    {
        QTest::addColumn<int>("cached");
        QTest::addColumn<PageFailure>("failure");
        QTest::addColumn<QString>("detail");
        // With nothing saved, the detail advises checking the connection. With dictations saved,
        // the sentence about them takes that advice's place, but the size message is kept and the
        // sentence about saved dictations follows it after a space.
        const QString connection = u"Check your connection and try again."_s;
        const QString tooLarge = u"The server's answer is larger than the 8 MB this request accepts."_s;
        const QString saved = u"Showing the dictations saved on this computer."_s;
        QTest::newRow("nothing saved, 500") << 0 << PageFailure::serverError << connection;
        QTest::newRow("nothing saved, connection reset") << 0 << PageFailure::connectionReset << connection;
        QTest::newRow("nothing saved, 100 MB announced") << 0 << PageFailure::announcedTooLarge << tooLarge;
        QTest::newRow("dictations saved, 500") << 5 << PageFailure::serverError << saved;
        QTest::newRow("dictations saved, connection reset") << 5 << PageFailure::connectionReset << saved;
        QTest::newRow("dictations saved, 100 MB announced")
            << 5 << PageFailure::announcedTooLarge << tooLarge + u' ' + saved;
        QTest::newRow("dictations saved, 400 MB without a length")
            << 5 << PageFailure::floodWithoutLength << tooLarge + u' ' + saved;
    }

    void aFailedPageSaysSoWithTryAgain()
    {
        QFETCH(int, cached);
        QFETCH(PageFailure, failure);
        QFETCH(QString, detail);
        Screen screen;
        screen.harness.serve(30, QDateTime::currentDateTime());
        screen.harness.cache(cached);
        // Spaces are allowed before a JSON value, so the body is not malformed as it streams in,
        // and the failure comes from its size and not from parsing.
        const FloodingAnswer flood(' ', "application/json");
        switch (failure) {
        case PageFailure::serverError:
            screen.harness.pages().respond(HttpResponse::of(500));
            break;
        case PageFailure::connectionReset:
            screen.harness.pages().respond(HttpResponse::dropConnection());
            break;
        case PageFailure::announcedTooLarge:
            // The header announces 104857600 bytes, far above the 8 MB limit, while the body is
            // only the opening of a page. The announced length is what should bring up the size
            // message here, not the few bytes sent.
            screen.harness.pages().respond(HttpResponse::of(200, "{\"data\":[", "application/json")
                                               .withHeader("Content-Length", QByteArray::number(100LL * 1024 * 1024)));
            break;
        case PageFailure::floodWithoutLength:
            screen.harness.pages().respond(flood.response());
            break;
        }
        screen.openLoaded();
        // The notice gets 20 seconds instead of the macro's default five, as some of these
        // failures take longer to show.
        QTRY_VERIFY_WITH_TIMEOUT(screen.view->notice() != nullptr, 20000);
        ListNotice *notice = screen.view->notice();
        QCOMPARE(notice->detail(), detail);
        // Saved dictations decide both state and title: none gives the failed state and "load",
        // five give a list and "update". In the second case the notice has to end above row 30,
        // the newest and so the topmost.
        if (cached == 0) {
            QCOMPARE(screen.view->contentState(), DictationListView::ContentState::failed);
            QCOMPARE(notice->title(), u"Couldn’t load your dictations"_s);
        } else {
            QCOMPARE(screen.view->contentState(), DictationListView::ContentState::list);
            QCOMPARE(notice->title(), u"Couldn’t update your dictations"_s);
            QCOMPARE(screen.listed().size(), cached);
            QVERIFY(notice->geometry().bottom() < screen.view->rowRect(u"30"_s)->top());
        }
        QAbstractButton *tryAgain = notice->tryAgainButton();
        QVERIFY(tryAgain->isVisible());

        // The route has to answer pages again before the click, because the click sends the new
        // request at once. The 20 rows of the first page then take the place of the saved five.
        screen.harness.answerPages();
        QTest::mouseClick(tryAgain, Qt::LeftButton);
        QTRY_VERIFY(screen.view->notice() == nullptr);
        QTRY_COMPARE(screen.listed().size(), 20);
        QCOMPARE(screen.view->contentState(), DictationListView::ContentState::list);
    }

    void tryAgainTakesItsTabStopWhereTheNoticeStands_data()
    {
        QTest::addColumn<bool>("nextPage");
        QTest::addColumn<QStringList>("order");
        // Each list names the focus stops in Tab order. "list" stands for the history view itself,
        // and the other names are button labels.
        QTest::newRow("first page, above the rows")
            << false << QStringList { u"before"_s, u"Try again"_s, u"list"_s, u"after"_s };
        QTest::newRow("next page, below the rows")
            << true << QStringList { u"before"_s, u"list"_s, u"Try again"_s, u"after"_s };
    }

    // Tab reaches the notice's Try again where the notice reads: above the rows, right after what comes
    // before the history and before its rows; below them, after the rows. Shift+Tab walks the same way
    // back.
    void tryAgainTakesItsTabStopWhereTheNoticeStands()
    {
        QFETCH(bool, nextPage);
        QFETCH(QStringList, order);
        DictationHistoryHarness harness;
        harness.serve(200, QDateTime::currentDateTime());
        if (!nextPage) {
            // The saved rows give the notice something to stand above, and the failing route makes
            // the first load bring it up.
            harness.cache(5);
            harness.pages().respond(HttpResponse::of(500));
        }
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QPushButton(u"before"_s);
        layout->addWidget(before);
        auto *view = new DictationListView(new DictationsListViewModel(harness.makeRepository()));
        layout->addWidget(view);
        auto *after = new QPushButton(u"after"_s);
        layout->addWidget(after);
        window.resize(960, 640);
        window.show();
        // Focus and Tab depend on an active window, so being exposed is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (nextPage) {
            // The first page must be in before the route starts failing, otherwise the notice
            // would be about that page and stand above the rows. Scrolling to the end then asks
            // for the second page, which gets the 500.
            QTRY_VERIFY(view->rowRect(u"200"_s).has_value() && !view->viewModel().isInitialLoadInFlight());
            harness.pages().respond(HttpResponse::of(500));
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        }
        QTRY_VERIFY(view->notice() != nullptr);
        QCOMPARE(view->notice()->title(),
            nextPage ? u"Couldn’t load more dictations"_s : u"Couldn’t update your dictations"_s);
        // Keys sent to the window go to whichever widget has the focus, as a user's would. Sent to
        // a fixed widget, they would reach it wherever the focus was.
        QWindow *keys = window.windowHandle();
        // A focused widget that is neither the list nor a button gives an empty string, so a stray
        // stop shows up in the comparison at its place in the order.
        const auto focused = [view] {
            QWidget *widget = QApplication::focusWidget();
            if (widget == view) {
                return u"list"_s;
            }
            auto *button = qobject_cast<QAbstractButton *>(widget);
            return button != nullptr ? button->text() : QString();
        };

        before->setFocus(Qt::OtherFocusReason);
        QStringList forwards { focused() };
        // The starting widget is already recorded, so four stops take three key presses.
        for (int step = 1; step < order.size(); ++step) {
            QTest::keyClick(keys, Qt::Key_Tab);
            forwards.append(focused());
        }
        QCOMPARE(forwards, order);
        // The way back starts where the way forward ended and puts each stop in front, so both
        // walks compare with the same list.
        QStringList backwards { focused() };
        for (int step = 1; step < order.size(); ++step) {
            QTest::keyClick(keys, Qt::Key_Tab, Qt::ShiftModifier);
            backwards.prepend(focused());
        }
        QCOMPARE(backwards, order);
    }

    void pagesLoadAsTheEndScrollsIntoView()
    {
        Screen screen;
        screen.harness.serve(2000, QDateTime::currentDateTime());
        screen.openLoaded();
        QVERIFY(screen.nextPageRequests().isEmpty());
        QVERIFY(screen.view->showsEndMarker());
        // The rows have to overflow the view, or the end would be in sight at once and the next
        // page would load without scrolling.
        QVERIFY(screen.view->contentHeight() > screen.view->viewport()->height());

        QScrollBar *bar = screen.view->verticalScrollBar();
        // Halfway down, the end is still out of view. The short wait gives an unwanted request
        // time to arrive before the count is checked.
        bar->setValue(bar->maximum() / 2);
        QTest::qWait(50);
        QVERIFY(screen.nextPageRequests().isEmpty());

        bar->setValue(bar->maximum());
        QTRY_COMPARE(screen.listed().size(), 40);
        QCOMPARE(screen.nextPageRequests().size(), 1);
        // The first page holds 2000 down to 1981, so the cursor is 1981, its oldest id. The raw
        // query pins the parameters' order as well.
        QCOMPARE(screen.nextPageRequests().at(0).rawQuery, QByteArray("per_page=20&last_id=1981"));
        // The new rows push the end out of view again: nothing more until the user scrolls.
        QTest::qWait(50);
        QCOMPARE(screen.nextPageRequests().size(), 1);
    }

    void pagesKeepComingWhileTheyDoNotFillTheView()
    {
        Screen screen;
        // One minute between dictations keeps all 45 within 44 minutes, where the default spacing
        // would spread them over nearly three days.
        screen.harness.serve(45, QDateTime::currentDateTime(), std::chrono::minutes(1));
        screen.openLoaded(QSize(960, 4000));
        QTRY_COMPARE(screen.listed().size(), 45);
        // A view 4000 high is not filled by 20 or 40 rows, so two more pages follow unasked, with
        // cursors 26 and 6. The last one says there is no more, and the end marker goes.
        QCOMPARE(screen.nextPageRequests().size(), 2);
        QVERIFY(!screen.view->showsEndMarker());
    }

    // The second copy comes at 1000 ms and restarts both times. By the first copy alone the mark
    // would be gone by 1200 and the toast at 1800, yet both stand at 2000. Counted from the
    // second, the mark is gone by 2200 and the toast ends exactly at 2800.
    void theToastStaysUntilTheLastCopyHasAged()
    {
        Screen screen;
        screen.harness.serve(3, QDateTime::currentDateTime());
        screen.openLoaded();
        screen.click(u"2"_s);
        QCOMPARE(QGuiApplication::clipboard()->text(), screen.harness.dictation(2).transcript);
        QVERIFY(screen.view->isShowingCopyToast());
        QVERIFY(screen.view->isCopied(u"2"_s));

        screen.clock->advance(1000ms);
        screen.click(u"2"_s, screen.view->copyButtonRect(u"2"_s)->center());
        screen.clock->advance(1000ms);
        QVERIFY(screen.view->isShowingCopyToast());
        QVERIFY(screen.view->isCopied(u"2"_s));
        screen.clock->advance(200ms);
        QVERIFY(!screen.view->isCopied(u"2"_s));
        screen.clock->advance(599ms);
        QVERIFY(screen.view->isShowingCopyToast());
        screen.clock->advance(1ms);
        QVERIFY(!screen.view->isShowingCopyToast());
    }

    void leavingTheConfirmationDeletesNothing_data()
    {
        QTest::addColumn<bool>("pressCancel");
        QTest::newRow("cancel") << true;
        QTest::newRow("closed") << false;
    }

    void leavingTheConfirmationDeletesNothing()
    {
        QFETCH(bool, pressCancel);
        Screen screen;
        screen.harness.serve(3, QDateTime::currentDateTime());
        // The service would accept this delete, so one sent by mistake would be recorded and would
        // take the row out of the list.
        screen.harness.api().route("DELETE", u"/api/dictations/2"_s).respond(HttpResponse::of(204));
        screen.openLoaded();
        screen.click(u"2"_s, screen.view->deleteButtonRect(u"2"_s)->center());
        QCOMPARE(screen.view->dictationPendingDeletion()->id, u"2"_s);
        QMessageBox *alert = screen.view->confirmationAlert();
        QVERIFY(alert);
        QVERIFY(alert->text().contains(u"Are you sure you want to delete this transcript?"_s));
        QCOMPARE(alert->windowTitle(), u"Delete transcript?"_s);
        // A click on the delete button must not count as a click on the row, which would copy the
        // transcript.
        QVERIFY(!screen.view->isShowingCopyToast());
        if (pressCancel) {
            button(alert, u"Cancel"_s)->click();
        } else {
            // Rejecting the dialog stands for closing it without pressing a button.
            alert->reject();
        }
        QVERIFY(!screen.view->dictationPendingDeletion());
        // A request travels asynchronously, so a moment must pass before its absence means
        // anything.
        QTest::qWait(100);
        QVERIFY(screen.harness.deleteRequests().isEmpty());
        QCOMPARE(screen.listed(), (QStringList { u"3"_s, u"2"_s, u"1"_s }));
    }

    void aRefusedDeleteComesBackWithTheFailureAlert()
    {
        Screen screen;
        screen.harness.serve(3, QDateTime::currentDateTime());
        // The row leaves the list as soon as the deletion is confirmed, before the service
        // answers. The delay holds the refusal back long enough for the shortened list to be seen.
        screen.harness.api().route("DELETE", u"/api/dictations/2"_s).respond(HttpResponse::of(500).withDelay(200ms));
        screen.openLoaded();
        screen.click(u"2"_s, screen.view->deleteButtonRect(u"2"_s)->center());
        button(screen.view->confirmationAlert(), u"Delete"_s)->click();
        QTRY_COMPARE(screen.listed(), (QStringList { u"3"_s, u"1"_s }));
        QVERIFY(!screen.view->rowRect(u"2"_s));
        QTRY_VERIFY(screen.view->failureAlert());
        QMessageBox *alert = screen.view->failureAlert();
        QCOMPARE(alert->windowTitle(), u"Dictation Failed"_s);
        // The alert holds the message HTML-escaped, so the comparison escapes it too; a quote or
        // an angle bracket in it would not match otherwise.
        QVERIFY(alert->text().contains(screen.view->viewModel().errorMessage()->toHtmlEscaped()));
        // After the refusal the dictation returns to its old place between 3 and 1, not to an end
        // of the list.
        QTRY_COMPARE(screen.listed(), (QStringList { u"3"_s, u"2"_s, u"1"_s }));
        saveShot(alert->grab().toImage(),
            u"failure-alert-"_s + (appearanceOf(alert->palette()) == Appearance::dark ? u"dark"_s : u"light"_s));
        button(alert, u"OK"_s)->click();
        // Pressing OK also clears the view model's message. The single recorded request shows that
        // the delete was not tried again.
        QVERIFY(!screen.view->viewModel().errorMessage());
        QCOMPARE(screen.harness.deleteRequests().size(), 1);
    }

    void becomingActiveRefreshes()
    {
        Screen screen;
        screen.harness.serve(3, QDateTime::currentDateTime());
        screen.openLoaded();
        // Showing the window may itself activate the application on the shared display.
        QTest::qWait(100);
        const qsizetype before = screen.harness.pageRequests().size();
        // The signal is emitted by hand, so the test does not depend on the display really
        // switching windows. Becoming inactive asks for nothing; becoming active asks once for the
        // page and once for the totals.
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
        QTest::qWait(50);
        QCOMPARE(screen.harness.pageRequests().size(), before);
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_COMPARE(screen.harness.pageRequests().size(), before + 1);
        // Page and totals are requested in pairs, so the count of page requests serves as the
        // baseline for both.
        QTRY_COMPARE(screen.harness.api().requestsTo(u"/api/dictations/stats"_s).size(), before + 1);
    }

    // While the totals are asked for, the pill says so rather than passing what an earlier answer left
    // (here zeros) for the answer; the page shown anew meanwhile, as the main window shows it with a
    // screen of its own, asks for nothing more.
    void theTotalsShowLoadingUntilAnsweredAndAreAskedOnce_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void theTotalsShowLoadingUntilAnsweredAndAreAskedOnce()
    {
        QFETCH(Appearance, appearance);
        DictationHistoryHarness harness;
        harness.serve(3, QDateTime::currentDateTime());
        // Zeros are saved as the earlier totals, so a pill that showed them would pass for an
        // answer.
        harness.cacheStats(DictationStats { 0, 0 });
        const DictationStats answer { 1234567, 1234 };
        harness.statsRoute().respond(HttpResponse::json(answer.toJSON()).withDelay(1500ms));
        // Both views use this repository, which is how the second one can find the totals still
        // being loaded when the first is gone.
        const auto repository = harness.makeRepository();

        auto first = std::make_unique<DictationListView>(new DictationsListViewModel(repository));
        first->setPalette(paletteFor(appearance));
        first->resize(960, 640);
        first->show();
        QVERIFY(first->viewModel().isLoadingStats());
        const QImage loading = renderScreen(*first, appearance, u"dictation-stats-loading"_s);
        // Checked again after rendering, because an answer arriving in between would make the
        // image one of the finished state.
        QVERIFY(first->viewModel().isLoadingStats());
        const qreal ratio = loading.devicePixelRatio();
        // Image sizes are in device pixels, so the logical lengths are scaled. In an image 1920
        // wide at ratio 2, the area starts at 1240 and is 600 by 140, which leaves 40 logical
        // pixels free on the right.
        const QRect pillArea(QPoint(int(loading.width() - 340 * ratio), 0), QSize(int(300 * ratio), int(70 * ratio)));
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        QVERIFY2(drawnShare(loading, background, pillArea) > 0.01, "no pill says the totals are loading");

        // The first view is destroyed with the totals still outstanding. The request has to
        // outlive it, as the second view waits for that same answer and the counts below allow
        // only one.
        first.reset();
        DictationListView second(new DictationsListViewModel(repository));
        second.setPalette(paletteFor(appearance));
        second.resize(960, 640);
        second.show();
        QVERIFY(second.viewModel().isLoadingStats());
        QTRY_VERIFY(!second.viewModel().isLoadingStats());
        QCOMPARE(second.viewModel().stats(), std::optional(answer));
        QCOMPARE(harness.pageRequests().size(), 1);
        QCOMPARE(harness.api().requestsTo(u"/api/dictations/stats"_s).size(), 1);
        const QImage answered = renderScreen(second, appearance, u"dictation-stats-answered"_s);
        QVERIFY2(changedShare(loading, answered, pillArea) > 0.01, "the pill still looks as it did while loading");
    }

    void keysAloneWorkTheRows_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    // Tab reaches the history and rings its first row, with the row's buttons showing; the arrows, Home
    // and End move the ring, Return copies the row's transcript and Delete asks to delete it. The ring
    // is the keyboard's: it goes with the focus, and a click moves the current row without it.
    void keysAloneWorkTheRows()
    {
        QFETCH(Appearance, appearance);
        // The palette is set on the application because the window and its button are drawn as
        // well as the list.
        QApplication::setPalette(paletteFor(appearance));
        DictationHistoryHarness harness;
        harness.serve(3, QDateTime::currentDateTime());
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QPushButton(u"Before"_s);
        layout->addWidget(before);
        auto *view = new DictationListView(new DictationsListViewModel(harness.makeRepository()));
        layout->addWidget(view);
        window.resize(960, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(view->rowRect(u"1"_s).has_value());
        QWindow *keys = window.windowHandle();
        const auto current = [view] { return view->currentDictationID().value_or(QString()); };

        before->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(keys, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), view);
        QCOMPARE(current(), u"3"_s);
        QVERIFY(view->showsFocusRing());
        // Down on the last row stays at 1 instead of wrapping round. The sequence ends on row 2,
        // which the copy and delete steps below act on.
        const QList<std::pair<Qt::Key, QString>> moves { { Qt::Key_Down, u"2"_s }, { Qt::Key_End, u"1"_s },
            { Qt::Key_Down, u"1"_s }, { Qt::Key_Home, u"3"_s }, { Qt::Key_Down, u"2"_s } };
        for (const auto &[key, reached] : moves) {
            QTest::keyClick(keys, key);
            QCOMPARE(current(), reached);
        }
        // Row rectangles are relative to the viewport, while the images show the whole window, so
        // the row is moved into window coordinates.
        const QRect row = view->rowRect(u"2"_s)->translated(view->viewport()->mapTo(&window, QPoint()));
        const QImage ringed = renderScreen(window, appearance, u"dictation-keyboard"_s, window.size());
        QVERIFY2(drawnShare(ringed, SemanticColors::forAppearance(appearance).windowBackground, ringed.rect()) > 0.01,
            "the list rendered blank");
        // Moving the focus away takes the ring off but leaves row 2 current, so a difference
        // between the two images within that row shows the ring was painted.
        before->setFocus(Qt::OtherFocusReason);
        QVERIFY(!view->showsFocusRing());
        QVERIFY2(changedShare(ringed, window.grab().toImage(), row) > 0.005, "the current row showed no ring");
        // Tab returns to the list at row 2, not at the first row again; Return and Delete below
        // depend on that.
        QTest::keyClick(keys, Qt::Key_Tab);

        QTest::keyClick(keys, Qt::Key_Return);
        QCOMPARE(QGuiApplication::clipboard()->text(), harness.dictation(2).transcript);
        QVERIFY(view->isCopied(u"2"_s));
        QTest::keyClick(keys, Qt::Key_Delete);
        QCOMPARE(view->dictationPendingDeletion()->id, u"2"_s);
        QVERIFY(view->confirmationAlert() != nullptr);
        // The confirmation is closed without deleting, so the list is whole and can be clicked
        // again.
        view->confirmationAlert()->reject();

        const QPoint first = view->rowRect(u"3"_s)->topLeft() + QPoint(30, 20);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, first);
        QCOMPARE(current(), u"3"_s);
        QVERIFY(!view->showsFocusRing());
    }

    void rendersEveryState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<Appearance>("appearance");
        // Each of the six states is drawn in both appearances, which makes twelve rows named like
        // "page-dark".
        for (const QString &state :
            { u"empty"_s, u"loading"_s, u"page"_s, u"error"_s, u"copied"_s, u"error-saved"_s }) {
            QTest::newRow(qPrintable(state + u"-light"_s)) << state << Appearance::light;
            QTest::newRow(qPrintable(state + u"-dark"_s)) << state << Appearance::dark;
        }
    }

    void rendersEveryState()
    {
        QFETCH(QString, state);
        QFETCH(Appearance, appearance);
        DictationHistoryHarness harness;
        // The empty state has no branch of its own: a harness that was told to serve nothing has a
        // total of 0 and answers with an empty page.
        if (state == u"page"_s || state == u"copied"_s) {
            harness.serve(60, QDateTime::currentDateTime());
        } else if (state == u"loading"_s) {
            // Five seconds outlast the rendering, so the load is still in flight when the image is
            // taken.
            harness.pages().respond(HttpResponse::of(500).withDelay(5s));
        } else if (state.startsWith(u"error"_s)) {
            // The service is down: a failed load leaves only what this computer saved to list.
            harness.serve(60, QDateTime::currentDateTime());
            harness.cache(state == u"error-saved"_s ? 4 : 0);
            harness.pages().respond(HttpResponse::of(500));
            harness.statsRoute().respond(HttpResponse::of(500));
        }
        DictationListView view(new DictationsListViewModel(harness.makeRepository()));
        view.setPalette(paletteFor(appearance));
        view.resize(960, 640);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The loading state has to be drawn while its request is open, so it skips the wait.
        if (state != u"loading"_s) {
            QTRY_VERIFY(!view.viewModel().isInitialLoadInFlight());
        }
        if (state.startsWith(u"error"_s)) {
            QVERIFY(view.notice() != nullptr);
            // Only the notice's own area is measured, so a header that painted properly cannot
            // hide a blank notice.
            QVERIFY2(drawnShare(renderScreen(view, appearance, u"dictation-"_s + state),
                         SemanticColors::forAppearance(appearance).windowBackground, view.notice()->geometry())
                    > 0.05,
                "the notice rendered blank");
        }
        if (state == u"copied"_s) {
            // The pointer rests on the delete button of the first row after a copy from it.
            const QPoint target = view.deleteButtonRect(u"60"_s)->center();
            for (const QEvent::Type type :
                { QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
                // The click lands 120 to the left of the delete button's centre, on the row's
                // body, so it copies instead of asking to delete.
                QMouseEvent event(type, QPointF(target - QPoint(120, 0)), view.viewport()->mapToGlobal(QPointF(target)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(view.viewport(), &event);
            }
            QMouseEvent move(QEvent::MouseMove, QPointF(target), view.viewport()->mapToGlobal(QPointF(target)),
                Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view.viewport(), &move);
            QVERIFY(view.isShowingCopyToast());
        }
        const QImage image = renderScreen(view, appearance, u"dictation-"_s + state);
        saveShot(image, u"dictation-%1-%2"_s.arg(state, appearance == Appearance::dark ? u"dark"_s : u"light"_s));
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // Nothing is drawn in the bottom left corner in any of the states, so this pixel shows
        // whether the view took the background of the chosen appearance.
        QCOMPARE(image.pixelColor(5, image.height() - 5).rgb(), background.rgb());
        QVERIFY2(drawnShare(image, background, QRect(0, 0, image.width(), 70)) > 0.005, "the header rendered blank");
        // Below the header: the list fills the view, the other states draw in a band under the header.
        const bool listed = state == u"page"_s || state == u"copied"_s || state == u"error-saved"_s;
        // In an image 960 wide, the band for the other states runs from x 380 and covers 200 by
        // 150 pixels. A share of 0.002 there is 60 of 30000 pixels, enough for a small spinner or
        // short text, while a filled list must reach 0.02 of the whole area below the header.
        const QRect content
            = listed ? QRect(0, 70, image.width(), image.height() - 70) : QRect(image.width() / 2 - 100, 70, 200, 150);
        QVERIFY2(drawnShare(image, background, content) > (listed ? 0.02 : 0.002), "the content rendered blank");
    }
};

// Other tests' windows on the shared display change which application is active, and each change
// refreshes the history; the paging cases count requests and rows exactly.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(DictationListViewTest)
#include "DictationListViewTest.moc"
