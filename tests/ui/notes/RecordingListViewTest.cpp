#include "ui/notes/RecordingListView.h"

#include "accounts/AuthViewModel.h"
#include "foundation/APIClient.h"
#include "foundation/APIClientProtocol.h"
#include "loopback/FakeRealtimeDatabase.h"
#include "notes/AICreationViewModel.h"
#include "notes/AudioPlaybackManager.h"
#include "notes/NavigationCoordinator.h"
#include "notes/RecordingsListViewModel.h"
#include "platform/media/AudioFileReader.h"
#include "platform/sqlite/DatabaseQueue.h"
#include "recordings/CreationService.h"
#include "recordings/DatabaseManager.h"
#include "recordings/FirebaseManager.h"
#include "support/AccountsTestHarness.h"
#include "support/AlertFit.h"
#include "support/FloodingAnswer.h"
#include "support/ManualClock.h"
#include "support/PrivateXServer.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/ScreenRendering.h"
#include "support/SmallFileSystem.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"
#include "support/UserClicks.h"
#include "ui/CapsuleButton.h"
#include "ui/ListNotice.h"
#include "ui/notes/DurationPill.h"
#include "ui/notes/detail/MacShareMenuView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

#include <X11/keysym.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QJsonObject noteJSON(const QString &id, const QString &recordedAt, int status, bool processed,
    std::optional<QString> transcript = std::nullopt, int type = 1)
{
    QJsonObject object = detailJSON(id, recordedAt, status);
    object.insert(u"is_processed"_s, processed);
    object.insert(u"recording_type"_s, type);
    if (transcript) {
        object.insert(u"transcript"_s, *transcript);
    }
    return object;
}

// How the service fails a page of the list.
enum class PageFailure {
    // Says it sends 100 MB, more than a page may hold.
    announcedTooLarge,
    // Sends 400 MB without saying how much.
    floodWithoutLength,
    // Closes the connection without an answer.
    connectionReset,
};

AICreationResponse summaryCreation(const QString &text)
{
    AICreationResponse response;
    response.type = u"team-summary"_s;
    response.content.data = CreationData { text };
    return response;
}

} // namespace

Q_DECLARE_METATYPE(PageFailure)

// One tab of the notes list against the real repository on the loopback service and the real sign-in
// model: what it shows in each state, what a click, the end of the list and Ctrl+R ask for, and the
// row actions that start processing, retry, copy a link and delete.
class RecordingListViewTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

    std::unique_ptr<AuthHarness> m_harness;
    std::unique_ptr<AuthViewModel> m_auth;
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<NavigationCoordinator> m_navigation;
    QStringList m_clipboard;

    [[nodiscard]] std::unique_ptr<RecordingListView> makeList(std::optional<int> type = std::nullopt)
    {
        RecordingListView::Dependencies dependencies;
        dependencies.recordingsRepository = m_repository;
        dependencies.activeRecordingSessionStore = m_sessions;
        dependencies.recordingUploadHandoff = m_handoff;
        dependencies.appLogger = m_logger;
        dependencies.authViewModel = m_auth.get();
        dependencies.navigationCoordinator = m_navigation.get();
        dependencies.clock = m_clock;
        dependencies.now = [] { return QDateTime(QDate(2024, 5, 3), QTime(18, 0), Qt::UTC); };
        dependencies.webAppURL = u"https://app.example"_s;
        dependencies.writeClipboard = [this](const QString &text) { m_clipboard.append(text); };
        auto list
            = std::make_unique<RecordingListView>(std::move(dependencies), type, type ? u"Meetings"_s : u"Home"_s);
        list->resize(760, 900);
        return list;
    }

    void signIn() { m_harness->signInAs(userJSON(7, u"ada@example.com"_s, true)); }

    static void showAndWait(RecordingListView &list)
    {
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QTRY_COMPARE(list.contentState(), RecordingListView::ContentState::list);
    }

    [[nodiscard]] qsizetype firstPageRequests() const
    {
        const auto asked = requests("GET", u"/api/recordings"_s);
        return std::count_if(asked.cbegin(), asked.cend(),
            [](const RecordedRequest &request) { return request.query.queryItemValue(u"page"_s) == u"1"_s; });
    }

    // A note (or a meeting, of type 2) an earlier run stored on this computer, and a service that fails
    // every page.
    void keepOneNoteWhileTheServiceFails(int type = 1)
    {
        RecordingDetail kept;
        kept.id = u"kept"_s;
        kept.title = u"Groceries and the garage"_s;
        kept.duration = 95000;
        kept.created_at = u"2024-05-02T10:00:00Z"_s;
        kept.status = u"15"_s;
        kept.recording_type = type;
        kept.user_id = 7;
        storeLocally({ kept });
        m_pages.clear();
    }

    static QPoint centreOf(RecordingListView &list, const QString &id)
    {
        return list.rowRect(id).value_or(QRect()).center();
    }

    // A point of the row's target in the list's viewport; none when the row shows no such target.
    static std::optional<QPoint> pointOf(RecordingListView &list, const QString &id, RecordingRow::Target target)
    {
        RecordingRow *row = list.row(id);
        const std::optional<QRect> rect = list.rowRect(id);
        if (row == nullptr || !rect) {
            return std::nullopt;
        }
        for (int x = rect->left(); x < rect->right(); x += 4) {
            for (int y = rect->top(); y < rect->bottom(); y += 4) {
                if (row->targetAt(*rect, QPoint(x, y), list.previews()) == target) {
                    return QPoint(x, y);
                }
            }
        }
        return std::nullopt;
    }

private Q_SLOTS:
    void init()
    {
        setUpFixture();
        QApplication::setPalette(paletteFor(Appearance::light));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_harness = std::make_unique<AuthHarness>();
        signIn();
        m_auth = m_harness->makeViewModel();
        m_clock = std::make_shared<ManualClock>();
        m_navigation = std::make_unique<NavigationCoordinator>();
        m_clipboard.clear();
        // The copy of every note holds what the pages hold; a service without pages fails it too.
        m_api->route("GET", u"/api/recordings/all"_s).respondWith([this](const RecordedRequest &) {
            if (m_pages.isEmpty()) {
                return HttpResponse::of(500);
            }
            QJsonArray all;
            for (const QByteArray &body : std::as_const(m_pages)) {
                for (const QJsonValue &note : QJsonDocument::fromJson(body).object().value(u"data"_s).toArray()) {
                    all.append(note);
                }
            }
            return HttpResponse::json(all);
        });
        m_pages.insert(1,
            page({ noteJSON(u"memo"_s, u"2024-05-03T09:05:00Z"_s, 15, true,
                       u"Picked up the groceries and called the garage about the brakes. They can take the car on "
                       u"Thursday morning."_s),
                     noteJSON(u"working"_s, u"2024-05-03T08:00:00Z"_s, 6, true),
                     noteJSON(u"saved"_s, u"2024-05-02T17:30:00Z"_s, 19, false, std::nullopt, 1),
                     noteJSON(u"failed"_s, u"2024-05-02T11:00:00Z"_s, 5, true),
                     noteJSON(u"failed-unprocessed"_s, u"2024-05-01T10:00:00Z"_s, 8, false) },
                true, 1));
        m_pages.insert(
            2, page({ noteJSON(u"older"_s, u"2024-04-01T10:00:00Z"_s, 15, true, u"Old words"_s) }, false, 2));
    }

    void cleanup()
    {
        QApplication::setPalette(paletteFor(Appearance::light));
        m_navigation.reset();
        m_auth.reset();
        m_harness.reset();
        tearDownFixture();
    }

    void firstLoadShowsOnlyTheIndicatorThenTheRows()
    {
        m_pageGate = std::make_shared<AnswerGate>();
        const auto list = makeList();
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
        QCOMPARE(list->contentState(), RecordingListView::ContentState::initialLoading);
        QVERIFY(list->rows().isEmpty());
        m_pageGate->open();
        QTRY_COMPARE(list->contentState(), RecordingListView::ContentState::list);
        QVERIFY(list->rows().size() >= 5);
        QTRY_COMPARE(requests("GET", u"/api/recordings/all"_s).size(), 1);
        // All five fit in view, so the end of the list is in view too and the next page follows.
        QTRY_COMPARE(list->rows().size(), 6);
        QVERIFY(!list->showsLastItemAnchor());
    }

    // A page with no notes shows the title alone, which must still be drawn.
    void anEmptyFirstPageShowsTheTitleAlone()
    {
        m_pages.insert(1, page({}, false, 1));
        const auto list = makeList();
        showAndWait(*list);
        QVERIFY(list->rows().isEmpty());
        QVERIFY(!list->showsLastItemAnchor());
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            const QImage image = renderScreen(*list, appearance, u"recording-list-empty"_s, QSize(760, 300));
            const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
            QVERIFY(drawnShare(image, background, QRect(0, 0, image.width(), 80)) > 0.01);
        }
    }

    void rendersNotesInEveryState_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    // Notes in every state of the row at once: a preview, a summary, processing, ready to process,
    // failed, processing on request, a title being regenerated, a text note and a copied link.
    void rendersNotesInEveryState()
    {
        QFETCH(Appearance, appearance);
        const auto list = makeList();
        showAndWait(*list);
        Recording meeting = *repository().listedRecording(u"memo"_s);
        meeting.id = u"meeting"_s;
        meeting.recordingId = u"meeting"_s;
        meeting.title = u"Quarterly planning with design"_s;
        meeting.recording_type = 2;
        meeting.duration = 2712000;
        meeting.creations = QList<AICreationResponse> { summaryCreation(
            u"<b>Decisions</b><br>Ship the onboarding flow next sprint; the copy review moves to Tuesday. Ana takes "
            u"the release notes and Ben the migration checklist. The beta stays with the current testers for another "
            u"sprint while the crash rate on older machines comes down, and the waiting list opens after the review "
            u"of the numbers in the first week of July, when the support rota is also settled."_s) };
        repository().upsertRecording(meeting);
        Recording textNote = *repository().listedRecording(u"memo"_s);
        textNote.id = u"text"_s;
        textNote.recordingId = u"text"_s;
        textNote.title = std::nullopt;
        textNote.recording_type = 3;
        textNote.transcript = u"<div>Buy stamps</div><div>Call the dentist</div>"_s;
        repository().upsertRecording(textNote);
        Recording working = *repository().listedRecording(u"working"_s);
        working.title = u"Weekly sync with the platform, design and support teams about the release plan, the "
                        u"onboarding flow, the migration of old accounts and what the beta testers told us last week"_s;
        repository().upsertRecording(working);
        QTRY_VERIFY(m_auth->currentUser().has_value());
        repository().trackContinuedProcessing(*repository().listedRecording(u"failed-unprocessed"_s));
        AICreationProgress progress;
        progress.regeneratingRecordingId = u"older"_s;
        progress.isRegeneratingTitle = true;
        list->setCreationProgress(progress);
        QTRY_COMPARE(list->rows().size(), 8);
        list->row(u"memo"_s)->startCopyLink();
        QTRY_COMPARE(list->row(u"memo"_s)->copyLinkStatus(), RecordingRow::CopyLinkStatus::success);
        list->row(u"saved"_s)->setHovering(true);

        using Content = RecordingRow::Content;
        const QMap<QString, Content> expected { { u"memo"_s, Content::preview }, { u"meeting"_s, Content::preview },
            { u"working"_s, Content::loadingPlaceholder }, { u"saved"_s, Content::readyLine },
            { u"failed"_s, Content::retryStrip }, { u"failed-unprocessed"_s, Content::statusLine },
            { u"text"_s, Content::preview } };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            RecordingRow *row = list->row(it.key());
            QVERIFY2(row != nullptr, qPrintable(it.key()));
            QCOMPARE(row->content(list->previews().cachedPreview(row->recording())), it.value());
        }

        // Past the fades of the content that changed, as a person sees the list a moment later.
        (void)list->viewport()->grab();
        m_clock->advance(1000ms);
        const QImage image = renderScreen(*list, appearance, u"recording-list-states"_s, QSize(760, 1500));
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        const QRect column((image.width() - 642) / 2, 0, 642, image.height());
        QVERIFY(drawnShare(image, background, column) > 0.02);
        const QImage top = renderScreen(*list, appearance, u"recording-list"_s, QSize(760, 900));
        QVERIFY(drawnShare(top, background, QRect(0, 0, top.width(), top.height())) > 0.02);
    }

    // Each item of a summary's list starts a line of its own in the preview instead of running into
    // the one before it.
    void summaryListItemsStartTheirOwnLines()
    {
        const auto list = makeList();
        showAndWait(*list);
        const auto addMeeting = [this](const QString &id, const QString &summary) {
            Recording meeting = *repository().listedRecording(u"memo"_s);
            meeting.id = id;
            meeting.recordingId = id;
            meeting.title = u"Weekly sync"_s;
            meeting.recording_type = 2;
            meeting.creations = QList<AICreationResponse> { summaryCreation(summary) };
            repository().upsertRecording(meeting);
        };
        addMeeting(u"items"_s, u"- Tickets are down.\n- Logins work."_s);
        addMeeting(u"sentences"_s, u"Tickets are down. Logins work."_s);
        QTRY_VERIFY(list->rowRect(u"items"_s) && list->rowRect(u"sentences"_s));
        QVERIFY(list->rowRect(u"items"_s)->height() > list->rowRect(u"sentences"_s)->height());
    }

    // The window's one regeneration model feeds every list: the row of the note shows its progress
    // while it runs and drops it once it ends.
    void aRowShowsTheRegenerationOfItsNote()
    {
        m_api->route("PATCH", u"/api/recordings/memo/title"_s).respond(HttpResponse::of(200).withDelay(100ms));
        m_api->route("GET", u"/api/recordings/memo"_s)
            .respond(jsonBody(QJsonDocument(detailJSON(u"memo"_s, u"2024-05-03T09:05:00Z"_s)).toJson()));
        RealtimeDatabaseConfiguration realtimeConfiguration;
        realtimeConfiguration.databaseURL = m_realtime->url();
        AICreationViewModel::Dependencies creation;
        creation.creationService = std::make_shared<CreationService>(
            std::make_shared<APIClient>(m_api->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return u"b"_s; }),
            std::make_shared<FirebaseManager>(std::make_shared<RealtimeDatabase>(realtimeConfiguration)));
        creation.recordingsRepository = m_repository;
        creation.appLogger = m_logger;
        creation.clock = m_clock;
        AICreationViewModel model(std::move(creation));
        RecordingListView::Dependencies listDependencies;
        listDependencies.recordingsRepository = m_repository;
        listDependencies.activeRecordingSessionStore = m_sessions;
        listDependencies.recordingUploadHandoff = m_handoff;
        listDependencies.authViewModel = m_auth.get();
        listDependencies.navigationCoordinator = m_navigation.get();
        listDependencies.clock = m_clock;
        listDependencies.webAppURL = u"https://app.example"_s;
        listDependencies.aiCreationViewModel = &model;
        RecordingListView list(std::move(listDependencies), std::nullopt, u"Home"_s);
        list.resize(760, 900);
        showAndWait(list);
        const Recording memo = list.row(u"memo"_s)->recording();
        auto running = model.regenerateTitle(memo);
        using Kind = RecordingRowRegenerationState::Kind;
        QCOMPARE(list.row(u"memo"_s)->inputs().regenerationState,
            (RecordingRowRegenerationState { Kind::title, u"Regenerating title..."_s }));
        QCOMPARE(list.row(u"working"_s)->inputs().regenerationState, RecordingRowRegenerationState {});
        waitForTask(std::move(running));
        QTRY_COMPARE(list.row(u"memo"_s)->inputs().regenerationState, RecordingRowRegenerationState {});
    }

    void clickingARowOpensItsNote()
    {
        const auto list = makeList();
        showAndWait(*list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(*list, u"memo"_s));
        QCOMPARE(m_navigation->path().size(), 1);
        QCOMPARE(m_navigation->path().constFirst().recording.id, u"memo"_s);
    }

    void keysAloneWorkTheRows_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    // Tab reaches the list and rings its first row; the arrows, Home and End move the ring, Return
    // opens the note, and the menu key or Shift+F10 opens its actions menu under its "…" (a failed
    // note's row, which has no "…", opens none). The ring is the keyboard's: it goes with the focus,
    // and a click moves the current row without it.
    void keysAloneWorkTheRows()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QPushButton(u"Before"_s);
        layout->addWidget(before);
        const auto list = makeList();
        layout->addWidget(list.get());
        window.resize(760, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_COMPARE(list->rows().size(), 6);
        QWindow *keys = window.windowHandle();
        const auto current = [&list] { return list->currentRow() ? list->currentRow()->recording().id : QString(); };

        before->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(keys, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), list.get());
        QCOMPARE(current(), u"memo"_s);
        QVERIFY(list->showsFocusRing());
        const QList<std::pair<Qt::Key, QString>> moves { { Qt::Key_Down, u"working"_s }, { Qt::Key_End, u"older"_s },
            { Qt::Key_Up, u"failed-unprocessed"_s }, { Qt::Key_Home, u"memo"_s }, { Qt::Key_Up, u"memo"_s },
            { Qt::Key_Down, u"working"_s } };
        for (const auto &[key, reached] : moves) {
            QTest::keyClick(keys, key);
            QCOMPARE(current(), reached);
        }
        const QRect working = list->rowRect(u"working"_s)->translated(list->viewport()->mapTo(&window, QPoint()));
        const QImage ringed = renderScreen(window, appearance, u"recording-list-keyboard"_s, window.size());
        QVERIFY2(drawnShare(ringed, SemanticColors::forAppearance(appearance).windowBackground, ringed.rect()) > 0.01,
            "the list rendered blank");
        before->setFocus(Qt::OtherFocusReason);
        QVERIFY(!list->showsFocusRing());
        const QImage unringed = window.grab().toImage();
        QVERIFY2(changedShare(ringed, unringed, working) > 0.005, "the current row showed no ring");
        QTest::keyClick(keys, Qt::Key_Tab);
        QCOMPARE(current(), u"working"_s);

        for (const auto &[key, modifiers] :
            { std::pair(Qt::Key_Menu, Qt::NoModifier), std::pair(Qt::Key_F10, Qt::ShiftModifier) }) {
            QTest::keyClick(keys, key, modifiers);
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu != nullptr);
            QVERIFY(!menu->actions().isEmpty());
            QCOMPARE(menu->actions().constLast()->text(), u"Delete"_s);
            const QRect row = *list->rowRect(u"working"_s);
            const QRect button = list->row(u"working"_s)->menuButtonRect(row, list->previews());
            QCOMPARE(menu->pos(), list->viewport()->mapToGlobal(button.bottomLeft() + QPoint(0, 4)));
            menu->close();
        }
        QTest::keyClick(keys, Qt::Key_Down);
        QTest::keyClick(keys, Qt::Key_Down);
        QCOMPARE(current(), u"failed"_s);
        QTest::keyClick(keys, Qt::Key_F10, Qt::ShiftModifier);
        QCOMPARE(QApplication::activePopupWidget(), nullptr);

        QTest::keyClick(keys, Qt::Key_Up);
        QTest::keyClick(keys, Qt::Key_Return);
        QCOMPARE(m_navigation->path().size(), 1);
        QCOMPARE(m_navigation->path().constFirst().recording.id, u"saved"_s);

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(*list, u"memo"_s));
        QCOMPARE(current(), u"memo"_s);
        QVERIFY(!list->showsFocusRing());
        QCOMPARE(m_navigation->path().constLast().recording.id, u"memo"_s);
    }

    // The end of the loaded notes asks for the next page once; while it loads the indicator stands
    // below the rows, and without more pages nothing is asked.
    void theEndOfTheListLoadsTheNextPageOnce()
    {
        const auto list = makeList();
        list->resize(760, 300);
        showAndWait(*list);
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 1);
        m_pageGate = std::make_shared<AnswerGate>();
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QTRY_VERIFY(list->showsLoadMoreRow());
        QVERIFY(!list->showsLastItemAnchor());
        list->verticalScrollBar()->setValue(0);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QTRY_COMPARE(requests("GET", u"/api/recordings"_s).size(), 2);
        m_pageGate->open();
        QTRY_COMPARE(list->rows().size(), 6);
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 2);
        QVERIFY(!list->showsLastItemAnchor());
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QTest::qWait(50);
        QCOMPARE(requests("GET", u"/api/recordings"_s).size(), 2);
    }

    void aFailingPageIsAskedOncePerShowing_data()
    {
        QTest::addColumn<int>("failingPage");
        QTest::addColumn<int>("asksPerShowing");
        QTest::newRow("the next page") << 2 << 1;
        QTest::newRow("the first page, after Home") << 1 << 1;
    }

    // Behind a proxy that closes every connection after its answer, a page of the Meetings tab that fails
    // is not asked again each time its failure brings the end of the list back into view: the tab asks
    // once for it each time the list is shown or reloaded.
    void aFailingPageIsAskedOncePerShowing()
    {
        QFETCH(int, failingPage);
        QFETCH(int, asksPerShowing);
        m_api->setClosesAfterEachAnswer(true);
        m_pages.insert(1,
            page({ noteJSON(u"planning"_s, u"2024-05-03T09:05:00Z"_s, 15, true, u"Plans"_s, 2),
                     noteJSON(u"standup"_s, u"2024-05-03T08:00:00Z"_s, 15, true, u"Blockers"_s, 2) },
                true, 1));
        m_api->route("GET", u"/api/recordings"_s).respondWith([this, failingPage](const RecordedRequest &request) {
            const int number = request.query.queryItemValue(u"page"_s).toInt();
            const bool meetings = request.query.queryItemValue(u"type"_s) == u"meeting"_s;
            return meetings && number >= failingPage ? HttpResponse::of(500) : jsonBody(m_pages.value(number));
        });
        const auto meetingPageRequests = [this, failingPage] {
            const auto asked = requests("GET", u"/api/recordings"_s);
            return std::count_if(asked.cbegin(), asked.cend(), [failingPage](const RecordedRequest &request) {
                return request.rawQuery == "page=" + QByteArray::number(failingPage) + "&type=meeting";
            });
        };
        if (failingPage == 1) {
            const auto home = makeList();
            showAndWait(*home);
            QTRY_COMPARE(home->rows().size(), 3);
        }

        const auto list = makeList(2);
        showAndWait(*list);
        // A first page that fails leaves the meetings this computer holds, all of them, with the notice.
        const auto endsAsExpected = [&list, failingPage] {
            return failingPage == 1 ? list->notice() != nullptr && !list->showsLastItemAnchor()
                                    : list->showsLastItemAnchor();
        };
        QTRY_COMPARE(meetingPageRequests(), asksPerShowing);
        QTRY_VERIFY(endsAsExpected());
        list->refresh();
        QTRY_COMPARE(meetingPageRequests(), 2 * asksPerShowing);
        QTRY_VERIFY(endsAsExpected());
        QCOMPARE(list->rows().size(), 2);
        QCOMPARE(meetingPageRequests(), 2 * asksPerShowing);
    }

    void aFailingFirstPageAfterHomeIsAskedOncePerShowing_data()
    {
        QTest::addColumn<HttpResponse>("failure");
        // What reaches the service for one request: the network layer sends a request whose connection
        // closes unanswered again on a new one, once or, when it sees the close while still sending,
        // twice; two requests would reach it four times at least.
        QTest::addColumn<qsizetype>("fewestAttempts");
        QTest::addColumn<qsizetype>("mostAttempts");
        QTest::newRow("502") << HttpResponse::of(502, "<html>Bad gateway</html>", "text/html") << qsizetype(1)
                             << qsizetype(1);
        QTest::newRow("500") << HttpResponse::of(500, "{\"message\":\"Server error\"}", "application/json")
                             << qsizetype(1) << qsizetype(1);
        QTest::newRow("truncated JSON") << HttpResponse::of(200, "{\"data\":[{\"id\":\"pla", "application/json")
                                        << qsizetype(1) << qsizetype(1);
        QTest::newRow("HTML page") << HttpResponse::of(200, "<html><body>Sign in</body></html>", "text/html")
                                   << qsizetype(1) << qsizetype(1);
        QTest::newRow("connection reset") << HttpResponse::dropConnection() << qsizetype(2) << qsizetype(3);
    }

    // With Home's page loaded, the first page of the Meetings tab that fails goes out once each time the
    // tab is shown, also when the failure comes back before this computer's meetings have been read: the
    // meetings of Home's page that stand in meanwhile have no next page to ask for.
    void aFailingFirstPageAfterHomeIsAskedOncePerShowing()
    {
        QFETCH(HttpResponse, failure);
        QFETCH(qsizetype, fewestAttempts);
        QFETCH(qsizetype, mostAttempts);
        m_pages.insert(1,
            page({ noteJSON(u"planning"_s, u"2024-05-03T09:05:00Z"_s, 15, true, u"Plans"_s, 2),
                     noteJSON(u"memo"_s, u"2024-05-03T08:00:00Z"_s, 15, true, u"Groceries"_s) },
                false, 1));
        m_api->route("GET", u"/api/recordings"_s).respondWith([this, failure](const RecordedRequest &request) {
            const bool meetings = request.query.queryItemValue(u"type"_s) == u"meeting"_s;
            return meetings ? failure : jsonBody(m_pages.value(request.query.queryItemValue(u"page"_s).toInt()));
        });
        const auto meetingPageRequests = [this] {
            const auto asked = requests("GET", u"/api/recordings"_s);
            return std::count_if(asked.cbegin(), asked.cend(),
                [](const RecordedRequest &request) { return request.rawQuery == "page=1&type=meeting"; });
        };
        const auto home = makeList();
        showAndWait(*home);
        QTRY_COMPARE(home->rows().size(), 2);
        home->hide();

        // This computer's notes are read only once the page has failed.
        const auto readMayGo = std::make_shared<QSemaphore>();
        auto held
            = m_databaseManager->databaseQueue()->read<void>([readMayGo](SqliteConnection &) { readMayGo->acquire(); });
        const auto list = makeList(2);
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
        auto releaseRead = qScopeGuard([readMayGo] { readMayGo->release(); });
        QTRY_COMPARE(list->viewModel().updateState(), RecordingsListViewModel::UpdateState::failed);
        QTRY_VERIFY(meetingPageRequests() >= fewestAttempts);
        const qsizetype attempts = meetingPageRequests();
        QVERIFY2(
            attempts <= mostAttempts, qPrintable(u"the failing page reached the service %1 times"_s.arg(attempts)));
        releaseRead.dismiss();
        readMayGo->release();
        waitForTask(std::move(held));

        QTRY_VERIFY(list->notice() != nullptr && !list->viewModel().isUpdating()
            && !repository().paginationState().isLoadingMore);
        QCOMPARE(meetingPageRequests(), attempts);
        QCOMPARE(list->rows().size(), 1);
    }

    void aPageLargerThanAPageHoldsIsRefusedAndSaidSo_data()
    {
        QTest::addColumn<std::optional<int>>("type");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("home, 100 MB announced") << std::optional<int>() << false;
        QTest::newRow("meetings, 100 MB announced") << std::optional<int>(2) << false;
        QTest::newRow("meetings, chunked without a length") << std::optional<int>(2) << true;
    }

    // A page of twenty notes that comes with far more than twenty notes can hold is refused as soon as it
    // passes what a page may hold, unread beyond that, and the list says why with Try again.
    void aPageLargerThanAPageHoldsIsRefusedAndSaidSo()
    {
        QFETCH(std::optional<int>, type);
        QFETCH(bool, chunked);
        const FloodingAnswer flood(' ', "application/json");
        const HttpResponse announced = HttpResponse::of(200, "{\"data\":[", "application/json")
                                           .withHeader("Content-Length", QByteArray::number(100LL * 1024 * 1024));
        m_api->route("GET", u"/api/recordings"_s).respond(chunked ? flood.response() : announced);

        const auto list = makeList(type);
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
        QTRY_VERIFY_WITH_TIMEOUT(list->notice() != nullptr && !list->viewModel().isUpdating(), 20000);
        ListNotice *notice = list->notice();
        QCOMPARE(notice->title(), type ? u"Couldn’t update your meetings"_s : u"Couldn’t update your notes"_s);
        // Once the copy of every note is stored, Home lists its notes under the notice, which then says so too.
        QVERIFY2(notice->detail().startsWith(u"The server's answer is larger than the 16 MB this request accepts."_s),
            qPrintable(notice->detail()));
        QVERIFY(notice->tryAgainButton()->isVisible());
        // The list hung up on the page instead of reading on.
        const int pageConnection = requests("GET", u"/api/recordings"_s).constFirst().connectionId;
        QTRY_VERIFY_WITH_TIMEOUT(!m_api->isConnectionOpen(pageConnection), FloodingAnswer::hangUpPatienceMs);
        if (chunked) {
            QVERIFY(flood.bytesSent() < pageAnswerLimit + FloodingAnswer::inFlight());
        }
    }

    void aPageTooLargeIsSaidAboveTheNotesOfThisComputer_data()
    {
        QTest::addColumn<std::optional<int>>("type");
        QTest::addColumn<PageFailure>("failure");
        QTest::addColumn<QString>("detail");
        const QString tooLarge = u"The server's answer is larger than the 16 MB this request accepts. "_s;
        const QString notes = u"Showing the notes saved on this computer."_s;
        const QString meetings = u"Showing the meetings saved on this computer."_s;
        QTest::newRow("home, 100 MB announced")
            << std::optional<int>() << PageFailure::announcedTooLarge << tooLarge + notes;
        QTest::newRow("meetings, 100 MB announced")
            << std::optional<int>(2) << PageFailure::announcedTooLarge << tooLarge + meetings;
        QTest::newRow("meetings, 400 MB without a length")
            << std::optional<int>(2) << PageFailure::floodWithoutLength << tooLarge + meetings;
        QTest::newRow("home, connection reset") << std::optional<int>() << PageFailure::connectionReset << notes;
        QTest::newRow("meetings, connection reset")
            << std::optional<int>(2) << PageFailure::connectionReset << meetings;
    }

    // With the notes this computer holds shown in place of a page the service answered with far more
    // than a page may hold, the notice says that the answer was too large, not only what it shows: the
    // connection worked. A page that never came says what it said before.
    void aPageTooLargeIsSaidAboveTheNotesOfThisComputer()
    {
        QFETCH(std::optional<int>, type);
        QFETCH(PageFailure, failure);
        QFETCH(QString, detail);
        keepOneNoteWhileTheServiceFails(type.value_or(1));
        const FloodingAnswer flood(' ', "application/json");
        switch (failure) {
        case PageFailure::announcedTooLarge:
            m_api->route("GET", u"/api/recordings"_s)
                .respond(HttpResponse::of(200, "{\"data\":[", "application/json")
                             .withHeader("Content-Length", QByteArray::number(100LL * 1024 * 1024)));
            break;
        case PageFailure::floodWithoutLength:
            m_api->route("GET", u"/api/recordings"_s).respond(flood.response());
            break;
        case PageFailure::connectionReset:
            m_api->route("GET", u"/api/recordings"_s).respond(HttpResponse::dropConnection());
            break;
        }

        const auto list = makeList(type);
        showAndWait(*list);
        QTRY_VERIFY_WITH_TIMEOUT(list->notice() != nullptr && !list->viewModel().isUpdating(), 20000);
        QTRY_COMPARE(list->rows().size(), 1);
        ListNotice *notice = list->notice();
        QCOMPARE(notice->title(), type ? u"Couldn’t update your meetings"_s : u"Couldn’t update your notes"_s);
        QCOMPARE(notice->detail(), detail);
        QVERIFY(notice->tryAgainButton()->isVisible());
        QVERIFY(notice->geometry().bottom() < list->rowRect(u"kept"_s)->top());

        // The longer line wraps inside the notice, beside its Try again.
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            const QImage image = renderScreen(*list, appearance,
                u"recording-list-page-failed-"_s
                    + QString::fromLatin1(QTest::currentDataTag()).replace(u", "_s, u"-"_s).replace(u' ', u'-'),
                QSize(760, 420));
            const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
            QVERIFY2(drawnShare(image, background, notice->geometry()) > 0.05, "the notice rendered blank");
            QVERIFY(notice->tryAgainButton()->geometry().right() <= notice->width());
        }
    }

    void aPageTooLargeOnAFreshDataFolderListsTheNotesStoredMeanwhile_data()
    {
        QTest::addColumn<std::optional<int>>("type");
        QTest::newRow("home") << std::optional<int>();
        QTest::newRow("meetings") << std::optional<int>(2);
    }

    // On a fresh data folder a first page too large to take left the list empty under its notice, although
    // the copy of every note stored every note on this computer a moment later: only the next start
    // listed them. The list shows them under the notice once they are stored.
    void aPageTooLargeOnAFreshDataFolderListsTheNotesStoredMeanwhile()
    {
        QFETCH(std::optional<int>, type);
        constexpr int served = 201;
        const QDateTime newest(QDate(2024, 5, 3), QTime(9, 0), Qt::UTC);
        QJsonArray all;
        for (int index = 0; index < served; ++index) {
            all.append(noteJSON(u"note-%1"_s.arg(index, 3, 10, QLatin1Char('0')),
                newest.addSecs(-3600 * index).toString(Qt::ISODateWithMs), 15, true,
                u"Walked the harbour path and counted the boats."_s, type.value_or(1)));
        }
        m_api->route("GET", u"/api/recordings/all"_s).respond(HttpResponse::json(all));
        m_api->route("GET", u"/api/recordings"_s)
            .respond(HttpResponse::of(200, "{\"data\":[", "application/json")
                         .withHeader("Content-Length", QByteArray::number(100LL * 1024 * 1024)));

        const auto list = makeList(type);
        showAndWait(*list);
        QTRY_VERIFY_WITH_TIMEOUT(list->notice() != nullptr && !list->viewModel().isUpdating(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(list->rows().size() >= RecordingsRepository::localPageSize, 20000);
        QCOMPARE(list->rows().first()->recording().id, u"note-000"_s);
        ListNotice *notice = list->notice();
        QCOMPARE(notice->detail(),
            u"The server's answer is larger than the 16 MB this request accepts. Showing the "_s
                + (type ? u"meetings"_s : u"notes"_s) + u" saved on this computer."_s);
        QVERIFY(notice->geometry().bottom() < list->rowRect(u"note-000"_s)->top());
        // The rest follow as the list is scrolled, as after a start that found them stored.
        QVERIFY(list->viewModel().hasMorePages());

        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            const QImage image = renderScreen(*list, appearance,
                u"recording-list-too-large-fresh-"_s + QString::fromLatin1(QTest::currentDataTag()), QSize(760, 520));
            const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
            QVERIFY2(
                drawnShare(image, background, *list->rowRect(u"note-000"_s)) > 0.02, "the first row rendered blank");
        }
    }

    void aFailedFirstPageShowsTheNotesOfThisComputerAndTryAgain_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<std::optional<int>>("type");
        QTest::newRow("home, light") << Appearance::light << std::optional<int>();
        QTest::newRow("home, dark") << Appearance::dark << std::optional<int>();
        QTest::newRow("meetings, light") << Appearance::light << std::optional<int>(2);
    }

    // With the service failing, the notes an earlier run stored on this computer show with a notice that
    // says the list could not be updated; its Try again brings the first page once the service answers,
    // and the notice goes.
    void aFailedFirstPageShowsTheNotesOfThisComputerAndTryAgain()
    {
        QFETCH(Appearance, appearance);
        QFETCH(std::optional<int>, type);
        QApplication::setPalette(paletteFor(appearance));
        QList<RecordingDetail> stored;
        for (const QString &id : { u"kept-memo"_s, u"kept-meeting"_s }) {
            RecordingDetail detail;
            detail.id = id;
            detail.title = id == u"kept-memo"_s ? u"Groceries and the garage"_s : u"Design review with Priya"_s;
            detail.transcript = u"Stored on this computer by an earlier run."_s;
            detail.duration = 95000;
            detail.created_at = id == u"kept-memo"_s ? u"2024-05-02T10:00:00Z"_s : u"2024-05-01T15:30:00Z"_s;
            detail.status = u"15"_s;
            detail.recording_type = id == u"kept-memo"_s ? 1 : 2;
            detail.user_id = 7;
            stored.append(detail);
        }
        storeLocally(stored);
        const QMap<int, QByteArray> pages = std::exchange(m_pages, {});

        const auto list = makeList(type);
        showAndWait(*list);
        const QStringList kept
            = type ? QStringList { u"kept-meeting"_s } : QStringList { u"kept-memo"_s, u"kept-meeting"_s };
        QTRY_VERIFY(list->notice() != nullptr);
        QTRY_COMPARE(list->rows().size(), kept.size());
        for (qsizetype index = 0; index < kept.size(); ++index) {
            QCOMPARE(list->rows().at(index)->recording().id, kept.at(index));
        }
        ListNotice *notice = list->notice();
        QCOMPARE(notice->title(), type ? u"Couldn’t update your meetings"_s : u"Couldn’t update your notes"_s);
        QCOMPARE(notice->detail(),
            type ? u"Showing the meetings saved on this computer."_s : u"Showing the notes saved on this computer."_s);
        QAbstractButton *tryAgain = notice->tryAgainButton();
        QVERIFY(tryAgain->isVisible());
        QCOMPARE(tryAgain->accessibleName(), u"Try again"_s);
        // The notice stands between the title and the first row.
        QVERIFY(notice->geometry().bottom() < list->rowRect(kept.constFirst())->top());

        const QImage image = renderScreen(*list, appearance,
            type ? u"recording-list-meetings-offline"_s : u"recording-list-offline"_s, QSize(760, 560));
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        QVERIFY(drawnShare(image, background, notice->geometry()) > 0.05);

        m_pages = pages;
        m_pageGate = std::make_shared<AnswerGate>();
        QTest::mouseClick(tryAgain, Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<CapsuleButton *>(tryAgain)->isLoading());
        QCOMPARE(list->rows().size(), kept.size());
        m_pageGate->open();
        QTRY_VERIFY(list->notice() == nullptr);
        QTRY_VERIFY(list->rows().size() >= (type ? 0 : 5));
        QVERIFY(list->row(u"kept-meeting"_s) == nullptr);
    }

    void tryAgainTakesItsTabStopWhereTheNoticeStands_data()
    {
        QTest::addColumn<bool>("nextPage");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("first page, above the rows")
            << false << QStringList { u"before"_s, u"Try again"_s, u"list"_s, u"after"_s };
        QTest::newRow("next page, below the rows")
            << true << QStringList { u"before"_s, u"list"_s, u"Try again"_s, u"after"_s };
    }

    // Tab reaches the notice's Try again where the notice reads: above the rows, right after what comes
    // before the list and before its rows; below them, after the rows. Shift+Tab walks the same way back,
    // and the list, scrolled away from the notice, shows it whole when Try again takes the focus.
    void tryAgainTakesItsTabStopWhereTheNoticeStands()
    {
        QFETCH(bool, nextPage);
        QFETCH(QStringList, order);
        if (nextPage) {
            m_pages.remove(2);
        } else {
            keepOneNoteWhileTheServiceFails();
        }
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QPushButton(u"before"_s);
        layout->addWidget(before);
        const auto list = makeList();
        layout->addWidget(list.get());
        auto *after = new QPushButton(u"after"_s);
        layout->addWidget(after);
        window.resize(760, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(!list->rows().isEmpty());
        QScrollBar *bar = list->verticalScrollBar();
        bar->setValue(bar->maximum());
        QTRY_VERIFY(list->notice() != nullptr);
        QCOMPARE(list->notice()->title(), nextPage ? u"Couldn’t load more notes"_s : u"Couldn’t update your notes"_s);
        bar->setValue(nextPage ? 0 : bar->maximum());
        QWindow *keys = window.windowHandle();
        const auto focused = [&list] {
            QWidget *widget = QApplication::focusWidget();
            if (widget == list.get()) {
                return u"list"_s;
            }
            auto *button = qobject_cast<QAbstractButton *>(widget);
            if (button == nullptr) {
                return QString();
            }
            if (button == list->notice()->tryAgainButton()
                && !list->viewport()->rect().contains(list->notice()->geometry())) {
                return u"Try again, out of view"_s;
            }
            return button->text();
        };

        before->setFocus(Qt::OtherFocusReason);
        QStringList forwards { focused() };
        for (int step = 1; step < order.size(); ++step) {
            QTest::keyClick(keys, Qt::Key_Tab);
            forwards.append(focused());
        }
        QCOMPARE(forwards, order);
        QStringList backwards { focused() };
        for (int step = 1; step < order.size(); ++step) {
            QTest::keyClick(keys, Qt::Key_Tab, Qt::ShiftModifier);
            backwards.prepend(focused());
        }
        QCOMPARE(backwards, order);
    }

    void returnOnTryAgainKeepsItsRing_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    // Return on Try again reached by Tab starts the retry and leaves the focus with its ring on the button
    // while the retry runs and after the retry fails again.
    void returnOnTryAgainKeepsItsRing()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        keepOneNoteWhileTheServiceFails();
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QPushButton(u"before"_s);
        layout->addWidget(before);
        const auto list = makeList();
        layout->addWidget(list.get());
        window.resize(760, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(list->notice() != nullptr);
        auto *tryAgain = qobject_cast<CapsuleButton *>(list->notice()->tryAgainButton());
        QVERIFY(tryAgain != nullptr);
        QTRY_VERIFY(!tryAgain->isLoading());
        const QColor ring = SemanticColors::forAppearance(appearance).blue;
        // The pixels of the button in the ring's colour: none without the ring, a line all along with it.
        const auto ringPixels = [tryAgain, ring] {
            const QImage image = tryAgain->grab().toImage();
            int count = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (std::abs(pixel.red() - ring.red()) + std::abs(pixel.green() - ring.green())
                            + std::abs(pixel.blue() - ring.blue())
                        < 40) {
                        ++count;
                    }
                }
            }
            return count;
        };
        before->setFocus(Qt::OtherFocusReason);
        QCOMPARE(ringPixels(), 0);
        const auto retry = std::make_shared<AnswerGate>();
        m_api->route("GET", u"/api/recordings"_s).respondWith([retry](const RecordedRequest &) {
            return HttpResponse::of(500).heldBy(retry);
        });
        const qsizetype asked = firstPageRequests();
        QWindow *keys = window.windowHandle();

        QTest::keyClick(keys, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), tryAgain);
        QVERIFY(ringPixels() >= tryAgain->width());
        QTest::keyClick(keys, Qt::Key_Return);
        QTRY_COMPARE(firstPageRequests(), asked + 1);
        QTRY_VERIFY(tryAgain->isLoading());

        QCOMPARE(QApplication::focusWidget(), tryAgain);
        QVERIFY2(ringPixels() >= tryAgain->width(), "the ring left Try again while the retry ran");
        // A second Return meanwhile asks nothing more.
        QTest::keyClick(keys, Qt::Key_Return);
        retry->open();
        QTRY_VERIFY(!tryAgain->isLoading());
        QVERIFY(list->notice() != nullptr);
        QCOMPARE(QApplication::focusWidget(), tryAgain);
        QVERIFY2(ringPixels() >= tryAgain->width(), "the ring left Try again after the retry failed");
        QCOMPARE(firstPageRequests(), asked + 1);
    }

    void aRetryThatSucceedsLeavesTheKeysOnTheNotes_data()
    {
        QTest::addColumn<bool>("nextPage");
        QTest::newRow("first page, above the rows") << false;
        QTest::newRow("next page, below the rows") << true;
    }

    // Try again pressed by keys through the display, and the retry brings the list up to date: the notice
    // goes, and the keyboard is on the notes it stood with, not on whatever follows the list.
    void aRetryThatSucceedsLeavesTheKeysOnTheNotes()
    {
        QFETCH(bool, nextPage);
        const QMap<int, QByteArray> served = m_pages;
        if (nextPage) {
            m_pages.remove(2);
        } else {
            keepOneNoteWhileTheServiceFails();
        }
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QPushButton(u"before"_s);
        layout->addWidget(before);
        const auto list = makeList();
        layout->addWidget(list.get());
        auto *after = new QPushButton(u"after"_s);
        layout->addWidget(after);
        window.resize(760, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(!list->rows().isEmpty());
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QTRY_VERIFY(list->notice() != nullptr);
        auto *tryAgain = qobject_cast<CapsuleButton *>(list->notice()->tryAgainButton());
        QVERIFY(tryAgain != nullptr);
        QTRY_VERIFY(tryAgain->isVisible() && !tryAgain->isLoading());
        before->setFocus(Qt::OtherFocusReason);
        XTestKeyboard keyboard(qgetenv("DISPLAY"));
        QVERIFY(keyboard.isOpen());
        for (int presses = 0; QApplication::focusWidget() != tryAgain; ++presses) {
            QVERIFY2(presses < 5, "Tab never reached Try again");
            const QWidget *focused = QApplication::focusWidget();
            keyboard.tap({ XK_Tab });
            QVERIFY(QTest::qWaitFor([focused] { return QApplication::focusWidget() != focused; }));
        }

        m_pages = served;
        keyboard.tap({ XK_Return });
        QTRY_VERIFY(list->notice() == nullptr);
        const auto describe = [](const QWidget *widget) {
            if (widget == nullptr) {
                return u"nothing"_s;
            }
            const auto *button = qobject_cast<const QAbstractButton *>(widget);
            return QString::fromLatin1(widget->metaObject()->className()) + u" "_s
                + (button != nullptr ? button->text() : widget->accessibleName());
        };
        QTRY_VERIFY2(QApplication::focusWidget() == list.get(),
            qPrintable(u"the keyboard is on "_s + describe(QApplication::focusWidget())));
        QVERIFY(list->showsFocusRing());
    }

    // A first page still on its way after a while says so above the notes of this computer, which
    // showed at once, and the page replaces them when it comes.
    void aSlowFirstPageSaysSoOverTheNotesOfThisComputer()
    {
        RecordingDetail stored;
        stored.id = u"kept"_s;
        stored.title = u"Groceries and the garage"_s;
        stored.duration = 95000;
        stored.created_at = u"2024-05-02T10:00:00Z"_s;
        stored.status = u"15"_s;
        stored.recording_type = 1;
        stored.user_id = 7;
        storeLocally({ stored });
        m_pageGate = std::make_shared<AnswerGate>();
        const auto list = makeList();
        showAndWait(*list);
        QTRY_VERIFY(list->row(u"kept"_s) != nullptr);
        QVERIFY(list->notice() == nullptr);

        m_clock->advance(RecordingsListViewModel::slowFirstPageAfter);
        QVERIFY(list->notice() != nullptr);
        QCOMPARE(list->notice()->kind(), ListNotice::Kind::slow);
        QCOMPARE(list->notice()->title(), u"Still updating your notes"_s);
        QVERIFY(!list->notice()->tryAgainButton()->isVisible());
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            const QImage image = renderScreen(*list, appearance, u"recording-list-slow"_s, QSize(760, 360));
            const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
            QVERIFY(drawnShare(image, background, list->notice()->geometry()) > 0.05);
        }

        m_pageGate->open();
        QTRY_VERIFY(list->notice() == nullptr);
        QTRY_VERIFY(list->row(u"memo"_s) != nullptr);
        QVERIFY(list->row(u"kept"_s) == nullptr);
    }

    void ctrlRReloadsTheFirstPageAndTheSignedInUser_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("signed out") << false;
    }

    void ctrlRReloadsTheFirstPageAndTheSignedInUser()
    {
        QFETCH(bool, signedIn);
        if (!signedIn) {
            m_auth.reset();
            m_harness = std::make_unique<AuthHarness>();
            m_auth = m_harness->makeViewModel();
            QVERIFY(!m_auth->isAuthenticated());
        }
        const auto list = makeList();
        showAndWait(*list);
        const qsizetype usersBefore = m_harness->requestsTo(u"/api/auth/me"_s).size();
        QCOMPARE(list->refreshAction()->text(), u"Refresh"_s);
        list->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(list.get()));
        list->viewport()->setFocus();
        QTest::keyClick(list->viewport(), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(list->contentState(), RecordingListView::ContentState::initialLoading);
        QTRY_COMPARE(list->contentState(), RecordingListView::ContentState::list);
        QVERIFY(list->rows().size() >= 5);
        QCOMPARE(firstPageRequests(), 2);
        QTRY_COMPARE(m_harness->requestsTo(u"/api/auth/me"_s).size(), usersBefore + (signedIn ? 1 : 0));
    }

    // "Generate transcript" shows the transcribing line before the service answers; a refusal puts the
    // ready line back.
    void theDurationPillPlaysTheNote_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("a click on the pill") << false;
        QTest::newRow("Space on the current row") << true;
    }

    // The pill at a row's foot plays the note in the shared player instead of opening it.
    void theDurationPillPlaysTheNote()
    {
        QFETCH(bool, byKeyboard);
        AudioPlaybackManager player({ { m_service, m_repository, m_sessions, m_recovery }, QString() });
        RecordingListView::Dependencies dependencies;
        dependencies.recordingsRepository = m_repository;
        dependencies.activeRecordingSessionStore = m_sessions;
        dependencies.authViewModel = m_auth.get();
        dependencies.navigationCoordinator = m_navigation.get();
        dependencies.clock = m_clock;
        dependencies.audioPlaybackManager = &player;
        RecordingListView list(std::move(dependencies), std::nullopt, u"Home"_s);
        list.resize(760, 900);
        showAndWait(list);
        RecordingRow *row = list.row(u"memo"_s);
        QVERIFY(row->durationPill() != nullptr);
        const QRect rect = *list.rowRect(u"memo"_s);
        std::optional<QPoint> pill;
        for (int y = rect.bottom(); y > rect.top() && !pill; y -= 2) {
            for (int x = rect.left(); x < rect.right(); x += 2) {
                if (row->targetAt(rect, QPoint(x, y), list.previews()) == RecordingRow::Target::pill) {
                    pill = QPoint(x + 4, y - 4);
                    break;
                }
            }
        }
        QVERIFY(pill);
        // The service has no audio for it: the attempt ends in one printed failure, nothing on screen.
        StdoutCapture output;
        if (byKeyboard) {
            list.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&list));
            list.setFocus(Qt::TabFocusReason);
            QCOMPARE(list.currentRow(), row);
            QTest::keyClick(&list, Qt::Key_Space);
        } else {
            QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, *pill);
        }
        QCOMPARE(player.currentRecordingId(), u"memo"_s);
        QVERIFY(m_navigation->path().isEmpty());
        QTRY_VERIFY(!player.isLoadingAudio());
        player.stop();
    }

    void generateShowsTranscribingAtOnceAndUndoesARefusal()
    {
        m_api->route("PATCH", u"/api/recordings/saved/continue"_s)
            .respond(HttpResponse::of(500).withDelay(std::chrono::milliseconds(200)));
        const auto list = makeList();
        showAndWait(*list);
        QTRY_VERIFY(m_auth->currentUser().has_value());
        RecordingRow *row = list->row(u"saved"_s);
        QCOMPARE(row->content(std::nullopt), RecordingRow::Content::readyLine);
        // The link follows the lead text on the ready line.
        const std::optional<QPoint> link = pointOf(*list, u"saved"_s, RecordingRow::Target::generate);
        QVERIFY(link);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, *link);
        QCOMPARE(row->contentMessage(), std::optional(u"Transcribing..."_s));
        QCOMPARE(row->content(std::nullopt), RecordingRow::Content::statusLine);
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/saved/continue"_s).size(), 1);
        QTRY_COMPARE(row->content(std::nullopt), RecordingRow::Content::readyLine);
        QVERIFY(!m_sessions->session(u"saved"_s));
    }

    void retryContinuesProcessingOrRetriesTheUpload()
    {
        m_api->route("PATCH", u"/api/recordings/failed-unprocessed/continue"_s)
            .respond(HttpResponse::json(QJsonObject {}));
        const auto list = makeList();
        showAndWait(*list);
        list->row(u"failed-unprocessed"_s)->retry();
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/failed-unprocessed/continue"_s).size(), 1);
        QVERIFY(m_sessions->session(u"failed-unprocessed"_s)->isContinuedProcessing);

        // A processed note without a recovery folder is marked processed again.
        list->row(u"failed"_s)->retry();
        QTRY_COMPARE(repository().listedRecording(u"failed"_s)->status,
            std::optional(FirebaseRecordingStatus::processCompleted));
        QTRY_VERIFY(list->row(u"failed"_s)->content(std::nullopt) != RecordingRow::Content::retryStrip);
        QVERIFY(requests("PATCH", u"/api/recordings/failed/continue"_s).isEmpty());
    }

    // A note whose audio waits on this computer for its upload offers Retry, which sends that audio again
    // and never asks the service to process its copy without audio.
    void retryOfAnUploadWaitingOnThisComputerAsksForNoProcessing()
    {
        ActiveRecordingSession waiting;
        waiting.localId = u"failed-unprocessed"_s;
        waiting.isExistingRecording = true;
        waiting.uploadFailed = true;
        m_sessions->insertSession(waiting.localId, waiting);
        const auto list = makeList();
        showAndWait(*list);
        const QUrl audio = m_recovery->createRecordingDirectory();
        QFile file(audio.toLocalFile());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("m4a audio bytes") > 0);
        file.close();
        QVERIFY(m_recovery->saveRecordingId(
            u"failed-unprocessed"_s, audio.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash)));
        m_api->route("GET", u"/api/recordings/failed-unprocessed"_s)
            .respond(HttpResponse::json(QJsonObject { { u"id"_s, u"failed-unprocessed"_s }, { u"duration"_s, 0 },
                { u"created_at"_s, u"2024-05-01T10:00:00Z"_s } }));
        m_api->route("POST", u"/api/recordings/failed-unprocessed/upload-audio"_s)
            .respond(HttpResponse::json(QJsonObject { { u"url"_s, m_api->url(u"/storage/put"_s).toString() } }));
        RecordingRow *row = list->row(u"failed-unprocessed"_s);
        QCOMPARE(row->content(std::nullopt), RecordingRow::Content::retryStrip);
        row->retry();
        QTRY_COMPARE(requests("POST", u"/api/recordings/failed-unprocessed/upload-audio"_s).size(), 1);
        QVERIFY(requests("PATCH", u"/api/recordings/failed-unprocessed/continue"_s).isEmpty());
    }

    // A note whose upload failed with its audio on this computer, and whose folder is gone since: Retry,
    // clicked as the user clicks, says that there is no audio to send, sends nothing, asks for no
    // processing, and keeps the row's Retry.
    void retryOfAnUploadWhoseAudioIsGoneSaysSo()
    {
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()) {
            QSKIP("xdotool is needed to click as a user does");
        }
        ActiveRecordingSession waiting;
        waiting.localId = u"failed-unprocessed"_s;
        waiting.isExistingRecording = true;
        waiting.uploadFailed = true;
        m_sessions->insertSession(waiting.localId, waiting);
        const auto list = makeList();
        showAndWait(*list);
        const QString id = u"failed-unprocessed"_s;
        QTRY_COMPARE(list->row(id)->content(std::nullopt), RecordingRow::Content::retryStrip);
        const std::optional<QPoint> retry = pointOf(*list, id, RecordingRow::Target::retry);
        QVERIFY(retry);
        QVERIFY(clickAsUser(*list->viewport(), *retry));
        QTRY_VERIFY(list->retryFailedAlert() && list->retryFailedAlert()->isVisible());
        const QString said = QTextDocumentFragment::fromHtml(list->retryFailedAlert()->text()).toPlainText();
        QVERIFY2(said.contains(u"Local audio file is unavailable for upload."_s), qPrintable(said));
        QVERIFY(requests("POST", u"/api/recordings/failed-unprocessed/upload-audio"_s).isEmpty());
        QVERIFY(requests("PATCH", u"/api/recordings/failed-unprocessed/continue"_s).isEmpty());
        QCOMPARE(list->row(id)->content(std::nullopt), RecordingRow::Content::retryStrip);
        QVERIFY(m_sessions->session(id)->uploadFailed);
    }

    void retryWithTheDisksFullSaysWhyAndSendsTheNoteOnceThereIsRoom_data()
    {
        QTest::addColumn<bool>("onService");
        QTest::addColumn<bool>("inTemporaryFolder");
        QTest::newRow("note on the service, recording in the data folder") << true << false;
        QTest::newRow("note on the service, recording in the temporary folder") << true << true;
        QTest::newRow("note never uploaded, recording in the data folder") << false << false;
    }

    // A recording cut off by a full disk waits in its capture files, and the disks of the data folder
    // and of the temporary folder are both full. Retry on its row, clicked as the user clicks, says why
    // it cannot go on, in words of the note the user asked to send rather than of recording, and the row
    // keeps its Retry; once there is room, the same Retry sends the note whole.
    void retryWithTheDisksFullSaysWhyAndSendsTheNoteOnceThereIsRoom()
    {
        QFETCH(bool, onService);
        QFETCH(bool, inTemporaryFolder);
        if (!runsWithSmallDisk(*this)) {
            return;
        }
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()) {
            QSKIP("xdotool is needed to click as a user does");
        }
        SmallFileSystem dataDisk(u"20m"_s);
        QVERIFY2(dataDisk.isMounted(), qPrintable(dataDisk.errorString()));
        SmallFileSystem temporaryDisk(u"20m"_s);
        QVERIFY2(temporaryDisk.isMounted(), qPrintable(temporaryDisk.errorString()));
        const QString temporaryFolder = temporaryDisk.filePath(u"tmp"_s);
        QVERIFY(QDir().mkpath(temporaryFolder));
        const QByteArray savedTemporaryFolder = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temporaryFolder));
        const auto restoreTemporaryFolder
            = qScopeGuard([&savedTemporaryFolder] { qputenv("TMPDIR", savedTemporaryFolder); });
        m_recovery = std::make_shared<RecordingRecoveryStore>(dataDisk.filePath(u"RecordingRecovery"_s),
            makeAudioMixer(m_dir->filePath(u"Logs"_s)), [] { return std::optional<qint64>(7); });
        pointRepositoryAt(m_api->apiRoot());

        const QUrl audio = inTemporaryFolder ? m_recovery->createFallbackRecordingDirectory()
                                             : m_recovery->createRecordingDirectory();
        const QString folder = QFileInfo(audio.toLocalFile()).absolutePath();
        QVERIFY2(
            folder.startsWith((inTemporaryFolder ? temporaryDisk : dataDisk).filePath(QString())), qPrintable(folder));
        const QString microphone = folder + u'/' + recoveryfile::microphoneAudio;
        writeCaptureFile(microphone);
        writeCaptureFile(folder + u'/' + recoveryfile::systemAudio);
        const std::optional<double> capturedSeconds = AudioFileReader(microphone).durationSeconds();
        QVERIFY(capturedSeconds);
        QVERIFY(m_recovery->saveRecordingType(1, QUrl::fromLocalFile(folder)));
        // Where the audio goes: to the note the service made blank when recording started, which still
        // waits for it, or with a new note.
        QString id = u"failed-unprocessed"_s;
        if (onService) {
            QVERIFY(m_recovery->saveRecordingId(id, QUrl::fromLocalFile(folder)));
            ActiveRecordingSession waiting;
            waiting.localId = id;
            waiting.isExistingRecording = true;
            waiting.uploadFailed = true;
            m_sessions->insertSession(id, waiting);
            m_api->route("GET", u"/api/recordings/"_s + id)
                .respond(HttpResponse::json(QJsonObject {
                    { u"id"_s, id }, { u"duration"_s, 0 }, { u"created_at"_s, u"2024-05-01T10:00:00Z"_s } }));
            m_api->route("POST", u"/api/recordings/%1/upload-audio"_s.arg(id))
                .respond(HttpResponse::json(QJsonObject { { u"url"_s, m_api->url(u"/storage/put"_s).toString() } }));
            m_api->route("POST", u"/api/recordings/%1/complete/"_s.arg(id), PathMatch::Prefix)
                .respond(HttpResponse::json(QJsonObject {}));
        } else {
            m_api->route("GET", u"/api/recordings/signed-url"_s)
                .respond(HttpResponse::json(QJsonObject { { u"message"_s, u"ok"_s },
                    { u"url"_s, m_api->url(u"/storage/put"_s).toString() }, { u"upload_id"_s, u"upload-1"_s } }));
            m_api->route("POST", u"/api/recordings/new"_s)
                .respond(HttpResponse::json(createdRecordingJSON(u"rec-new"_s, u"2024-05-03T12:00:00Z"_s)));
        }
        m_api->route("PUT", u"/storage/put"_s);
        QVERIFY(dataDisk.leaveFree(0));
        QVERIFY(temporaryDisk.leaveFree(0));

        const auto list = makeList();
        showAndWait(*list);
        if (!onService) {
            waitForTask(handoff().submitRecording(std::nullopt, 1, false, audio, std::nullopt, std::nullopt, 0));
            const QList<Recording> listed = repository().recordings();
            const auto placeholder = std::find_if(listed.cbegin(), listed.cend(),
                [&audio](const Recording &entry) { return entry.audioURL.path() == audio.path(); });
            QVERIFY(placeholder != listed.cend());
            id = placeholder->id;
            repository().updateRecordingStatus(id, FirebaseRecordingStatus::uploadedFailed);
        }
        QTRY_VERIFY(list->row(id));
        QTRY_COMPARE(list->row(id)->content(std::nullopt), RecordingRow::Content::retryStrip);
        std::optional<QPoint> retry = pointOf(*list, id, RecordingRow::Target::retry);
        QVERIFY(retry);
        QVERIFY(clickAsUser(*list->viewport(), *retry));
        const auto asked = [this] {
            QStringList lines;
            for (const RecordedRequest &request : m_api->requests()) {
                lines.append(QString::fromLatin1(request.method) + u' ' + request.path);
            }
            return lines.join(u", "_s);
        };
        QTRY_VERIFY2(list->retryFailedAlert() && list->retryFailedAlert()->isVisible(),
            qPrintable(u"no alert; the service was asked: "_s + asked()));
        QMessageBox *alert = list->retryFailedAlert();
        const QString said = QTextDocumentFragment::fromHtml(alert->text()).toPlainText();
        QVERIFY2(said.contains(u"There is not enough free disk space to prepare this note for upload. Free up some "
                               u"space and try again."_s),
            qPrintable(said));
        // Where the window manager has put the alert once it has given it the keyboard.
        QTRY_VERIFY(alert->isActiveWindow());
        for (const Appearance appearance : { Appearance::dark, Appearance::light }) {
            QApplication::setPalette(paletteFor(appearance));
            QVERIFY2(alertTextFaults(*alert).isEmpty(), qPrintable(alertTextFaults(*alert).join(u"; "_s)));
            // The picture once the display shows the alert in the appearance's colours.
            const QColor background = paletteFor(appearance).color(QPalette::Window);
            const QRect area = alert->geometry();
            QImage shown;
            QTRY_VERIFY(
                (shown = keepDisplayPicture(alert->frameGeometry(), appearance, u"recording-list-retry-no-room"_s))
                    .pixelColor(area.bottomLeft() + QPoint(4, -4))
                == background);
            QVERIFY(drawnShare(shown, background, area) > 0.01);
        }
        QVERIFY(requests("PUT", u"/storage/put"_s).isEmpty());
        QTRY_COMPARE(list->row(id)->content(std::nullopt), RecordingRow::Content::retryStrip);
        QVERIFY(QFileInfo(microphone).isFile());
        QAbstractButton *ok = alert->buttons().value(0);
        QVERIFY(ok != nullptr);
        QVERIFY(clickAsUser(*ok, ok->rect().center()));
        QTRY_VERIFY(!list->retryFailedAlert());

        QVERIFY(dataDisk.giveBackRoom());
        QVERIFY(temporaryDisk.giveBackRoom());
        retry = pointOf(*list, id, RecordingRow::Target::retry);
        QVERIFY(retry);
        QVERIFY(clickAsUser(*list->viewport(), *retry));
        QTRY_COMPARE(requests("PUT", u"/storage/put"_s).size(), 1);
        QTRY_COMPARE(
            requests("POST", onService ? u"/api/recordings/%1/complete/upload"_s.arg(id) : u"/api/recordings/new"_s)
                .size(),
            1);
        const QByteArray sent = requests("PUT", u"/storage/put"_s).first().body;
        QTemporaryDir received;
        const QString copy = received.filePath(u"sent.m4a"_s);
        writeFile(copy, sent);
        const std::optional<double> sentSeconds = AudioFileReader(copy).durationSeconds();
        QVERIFY(sentSeconds);
        QVERIFY2(std::abs(*sentSeconds - *capturedSeconds) < 0.05,
            qPrintable(u"%1 s sent of %2 s recorded"_s.arg(*sentSeconds).arg(*capturedSeconds)));
        QVERIFY(!list->retryFailedAlert());
    }

    // A private note's link is its private link, never a public one; the indicator says so for 3 s,
    // and a second copy starts the 3 s again.
    void copyingThePrivateLinkShowsItForThreeSeconds()
    {
        const auto list = makeList();
        showAndWait(*list);
        RecordingRow *row = list->row(u"memo"_s);
        row->startCopyLink();
        QTRY_COMPARE(row->copyLinkStatus(), RecordingRow::CopyLinkStatus::success);
        QCOMPARE(m_clipboard, QStringList { u"https://app.example/notes/memo"_s });
        QCOMPARE(row->lastCopiedLinkAccessMode(), std::optional(MacShareMenuViewModel::AccessMode::selectedUsers));
        QVERIFY(m_api->requests().size() >= 1);
        for (const RecordedRequest &request : m_api->requests()) {
            QVERIFY2(!request.path.contains(u"share"_s) && request.method == "GET", request.target.constData());
        }
        m_clock->advance(2000ms);
        row->startCopyLink();
        QTRY_COMPARE(m_clipboard.size(), 2);
        m_clock->advance(2000ms);
        QCOMPARE(row->copyLinkStatus(), RecordingRow::CopyLinkStatus::success);
        m_clock->advance(1000ms);
        QTRY_COMPARE(row->copyLinkStatus(), RecordingRow::CopyLinkStatus::idle);
        QCOMPARE(row->lastCopiedLinkAccessMode(), std::nullopt);
    }

    // A shareable note's menu offers "Share", which opens its share panel with a header in a sheet.
    void theMenusShareOpensTheShareSheet()
    {
        const auto list = makeList();
        showAndWait(*list);
        RecordingRow *row = list->row(u"memo"_s);
        QVERIFY(row->canShare());
        QMenu *menu = list->makeActionsMenu(*row);
        QAction *share = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == u"Share"_s) {
                share = action;
            }
        }
        QVERIFY(share != nullptr && share->isEnabled());
        share->trigger();
        QVERIFY(list->shareSheet() != nullptr);
        auto *panel = list->shareSheet()->findChild<MacShareMenuView *>();
        QVERIFY(panel != nullptr && panel->showsHeader());
        QTRY_VERIFY(panel->isVisible());
        panel->closeButton()->click();
        QTRY_VERIFY(list->shareSheet() == nullptr);
        delete menu;
    }

    void aNoteIsDeletedOnceWhileItsDeleteRuns()
    {
        const auto deleteAnswer = std::make_shared<AnswerGate>();
        m_api->route("DELETE", u"/api/recordings/memo"_s)
            .respond(HttpResponse::json(QJsonObject {}).heldBy(deleteAnswer));
        const auto list = makeList();
        showAndWait(*list);
        // The end of the first page is in view, so the next page follows: it is awaited first, or its
        // row would join in the middle of the count.
        QTRY_COMPARE(list->rows().size(), 6);
        RecordingRow *row = list->row(u"memo"_s);
        QVERIFY(row->requestDelete());
        row->confirmDelete();
        QVERIFY(row->isDeleting());
        QVERIFY(!row->requestDelete());
        row->confirmDelete();
        QTRY_COMPARE(requests("DELETE", u"/api/recordings/memo"_s).size(), 1);
        deleteAnswer->open();
        QTRY_COMPARE(list->rows().size(), 5);
        QTest::qWait(200);
        QCOMPARE(requests("DELETE", u"/api/recordings/memo"_s).size(), 1);
    }

    // A preview that arrives after the row was shown empty is revealed word by word: 20 ms apart,
    // each over 0.4 s; a row shown with its preview shows it at once.
    void aLatePreviewIsRevealedWordByWord()
    {
        m_pages.insert(1,
            page({ noteJSON(u"quiet"_s, u"2024-05-03T09:05:00Z"_s, 19, true),
                     noteJSON(u"ready"_s, u"2024-05-03T08:05:00Z"_s, 15, true, u"Already here"_s) },
                false, 1));
        const auto list = makeList();
        showAndWait(*list);
        (void)list->viewport()->grab();
        RecordingRow *quiet = list->row(u"quiet"_s);
        RecordingRow *ready = list->row(u"ready"_s);
        QVERIFY(quiet->shouldAnimateContent());
        QVERIFY(!ready->shouldAnimateContent());
        QVERIFY(!ready->isAnimating());

        Recording arrived = *repository().listedRecording(u"quiet"_s);
        arrived.transcript = u"one two three"_s;
        repository().upsertRecording(arrived);
        (void)list->viewport()->grab();
        QVERIFY(quiet->isAnimating());
        // Three words: the last starts at 0.04 s and is opaque at 0.44 s.
        m_clock->advance(430ms);
        (void)list->viewport()->grab();
        QVERIFY(quiet->isAnimating());
        m_clock->advance(20ms);
        (void)list->viewport()->grab();
        QVERIFY(!quiet->isAnimating());
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(RecordingListViewTest)
#include "RecordingListViewTest.moc"
