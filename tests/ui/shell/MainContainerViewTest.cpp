#include "ui/shell/MainContainerView.h"
#include "accounts/AuthViewModel.h"
#include "app/WindowHelpers.h"
#include "dictation/DictationsRepository.h"
#include "dictation/ShortcutSettingsStore.h"
#include "foundation/APIClient.h"
#include "foundation/HTTPSession.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "loopback/ByteRanges.h"
#include "meetings/MeetingPanelAskAIViewModel.h"
#include "notes/AudioPlaybackManager.h"
#include "notes/NavigationCoordinator.h"
#include "notes/RecordingsListViewModel.h"
#include "platform/media/AudioFileReader.h"
#include "platform/x11/DesktopWindows.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "recordings/RecordingsRepository.h"
#include "support/AccountsTestHarness.h"
#include "support/AskAITestSupport.h"
#include "support/ManualClock.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/RecoveryTestSupport.h"
#include "support/ScreenRendering.h"
#include "support/TaskWaiting.h"
#include "support/TestAudioFiles.h"
#include "support/TestMain.h"
#include "support/UpdateManagerRig.h"
#include "support/UserClicks.h"
#include "ui/accounts/AuthLandingView.h"
#include "ui/askai/AskAICollapsedDockView.h"
#include "ui/askai/AskAIContainerView.h"
#include "ui/askai/AskAIView.h"
#include "ui/dictation/DictationListView.h"
#include "ui/meetings/MeetingPanelAskAIView.h"
#include "ui/notes/AudioPlayerView.h"
#include "ui/notes/MacSearchView.h"
#include "ui/notes/RecordingListView.h"
#include "ui/notes/detail/MacNotesDetailTabs.h"
#include "ui/notes/detail/MacNotesDetailView.h"
#include "ui/settings/SettingsSheet.h"
#include "ui/settings/account/SettingsAccountSheetView.h"
#include "ui/settings/general/SettingsGeneralTab.h"
#include "ui/settings/general/SettingsLanguagePickerSheet.h"
#include "ui/shell/MainSplitView.h"
#include "ui/shell/SettingsButton.h"
#include "ui/shell/SettingsShortcutRequests.h"
#include "ui/shell/SideMenu.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// The history screen of the Dictation route finds its repository in the shared container, as in the
// application; here it talks to an empty loopback service that lives as long as the process.
void registerDictationHistory()
{
    static bool registered = false;
    if (std::exchange(registered, true)) {
        return;
    }
    static auto *api = new FakeHttpService;
    static auto *folder = new QTemporaryDir;
    api->route("GET", u"/api/dictations"_s)
        .respond(HttpResponse::json(
            QJsonObject { { u"data"_s, QJsonArray {} }, { u"meta"_s, QJsonObject { { u"has_more"_s, false } } } }));
    api->route("GET", u"/api/dictations/stats"_s)
        .respond(HttpResponse::json(QJsonObject { { u"total_word_count"_s, 0 }, { u"dictation_wpm"_s, 0 } }));
    ServiceContainer::shared().registerService(
        servicekey::dictationsRepository, ServiceThread::main,
        [] {
            DictationsRepository::Dependencies dependencies;
            dependencies.apiClient
                = std::make_shared<APIClient>(api->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                    []() -> QCoro::Task<std::optional<QString>> { co_return u"bearer"_s; });
            dependencies.defaults = std::make_shared<UserDefaults>(folder->filePath(u"defaults.json"_s));
            dependencies.deviceInfo = [] { return DeviceInfo {}; };
            return std::make_shared<DictationsRepository>(std::move(dependencies));
        },
        ServiceLifetime::onePerProcess);
}

// What an alert showed when it was answered.
struct SeenAlert {
    QString title;
    QString text;
    QString informativeText;
    QStringList buttons;
    QImage picture;
};

// Answers the next modal alert with its first button once it is on screen, keeping what it showed.
// A modal alert runs its own event loop, so the answer has to come from a timer.
// Answers with the first button, or the one titled `button`; then starts `then`.
void answerNextAlert(std::optional<SeenAlert> &seen, const QString &button = {}, const std::function<void()> &then = {})
{
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen, button, then] {
        auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (alert == nullptr || !alert->isVisible()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        QTest::qWait(150);
        SeenAlert shown { alert->windowTitle(), alert->text(), alert->informativeText(), {}, alert->grab().toImage() };
        for (QAbstractButton *button : alert->buttons()) {
            shown.buttons.append(button->text());
        }
        seen = shown;
        QAbstractButton *answer = alert->buttons().constFirst();
        for (QAbstractButton *candidate : alert->buttons()) {
            if (candidate->text() == button) {
                answer = candidate;
            }
        }
        answer->click();
        if (then) {
            then();
        }
    });
    poll->start();
}

// The alert drawn over the middle of the window, as a person sees it.
QImage withAlert(const QImage &window, const QImage &alert)
{
    QImage composed = window.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&composed);
    painter.fillRect(composed.rect(), QColor(0, 0, 0, 40));
    const QSize logical = alert.deviceIndependentSize().toSize();
    painter.drawImage(QRect(QPoint((composed.width() - logical.width()) / 2, 80), logical), alert);
    return composed;
}

// The main window's default and minimum sizes.
constexpr QSize windowSize(1000, 720);
constexpr QSize minimumWindowSize(800, 680);

// Every way the scroll areas under the root (itself included) fall short of the kit's overlay
// scroller: a classic scroll bar, drawn beside the content with its arrow buttons, or a view that loses
// width or height when its content outgrows it and a bar appears.
QStringList classicScrolling(QWidget &root)
{
    QList<QAbstractScrollArea *> areas = root.findChildren<QAbstractScrollArea *>();
    if (auto *itself = qobject_cast<QAbstractScrollArea *>(&root)) {
        areas.prepend(itself);
    }
    QStringList faults;
    for (QAbstractScrollArea *area : std::as_const(areas)) {
        const QString name = QString::fromLatin1(area->metaObject()->className()) + u" \""_s
            + (area->accessibleName().isEmpty() ? area->objectName() : area->accessibleName()) + u"\""_s;
        for (QScrollBar *bar : { area->verticalScrollBar(), area->horizontalScrollBar() }) {
            const QString axis = bar->orientation() == Qt::Vertical ? u"vertical"_s : u"horizontal"_s;
            if (bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar) == 0) {
                faults.append(u"%1 has a classic %2 scroll bar"_s.arg(name, axis));
            }
            // Only an area on screen has laid its view out.
            if (!area->isVisible()) {
                continue;
            }
            // The content outgrows the view along the bar's axis: the area shows or hides bars on the
            // next turn of the event loop.
            const QSize before = area->viewport()->size();
            const int minimum = bar->minimum();
            const int maximum = bar->maximum();
            bar->setRange(0, maximum + 2 * std::max(before.width(), before.height()) + 100);
            QCoreApplication::processEvents();
            const QSize grown = area->viewport()->size();
            bar->setRange(minimum, maximum);
            QCoreApplication::processEvents();
            if (grown != before) {
                faults.append(u"%1 changes its view from %2×%3 to %4×%5 when its content outgrows it %6ly"_s.arg(name)
                                  .arg(before.width())
                                  .arg(before.height())
                                  .arg(grown.width())
                                  .arg(grown.height())
                                  .arg(axis));
            }
        }
    }
    return faults;
}

// The rectangle of a part of the window, in the window's coordinates.
QRect inWindow(const QWidget &part, const QRect &rect)
{
    return { part.mapTo(part.window(), rect.topLeft()), rect.size() };
}

// Keyboard navigation as Tab does it, from outside the focused widget: a text editor keeps Tab for itself.
class FocusChain : public QWidget {
public:
    static void next(QWidget &window)
    {
        const auto step = &FocusChain::focusNextPrevChild;
        (window.*step)(true);
    }
};

// Whether the widget keeps Tab to indent its text rather than to move on.
bool keepsTab(const QWidget *widget)
{
    if (const auto *text = qobject_cast<const QTextEdit *>(widget)) {
        return !text->tabChangesFocus() && !text->isReadOnly();
    }
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget)) {
        return !plain->tabChangesFocus() && !plain->isReadOnly();
    }
    return false;
}

QString describe(const QWidget &widget)
{
    return QString::fromLatin1(widget.metaObject()->className()) + u" \""_s + widget.accessibleName() + u"\""_s;
}

// Walks the window's Tab chain once round from the focused control, as a keyboard user does, and names
// every stop that is off screen or shows nothing while it has the keyboard: the window's picture around
// the stop is compared with the same place once the stop has lost the focus. `walked` gets the stops.
QStringList invisibleStops(QWidget &window, QList<QWidget *> &walked)
{
    QStringList faults;
    QWindow *keys = window.windowHandle();
    for (int step = 0; step < 40; ++step) {
        if (keepsTab(QApplication::focusWidget())) {
            FocusChain::next(window);
        } else {
            QTest::keyClick(keys, Qt::Key_Tab);
        }
        QWidget *stop = QApplication::focusWidget();
        if (stop == nullptr || walked.contains(stop)) {
            break;
        }
        walked.append(stop);
        if (!stop->isVisible() || stop->visibleRegion().isEmpty()) {
            faults.append(describe(*stop) + u" is not on screen"_s);
            continue;
        }
        const QRect around
            = QRect(stop->mapTo(&window, QPoint()), stop->size()).adjusted(-6, -6, 6, 6).intersected(window.rect());
        const QImage focused = window.grab(around).toImage();
        stop->clearFocus();
        const QImage unfocused = window.grab(around).toImage();
        stop->setFocus(Qt::TabFocusReason);
        if (focused == unfocused) {
            faults.append(describe(*stop) + u" shows no focus"_s);
        }
    }
    return faults;
}

// Kept beside the rendered screens, for people to look at.
void keepShot(const QImage &image, const QString &name, Appearance appearance)
{
    const QString folder = QCoreApplication::applicationDirPath() + u"/screens"_s;
    QDir().mkpath(folder);
    image.save(u"%1/%2-%3.png"_s.arg(folder, name, appearance == Appearance::dark ? u"dark"_s : u"light"_s));
}

} // namespace

// The signed-in frame against the real sign-in state (a loopback service answering /auth/me) and the
// real recording controller with a scripted engine.
class MainContainerViewTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<RecordingSessionFixture> m_recording;
    std::unique_ptr<AuthHarness> m_harness;
    std::unique_ptr<AuthViewModel> m_auth;
    UpdateManagerRig m_updateRig;
    // Switched off: no feed is asked for, and the card stays hidden.
    std::unique_ptr<AppUpdateManager> m_updates = m_updateRig.make(false);
    QTemporaryDir m_shortcutsFolder;
    std::shared_ptr<ShortcutSettingsStore> m_shortcutSettingsStore = std::make_shared<ShortcutSettingsStore>(
        std::make_shared<UserDefaults>(m_shortcutsFolder.filePath(u"defaults.json"_s)), u"mac_shortcut_settings_v2"_s);
    std::unique_ptr<AskAIConversationRig> m_askAI;
    // The notes `searchingFourNotes` serves.
    QJsonArray m_notesOnTheService;

    [[nodiscard]] RecordingViewModel &recorder() { return *m_recording->controller; }
    // The frame, with the application's one player when one is given.
    [[nodiscard]] std::unique_ptr<MainSplitView> makeFrame(AudioPlaybackManager *player = nullptr)
    {
        return std::make_unique<MainSplitView>(MainContainerView::Dependencies { *m_auth, recorder(), *m_updates,
            m_recording->dependencies.recordingsRepository, nullptr,
            std::make_shared<RecordingsDBRepositoryImpl>(
                m_recording->databaseManager->databaseQueue(), nullptr, m_recording->log.logger()),
            m_shortcutSettingsStore, player, {}, m_recording->pendingNoteEdits, {}, {},
            m_askAI->viewModelDependencies() });
    }

    // A player whose application folder holds a short tone, which it plays without the service.
    struct LocalPlayer {
        explicit LocalPlayer(const RecordingViewModel::Dependencies &services)
            : manager({ { services.recordingService, services.recordingsRepository,
                            services.activeRecordingSessionStore, nullptr },
                folder.path() })
        {
            writeToneM4A(tone(), 2.0);
        }

        [[nodiscard]] QString tone() const { return folder.filePath(u"tone.m4a"_s); }

        // Playing, then paused: the bar stays, and the picture holds still.
        void playPaused()
        {
            manager.playAudioFile(QUrl::fromLocalFile(tone()), u"note-1"_s);
            QTRY_VERIFY_WITH_TIMEOUT(manager.isPlaying(), 10000);
            manager.pause();
        }

        QTemporaryDir folder;
        AudioPlaybackManager manager;
    };

    // The player bar's card, in the window's coordinates.
    [[nodiscard]] static QRect playerCard(const AudioPlayerView &bar)
    {
        const int shadow = AudioPlayerView::shadowMargin;
        return inWindow(bar, bar.rect().marginsRemoved(QMargins(shadow, shadow, shadow, shadow)));
    }
    // Home lists three processed notes, and the service has the second one's detail; the notes served.
    QJsonArray serveThreeNotes()
    {
        QJsonArray notes;
        for (const QString &id : { u"n1"_s, u"n2"_s, u"n3"_s }) {
            QJsonObject object = detailJSON(id, u"2024-05-03T09:05:00Z"_s, 15);
            object.insert(u"is_processed"_s, true);
            object.insert(u"recording_type"_s, 2);
            object.insert(u"title"_s, u"Standup "_s + id);
            object.insert(u"transcript"_s, u"We went through the week."_s);
            AICreationResponse summary;
            summary.type = u"team-summary"_s;
            summary.content.data = CreationData { u"Ship on Thursday."_s };
            object.insert(u"creations"_s, QJsonArray { summary.toJSON() });
            notes.append(object);
        }
        m_recording->api.route("GET", u"/api/recordings"_s).respond(jsonBody(page(notes, false, 1)));
        m_recording->api.route("GET", u"/api/recordings/all"_s).respond(HttpResponse::json(QJsonArray {}));
        m_recording->api.route("GET", u"/api/recordings/n2"_s).respond(HttpResponse::json(notes.at(1).toObject()));
        return notes;
    }

    // The frame on Search, "standup" typed, finding Home's three notes and an older one Home's first page
    // does not reach ("old"), each of which the service has; the copy of every note holds all four.
    [[nodiscard]] std::unique_ptr<MainSplitView> searchingFourNotes()
    {
        QJsonArray &notes = m_notesOnTheService;
        notes = serveThreeNotes();
        QJsonObject old = notes.at(0).toObject();
        old.insert(u"id"_s, u"old"_s);
        old.insert(u"created_at"_s, u"2023-02-01T09:05:00Z"_s);
        old.insert(u"recorded_at"_s, u"2023-02-01T09:05:00Z"_s);
        old.insert(u"title"_s, u"Standup old"_s);
        notes.append(old);
        m_recording->api.route("GET", u"/api/recordings/all"_s).respond(HttpResponse::json(notes));
        for (const QJsonValue &note : std::as_const(notes)) {
            m_recording->api.route("GET", u"/api/recordings/"_s + note.toObject().value(u"id"_s).toString())
                .respond(HttpResponse::json(note.toObject()));
        }
        auto frame = makeFrame();
        frame->resize(windowSize);
        frame->show();
        if (!QTest::qWaitForWindowActive(frame.get())) {
            qFatal("the frame never became active");
        }
        const std::shared_ptr<RecordingsRepository> repository = m_recording->dependencies.recordingsRepository;
        if (!QTest::qWaitFor([&repository] { return repository->lastDatabaseSyncAt().has_value(); })) {
            qFatal("the notes were never copied to this computer");
        }
        MainContainerView &container = frame->container();
        container.selectSidebarDestination(SideMenuDestination::search);
        auto *search = qobject_cast<MacSearchView *>(container.detail());
        QTest::keyClicks(search->header()->input()->field(), u"standup"_s);
        if (!QTest::qWaitFor([search] { return search->rows().size() == 4; })) {
            qFatal("Search did not find the notes");
        }
        return frame;
    }

    // Another computer deletes the note: the service lists it no more and answers it has no such note.
    void deleteOnTheService(const QString &id)
    {
        QJsonArray firstPage;
        QJsonArray all;
        for (const QJsonValue &note : std::as_const(m_notesOnTheService)) {
            const QString noteId = note.toObject().value(u"id"_s).toString();
            if (noteId == id) {
                continue;
            }
            all.append(note);
            if (noteId != u"old"_s) {
                firstPage.append(note);
            }
        }
        m_recording->api.route("GET", u"/api/recordings"_s).respond(jsonBody(page(firstPage, false, 1)));
        m_recording->api.route("GET", u"/api/recordings/all"_s).respond(HttpResponse::json(all));
        const HttpResponse notFound
            = HttpResponse::of(404, R"({"message":"Recording not found."})", "application/json");
        m_recording->api.route("*", u"/api/recordings/"_s + id, PathMatch::Prefix).respond(notFound);
    }

    // The row of the note's result, once it is placed in the column.
    [[nodiscard]] static MacSearchResultRow *resultRow(const MacSearchView &search, const QString &id)
    {
        for (MacSearchResultRow *row : search.rows()) {
            if (row->result().id == id) {
                return QTest::qWaitFor([row] { return row->isVisible(); }) ? row : nullptr;
            }
        }
        return nullptr;
    }

    [[nodiscard]] static QStringList resultIds(const MacSearchView &search)
    {
        QStringList ids;
        for (const MacSearchResultRow *row : search.rows()) {
            ids.append(row->result().id);
        }
        return ids;
    }

    // The frame shown and active, on Home with its three notes listed; the copy of every note holds them too.
    [[nodiscard]] std::unique_ptr<MainSplitView> homeWithThreeNotes(AudioPlaybackManager *player = nullptr)
    {
        m_notesOnTheService = serveThreeNotes();
        m_recording->api.route("GET", u"/api/recordings/all"_s).respond(HttpResponse::json(m_notesOnTheService));
        auto frame = makeFrame(player);
        frame->resize(windowSize);
        frame->show();
        if (!QTest::qWaitForWindowActive(frame.get())) {
            qFatal("the frame never became active");
        }
        auto *list = frame->findChild<RecordingListView *>();
        if (!QTest::qWaitFor([list] { return list->rows().size() == 3; })) {
            qFatal("Home did not list the notes");
        }
        return frame;
    }

    [[nodiscard]] qsizetype userRequests() const { return m_harness->requestsTo(u"/api/auth/me"_s).size(); }

    // Tab from wherever the keyboard is until the list has it.
    static void tabToList(QWindow &keys, const RecordingListView &list)
    {
        for (int step = 0; step < 10 && QApplication::focusWidget() != &list; ++step) {
            QTest::keyClick(&keys, Qt::Key_Tab);
        }
    }

    // The list of Home or Meetings, shown with the three notes.
    [[nodiscard]] static RecordingListView *listOn(MainContainerView &container, SideMenuDestination destination)
    {
        container.selectSidebarDestination(destination);
        auto *list = qobject_cast<RecordingListView *>(container.detail());
        if (list == nullptr || !QTest::qWaitFor([list] { return list->rows().size() == 3; })) {
            return nullptr;
        }
        return list;
    }

    // A point of the row's target in the list's viewport; none when the row shows no such target.
    [[nodiscard]] static std::optional<QPoint> pointOf(
        RecordingListView &list, const QString &id, RecordingRow::Target target)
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

    // The second note opened from the list, by a click on its row or by keys, as a user does.
    static void openSecondNote(MainSplitView &frame, RecordingListView &list, bool byKeys)
    {
        if (byKeys) {
            tabToList(*frame.windowHandle(), list);
            QTest::keyClick(frame.windowHandle(), Qt::Key_Down);
            QTest::keyClick(frame.windowHandle(), Qt::Key_Return);
        } else {
            QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.rowRect(u"n2"_s).value_or(QRect()).center());
        }
    }

    // Whether this computer's database still holds the note, once the copy of every note is stored.
    [[nodiscard]] bool storedHere(const QString &id) const
    {
        const std::shared_ptr<RecordingsRepository> repository = m_recording->dependencies.recordingsRepository;
        if (!QTest::qWaitFor([&repository] { return repository->lastDatabaseSyncAt().has_value(); })) {
            qFatal("the notes were never copied to this computer");
        }
        RecordingsDBRepositoryImpl database(
            m_recording->databaseManager->databaseQueue(), nullptr, m_recording->log.logger());
        return waitForTask(database.fetchRecording(id)).has_value();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
        registerDictationHistory();
    }

    void init()
    {
        m_recording = std::make_unique<RecordingSessionFixture>(*m_bus);
        static_cast<void>(m_recording->makeController());
        m_harness = std::make_unique<AuthHarness>();
        m_harness->signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada Lovelace"_s));
        m_auth = m_harness->makeViewModel();
        QVERIFY(m_auth->isAuthenticated());
        m_askAI = std::make_unique<AskAIConversationRig>();
    }

    void cleanup()
    {
        QApplication::setPalette(paletteFor(Appearance::light));
        m_askAI.reset();
        m_auth.reset();
        m_harness.reset();
        m_recording.reset();
    }

    void cleanupTestCase() { m_bus.reset(); }

    // The current user is refreshed when the frame is first shown and on every change of
    // destination; choosing the destination already shown asks nothing.
    void refreshesTheUserOnlyWhenTheDestinationChanges()
    {
        const auto frame = makeFrame();
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        QTRY_COMPARE(userRequests(), 1);
        SideMenu *menu = frame->container().sideMenu();
        QVERIFY(menu != nullptr);
        QCOMPARE(frame->container().selectedSidebarDestination(), SideMenuDestination::home);

        QTest::mouseClick(menu->row(SideMenuDestination::home), Qt::LeftButton);
        QTest::qWait(100);
        QCOMPARE(userRequests(), 1);

        QTest::mouseClick(menu->row(SideMenuDestination::dictation), Qt::LeftButton);
        QTRY_COMPARE(userRequests(), 2);
        QCOMPARE(frame->container().selectedSidebarDestination(), SideMenuDestination::dictation);
        QCOMPARE(menu->selection(), SideMenuDestination::dictation);
        QVERIFY(qobject_cast<DictationListView *>(frame->container().detail()) != nullptr);

        QTest::mouseClick(menu->row(SideMenuDestination::dictation), Qt::LeftButton);
        QTest::qWait(100);
        QCOMPARE(userRequests(), 2);
    }

    void showsTheDetailOfEachDestination_data()
    {
        QTest::addColumn<SideMenuDestination>("destination");
        QTest::addColumn<QString>("placeholderTitle");
        QTest::addColumn<QString>("listTitle");
        QTest::addColumn<std::optional<int>>("listType");
        QTest::newRow("search") << SideMenuDestination::search << u"Search"_s << QString() << std::optional<int>();
        QTest::newRow("home") << SideMenuDestination::home << QString() << u"Home"_s << std::optional<int>();
        QTest::newRow("meetings") << SideMenuDestination::meetings << QString() << u"Meetings"_s
                                  << std::optional<int>(2);
        QTest::newRow("dictation") << SideMenuDestination::dictation << QString() << QString() << std::optional<int>();
    }

    void showsTheDetailOfEachDestination()
    {
        QFETCH(SideMenuDestination, destination);
        QFETCH(QString, placeholderTitle);
        QFETCH(QString, listTitle);
        QFETCH(std::optional<int>, listType);
        const auto frame = makeFrame();
        MainContainerView &container = frame->container();
        // Away first, so Home is a change too.
        container.selectSidebarDestination(SideMenuDestination::search);
        container.selectSidebarDestination(destination);
        QWidget *detail = container.detail();
        if (!listTitle.isEmpty()) {
            auto *list = qobject_cast<RecordingListView *>(detail);
            QVERIFY(list != nullptr);
            QCOMPARE(list->title(), listTitle);
            QCOMPARE(list->recordingType(), listType);
        } else if (placeholderTitle.isEmpty()) {
            QVERIFY(qobject_cast<DictationListView *>(detail) != nullptr);
        } else {
            QVERIFY(qobject_cast<MacSearchView *>(detail) != nullptr);
        }
        QVERIFY(detail->minimumWidth() >= MainContainerView::detailMinimumWidth);
    }

    // Home and Meetings carry the Ask AI chat, whose flags stay as they were between destinations.
    void homeAndMeetingsCarryTheAskAIChat()
    {
        const auto frame = makeFrame();
        MainContainerView &container = frame->container();
        QVERIFY(container.askAIContainer() != nullptr);
        QCOMPARE(container.askAIContainer()->content(), container.detail());
        container.askAIContainer()->switchPlacement();
        QVERIFY(container.isAskAISidePanelMode());
        container.selectSidebarDestination(SideMenuDestination::dictation);
        QVERIFY(container.askAIContainer() == nullptr);
        container.selectSidebarDestination(SideMenuDestination::meetings);
        QVERIFY(container.askAIContainer() != nullptr);
        QVERIFY(container.isAskAISidePanelMode());
        QVERIFY(container.isAskAIExpanded());
    }

    // Ask AI from search lands on Home with the chat expanded in the dock and the question sent in
    // a new chat; blank text changes nothing.
    void askAIFromSearchAsksOnHome()
    {
        const auto frame = makeFrame();
        MainContainerView &container = frame->container();
        container.selectSidebarDestination(SideMenuDestination::search);
        QTRY_COMPARE(userRequests(), 1);
        container.askAIFromSearch(u"  \n "_s);
        QCOMPARE(container.selectedSidebarDestination(), SideMenuDestination::search);
        QVERIFY(container.askAIContainer() == nullptr);

        container.askAIFromSearch(u"  weekly sync  "_s);
        QCOMPARE(container.selectedSidebarDestination(), SideMenuDestination::home);
        QVERIFY(container.isAskAIExpanded());
        QVERIFY(!container.isAskAISidePanelMode());
        QVERIFY(container.askAIContainer() != nullptr);
        QTRY_COMPARE(m_askAI->service.eventStreams().size(), 1);
        const QJsonObject body = m_askAI->service.eventStreams().first()->request().jsonBody().object();
        QCOMPARE(body.value(u"question"_s).toString(), u"weekly sync"_s);
        QCOMPARE(m_askAI->service.eventStreams().first()->request().rawPath, "/api/ai-chat-thread/v2/stream");
        QTRY_COMPARE(container.askAIViewModel().entries().size(), 1);
        QTest::qWait(100);
        QCOMPARE(userRequests(), 1);
        m_askAI->service.eventStreams().first()->end();
    }

    // The settings sheet's sign-out waits for the recording: while one records or pauses, the alert
    // and nothing else; when idle, signed out and the sheet closed.
    void signOutFromSettingsIsRefusedWhileRecording_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("idle") << u"idle"_s;
        QTest::newRow("recording") << u"recording"_s;
        QTest::newRow("paused") << u"paused"_s;
    }

    void signOutFromSettingsIsRefusedWhileRecording()
    {
        QFETCH(QString, state);
        if (state != u"idle") {
            m_recording->startRecording();
            QCOMPARE(recorder().recordingState(), RecordingViewState::recording);
        }
        if (state == u"paused") {
            recorder().pauseRecording();
            QCOMPARE(recorder().recordingState(), RecordingViewState::paused);
        }
        const auto frame = makeFrame();
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        MainContainerView &container = frame->container();
        container.sideMenu()->settingsIcon()->click();
        SettingsSheet *sheet = container.settingsSheet();
        QVERIFY(sheet != nullptr);

        std::optional<SeenAlert> confirmation;
        std::optional<SeenAlert> alert;
        answerNextAlert(confirmation, u"Sign out"_s, [&alert, state] {
            if (state != u"idle") {
                answerNextAlert(alert);
            }
        });
        sheet->screen().signOutButton()->click();
        QVERIFY(confirmation.has_value());
        if (state == u"idle") {
            QVERIFY(!m_auth->isAuthenticated());
            QVERIFY(!container.navigationCoordinator().settingsPresentation());
            QVERIFY(container.settingsSheet() == nullptr);
            return;
        }
        QVERIFY(alert.has_value());
        QCOMPARE(alert->text, u"Recording in Progress"_s);
        QCOMPARE(alert->informativeText, u"Please stop the recording before signing out."_s);
        QCOMPARE(alert->buttons, QStringList { u"OK"_s });
        QVERIFY(m_auth->isAuthenticated());
        QVERIFY(waitForTask(m_harness->tokens->hasToken()));
        QVERIFY(container.navigationCoordinator().settingsPresentation().has_value());
        QCOMPARE(container.settingsSheet(), sheet);
        QVERIFY(sheet->isVisible());
    }

    // The open sheet refreshes the user, which must neither replace the sheet nor ask again.
    void aRefreshedUserKeepsTheOpenSheet()
    {
        const auto frame = makeFrame();
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        QTRY_COMPARE(userRequests(), 1);
        MainContainerView &container = frame->container();
        // Meanwhile the user has created a team.
        QJsonObject withTeam = userJSON(7, u"ada@example.com"_s, true, u"Ada Lovelace"_s);
        withTeam.insert(
            u"team"_s, QJsonObject { { u"ulid"_s, u"01TEAM"_s }, { u"name"_s, u"Ada’s team"_s }, { u"user_id"_s, 7 } });
        m_harness->service.route("GET", u"/api/auth/me"_s).respond(HttpResponse::json(withTeam));
        container.sideMenu()->settingsIcon()->click();
        SettingsSheet *sheet = container.settingsSheet();
        QVERIFY(sheet != nullptr);
        QCOMPARE(sheet->screen().selectedTab(), SettingsScreenTab::general);
        QCOMPARE(sheet->screen().teamTabTitle(), u"Invite team"_s);
        QTRY_COMPARE(userRequests(), 2);
        QTRY_COMPARE(sheet->screen().teamTabTitle(), u"Team"_s);
        QTest::qWait(200);
        QCOMPARE(userRequests(), 2);
        QCOMPARE(container.settingsSheet(), sheet);
        QCOMPARE(sheet->size(), QSize(760, 600));

        sheet->screen().closeButton()->click();
        QVERIFY(!container.navigationCoordinator().settingsPresentation());
        QVERIFY(container.settingsSheet() == nullptr);
    }

    void showsARecordingFailureUntilItIsAcknowledged()
    {
        const auto frame = makeFrame();
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        m_recording->scriptedEngine->failStart = true;
        waitForTask(recorder().startRecording(m_auth->currentUser(), std::nullopt));
        const std::optional<QString> message = recorder().errorMessage();
        QVERIFY(message.has_value());
        QMessageBox *alert = frame->container().recordingFailedAlert();
        QVERIFY(alert != nullptr);
        QTRY_VERIFY(alert->isVisible());
        QCOMPARE(alert->windowTitle(), u"Recording Failed"_s);
        QCOMPARE(alert->text(), u"Recording Failed"_s);
        QCOMPARE(alert->informativeText(), *message);
        QCOMPARE(alert->buttons().size(), 1);
        QCOMPARE(alert->buttons().constFirst()->text(), u"OK"_s);

        alert->buttons().constFirst()->click();
        QVERIFY(!recorder().errorMessage());
        QVERIFY(frame->container().recordingFailedAlert() == nullptr);
    }

    // A start that fails while the window is closed to the menu bar: the window comes back for it with
    // the alert stacked over it, not hidden beneath it.
    void aFailureWhileTheWindowIsClosedShowsOverTheWindowWhenItComesBack()
    {
        const auto frame = makeFrame();
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        frame->hide();
        m_recording->scriptedEngine->failStart = true;
        waitForTask(recorder().startRecording(m_auth->currentUser(), std::nullopt));
        QMessageBox *alert = frame->container().recordingFailedAlert();
        QVERIFY(alert != nullptr);

        // As the end of the recording brings it back.
        QCOMPARE(firstNormalLevelWindow(), frame.get());
        bringMainWindowForward();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        QTRY_VERIFY(alert->isVisible());
        const quint32 alertWindow = quint32(alert->winId());
        const quint32 frameWindow = quint32(frame->winId());
        DesktopWindows desktop;
        const auto stackedOverTheFrame = [&] {
            const QList<DesktopWindow> windows = desktop.clientWindows().value_or(QList<DesktopWindow>());
            const auto position = [&windows](quint32 window) {
                return std::find_if(windows.cbegin(), windows.cend(),
                    [window](const DesktopWindow &listed) { return listed.window == window; });
            };
            const auto alertPosition = position(alertWindow);
            return alertPosition != windows.cend() && alertPosition->isViewable
                && position(frameWindow) != windows.cend() && alertPosition < position(frameWindow);
        };
        QTRY_VERIFY(stackedOverTheFrame());
        QTest::qWait(300);
        QVERIFY(stackedOverTheFrame());
    }

    // The recorder opens the note of a recording it starts, and closes it when the recording is
    // thrown away; both requests are cleared once followed.
    void followsTheRecordersNavigation()
    {
        const auto frame = makeFrame();
        MainContainerView &container = frame->container();
        m_recording->startRecording();
        const QList<NavigationCoordinator::Route> &path = container.navigationCoordinator().path();
        QCOMPARE(path.size(), 1);
        QCOMPARE(path.constFirst().recording.id, u"rec-42"_s);
        QVERIFY(!recorder().pendingNavigationRecordingId());
        QVERIFY(container.noteDetail() != nullptr);

        waitForTask(recorder().cancelRecording());
        QVERIFY(container.navigationCoordinator().path().isEmpty());
        QVERIFY(!recorder().cancelledRecordingId());
        QVERIFY(container.noteDetail() == nullptr);
    }

    // A note pushed from a list or from search shows its own screen over the frame; Escape returns.
    void showsTheNoteScreenOverTheFrameUntilEscape()
    {
        const auto frame = makeFrame();
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        MainContainerView &container = frame->container();
        Recording note(u"note-7"_s, QDateTime::currentDateTime());
        note.title = u"Standup"_s;
        note.isProcessed = true;
        container.navigationCoordinator().pushNotes(note);
        auto *screen = qobject_cast<MacNotesDetailView *>(container.noteDetail());
        QVERIFY(screen != nullptr);
        QCOMPARE(screen->viewModel().currentRecording().id, u"note-7"_s);
        QTRY_VERIFY(screen->isVisible());
        frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame.get()));
        QTest::keyClick(screen, Qt::Key_Escape);
        QVERIFY(container.navigationCoordinator().path().isEmpty());
        QVERIFY(container.noteDetail() == nullptr);
    }

    void aResultTheServiceNoLongerHasSaysSoAndLeavesSearch_data()
    {
        QTest::addColumn<QString>("opened");
        QTest::newRow("on Home") << u"n2"_s;
        QTest::newRow("older than Home's first page") << u"old"_s;
    }

    // A note deleted on another computer while its result was listed used to open whole, with no word and
    // without the service being asked, and stayed in Search. Opening it now asks the service: the screen
    // says the note no longer exists, and the note has left Search and Home.
    void aResultTheServiceNoLongerHasSaysSoAndLeavesSearch()
    {
        QFETCH(QString, opened);
        const auto frame = searchingFourNotes();
        MainContainerView &container = frame->container();
        auto *search = qobject_cast<MacSearchView *>(container.detail());
        deleteOnTheService(opened);

        MacSearchResultRow *row = resultRow(*search, opened);
        QVERIFY(row != nullptr);
        QTest::mouseClick(row, Qt::LeftButton);
        auto *screen = qobject_cast<MacNotesDetailView *>(container.noteDetail());
        QVERIFY(screen != nullptr);
        QCOMPARE(screen->viewModel().currentRecording().id, opened);
        QTRY_VERIFY(screen->saveFailureLine()->isVisible());
        QCOMPARE(screen->saveFailureLine()->accessibleName(), u"This note no longer exists on the service."_s);
        QVERIFY(!m_recording->apiRequests("GET", u"/api/recordings/"_s + opened).isEmpty());

        frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame.get()));
        QTest::keyClick(screen, Qt::Key_Escape);
        QVERIFY(container.noteDetail() == nullptr);
        QTRY_VERIFY(search->isVisible());
        QCOMPARE(search->header()->input()->field()->text(), u"standup"_s);
        QTRY_COMPARE(resultIds(*search).size(), 3);
        QVERIFY(!resultIds(*search).contains(opened));
        QVERIFY(!m_recording->dependencies.recordingsRepository->listedRecording(opened));

        container.selectSidebarDestination(SideMenuDestination::home);
        auto *list = frame->findChild<RecordingListView *>();
        QVERIFY(list != nullptr);
        QTRY_COMPARE(list->rows().size(), opened == u"n2"_s ? 2 : 3);
        QVERIFY(list->row(opened) == nullptr);
    }

    void aNoteTheServiceNoLongerHasOpenedFromAListSaysSoAndLeavesTheLists_data()
    {
        QTest::addColumn<SideMenuDestination>("listedOn");
        QTest::addColumn<bool>("byKeys");
        QTest::addColumn<SideMenuDestination>("other");
        QTest::newRow("clicked on Home") << SideMenuDestination::home << false << SideMenuDestination::meetings;
        QTest::newRow("opened by keys on Home") << SideMenuDestination::home << true << SideMenuDestination::meetings;
        QTest::newRow("clicked on Meetings") << SideMenuDestination::meetings << false << SideMenuDestination::home;
    }

    // A note deleted on another computer while Home or Meetings listed it used to open whole from its row,
    // the service never asked, and stayed listed. Opening it now asks the service as a search result does:
    // the screen says the note no longer exists, and the note has left both lists and this computer.
    void aNoteTheServiceNoLongerHasOpenedFromAListSaysSoAndLeavesTheLists()
    {
        QFETCH(SideMenuDestination, listedOn);
        QFETCH(bool, byKeys);
        QFETCH(SideMenuDestination, other);
        const auto frame = homeWithThreeNotes();
        MainContainerView &container = frame->container();
        RecordingListView *list = listOn(container, listedOn);
        QVERIFY(list != nullptr);
        QVERIFY(storedHere(u"n2"_s));
        deleteOnTheService(u"n2"_s);

        openSecondNote(*frame, *list, byKeys);
        auto *screen = qobject_cast<MacNotesDetailView *>(container.noteDetail());
        QVERIFY(screen != nullptr);
        QCOMPARE(screen->viewModel().currentRecording().id, u"n2"_s);
        QTRY_VERIFY(screen->saveFailureLine()->isVisible());
        QCOMPARE(screen->saveFailureLine()->accessibleName(), u"This note no longer exists on the service."_s);
        QVERIFY(!screen->saveRetryButton()->isVisible());
        QCOMPARE(m_recording->api.requestsTo(u"/api/recordings/n2"_s).size(), 1);

        QTest::keyClick(screen, Qt::Key_Escape);
        QVERIFY(container.noteDetail() == nullptr);
        QTRY_COMPARE(list->rows().size(), 2);
        QVERIFY(list->row(u"n2"_s) == nullptr);
        QVERIFY(!m_recording->dependencies.recordingsRepository->cachedRecording(u"n2"_s));
        QTRY_VERIFY(!storedHere(u"n2"_s));
        container.selectSidebarDestination(other);
        auto *otherList = qobject_cast<RecordingListView *>(container.detail());
        QVERIFY(otherList != nullptr);
        QTRY_COMPARE(otherList->rows().size(), 2);
        QVERIFY(otherList->row(u"n2"_s) == nullptr);
    }

    void aNoteWhoseCheckFailsOpensAsThisComputerHoldsIt_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("service failing") << u"500"_s;
        QTest::newRow("connection dropped") << u"dropped"_s;
        QTest::newRow("no answer") << u"none"_s;
    }

    // The service asked on opening a listed note does not answer that it has no such note: the note is
    // shown as this computer holds it, and nothing of it is removed.
    void aNoteWhoseCheckFailsOpensAsThisComputerHoldsIt()
    {
        QFETCH(QString, answer);
        const auto frame = homeWithThreeNotes();
        MainContainerView &container = frame->container();
        auto *list = qobject_cast<RecordingListView *>(container.detail());
        QVERIFY(list != nullptr);
        QVERIFY(storedHere(u"n2"_s));
        const auto never = std::make_shared<AnswerGate>();
        const HttpResponse failing = answer == u"500"_s ? HttpResponse::of(500)
            : answer == u"dropped"_s                    ? HttpResponse::dropConnection()
                                                        : HttpResponse::of(404).heldBy(never);
        m_recording->api.route("GET", u"/api/recordings/n2"_s).respond(failing);

        openSecondNote(*frame, *list, false);
        auto *screen = qobject_cast<MacNotesDetailView *>(container.noteDetail());
        QVERIFY(screen != nullptr);
        QTRY_VERIFY(screen->isVisible());
        QTRY_VERIFY(!m_recording->api.requestsTo(u"/api/recordings/n2"_s).isEmpty());
        // Nothing is left to change once the answer is in; while none comes, the note stays as it is.
        QTest::qWait(300);
        QVERIFY(!screen->saveFailureLine()->isVisible());
        QCOMPARE(screen->viewModel().titleDraft(), u"Standup n2"_s);
        QCOMPARE(screen->viewModel().summaryDraft(), u"Ship on Thursday."_s);
        QVERIFY(!screen->viewModel().isGoneFromService());

        QTest::keyClick(screen, Qt::Key_Escape);
        QVERIFY(container.noteDetail() == nullptr);
        QCOMPARE(list->rows().size(), 3);
        QVERIFY(list->row(u"n2"_s) != nullptr);
        QVERIFY(m_recording->dependencies.recordingsRepository->cachedRecording(u"n2"_s));
        QVERIFY(storedHere(u"n2"_s));
    }

    void aResultShowsTheEditOfItsNoteBackOnSearch_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::newRow("saved edit") << true;
        QTest::newRow("kept edit") << false;
    }

    // Back on Search after retitling a note opened from a result, the result used to show the old title
    // until the query was typed again, whether the service had taken the edit or not.
    void aResultShowsTheEditOfItsNoteBackOnSearch()
    {
        QFETCH(bool, saved);
        const auto frame = searchingFourNotes();
        MainContainerView &container = frame->container();
        auto *search = qobject_cast<MacSearchView *>(container.detail());
        QJsonObject renamed = m_notesOnTheService.at(1).toObject();
        renamed.insert(u"title"_s, u"Standup n2 moved"_s);
        m_recording->api.route("PATCH", u"/api/recordings/n2"_s)
            .respond(saved ? HttpResponse::json(renamed) : HttpResponse::of(500));

        MacSearchResultRow *row = resultRow(*search, u"n2"_s);
        QVERIFY(row != nullptr);
        QTest::mouseClick(row, Qt::LeftButton);
        auto *screen = qobject_cast<MacNotesDetailView *>(container.noteDetail());
        QVERIFY(screen != nullptr);
        QTRY_VERIFY(screen->isVisible());
        auto *title = screen->titlePane()->findChild<QPlainTextEdit *>();
        QVERIFY(title != nullptr);
        title->setFocus();
        title->moveCursor(QTextCursor::End);
        QTest::keyClicks(title, u" moved"_s);
        QTRY_COMPARE(m_recording->apiRequests("PATCH", u"/api/recordings/n2"_s).size(), 1);
        QTRY_COMPARE(screen->viewModel().recordingSyncState(),
            saved ? MacNotesDetailViewModel::SummarySyncState::updated
                  : MacNotesDetailViewModel::SummarySyncState::failed);

        frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame.get()));
        QTest::keyClick(screen, Qt::Key_Escape);
        QVERIFY(container.noteDetail() == nullptr);
        QTRY_VERIFY(search->isVisible());
        QCOMPARE(search->header()->input()->field()->text(), u"standup"_s);
        QTRY_COMPARE(resultRow(*search, u"n2"_s)->result().highlightedTitle.text, u"Standup n2 moved"_s);
        QCOMPARE(resultIds(*search).size(), 4);
    }

    // A recording cut off by `kill -9` comes back at the next launch, whose recovery merges its capture
    // files and loses their upload to a service that drops it: Home offers Retry on the note. Retry used to
    // do nothing there, not a request nor a word. Pressed three times as an impatient user clicks, once the
    // service answers again, it sends the merged recording once, whole and with its length, and the row
    // follows the upload.
    void retryAfterALaunchThatLostTheUploadSendsTheNoteOnce()
    {
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()) {
            QSKIP("xdotool is needed to click as a user does");
        }
        const QString id = u"rec-42"_s;
        // What the kill leaves of a recording the service made blank when it started.
        const auto store = recorder().dependencies().recordingRecoveryStore;
        const QString folder = QFileInfo(store->createRecordingDirectory().toLocalFile()).absolutePath();
        constexpr double recordedSeconds = 4.0;
        writeSilence(folder + u'/' + recoveryfile::microphoneAudio, recordedSeconds);
        writeSilence(folder + u'/' + recoveryfile::systemAudio, recordedSeconds);
        QVERIFY(store->saveRecordingId(id, QUrl::fromLocalFile(folder)));
        QVERIFY(store->saveRecordingType(1, QUrl::fromLocalFile(folder)));
        FakeHttpService &api = m_recording->api;
        m_recording->answerUploads();
        const QJsonObject blank { { u"id"_s, id }, { u"duration"_s, 0 }, { u"recording_type"_s, 1 },
            { u"is_processed"_s, false }, { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } };
        api.route("GET", u"/api/recordings"_s).respond(jsonBody(page({ blank }, false, 1)));
        api.route("GET", u"/api/recordings/all"_s).respond(HttpResponse::json(QJsonArray { blank }));
        const QString upload = u"/api/recordings/%1/upload-audio"_s.arg(id);
        api.route("POST", upload).respond(HttpResponse::dropConnection());

        const auto frame = makeFrame();
        frame->resize(windowSize);
        frame->show();
        QVERIFY(QTest::qWaitForWindowActive(frame.get()));
        auto *list = qobject_cast<RecordingListView *>(frame->container().detail());
        QVERIFY(list != nullptr);
        QTRY_VERIFY(list->row(id) && list->row(id)->content(std::nullopt) == RecordingRow::Content::retryStrip);
        const qsizetype dropped = m_recording->apiRequests("POST", upload).size();
        QVERIFY(dropped > 0);
        QVERIFY(QFileInfo(folder + u'/' + recoveryfile::mergedAudio).isFile());
        // A fresh first page, in which the service's copy still waits for the audio, keeps the failure on the
        // row: only this computer holds that audio.
        const qsizetype pages = api.requestsTo(u"/api/recordings"_s).size();
        list->viewport()->setFocus();
        QTest::keyClick(list->viewport(), Qt::Key_R, Qt::ControlModifier);
        QTRY_VERIFY(api.requestsTo(u"/api/recordings"_s).size() > pages);
        QTRY_VERIFY(!list->viewModel().isUpdating());
        QCOMPARE(list->row(id)->content(std::nullopt), RecordingRow::Content::retryStrip);

        api.route("POST", upload)
            .respond(HttpResponse::json(QJsonObject { { u"url"_s, api.url(u"/storage/existing"_s).toString() } }));
        const std::optional<QPoint> retry = pointOf(*list, id, RecordingRow::Target::retry);
        QVERIFY(retry);
        QVERIFY(clickAsUser(*list->viewport(), *retry, 3));
        QTRY_COMPARE(m_recording->apiRequests("POST", upload).size(), dropped + 1);
        const QString completed = u"/api/recordings/%1/complete/upload"_s.arg(id);
        QTRY_COMPARE(m_recording->apiRequests("POST", completed).size(), 1);
        QCOMPARE(m_recording->apiRequests("POST", upload).size(), dropped + 1);
        const QList<RecordedRequest> sent = m_recording->apiRequests("PUT", u"/storage/existing"_s);
        QCOMPARE(sent.size(), 1);

        // The service has the whole recording, and is told its length.
        QTemporaryDir received;
        const QString copy = received.filePath(u"sent.m4a"_s);
        writeFile(copy, sent.constFirst().body);
        const std::optional<double> sentSeconds = AudioFileReader(copy).durationSeconds();
        QVERIFY(sentSeconds);
        QVERIFY2(std::abs(*sentSeconds - recordedSeconds) < 0.05,
            qPrintable(u"%1 s sent of %2 s recorded"_s.arg(*sentSeconds).arg(recordedSeconds)));
        for (const QString &told : { upload, completed }) {
            const QJsonObject body
                = QJsonDocument::fromJson(m_recording->apiRequests("POST", told).constLast().body).object();
            QVERIFY2(std::abs(body.value(u"duration"_s).toDouble() - recordedSeconds * 1000) < 50,
                qPrintable(told + u" was told "_s + QString::number(body.value(u"duration"_s).toDouble()) + u" ms"_s));
        }

        // The row no longer offers what has been done, the folder has gone with the upload, and nothing was
        // said against it.
        QTRY_VERIFY(list->row(id)->content(std::nullopt) != RecordingRow::Content::retryStrip);
        QVERIFY(m_recording->dependencies.recordingsRepository->listedRecording(id)->status
            != FirebaseRecordingStatus::uploadedFailed);
        QTRY_VERIFY(!QFileInfo::exists(folder));
        QVERIFY(!list->retryFailedAlert());
    }

    void thePlayerBarClosesWithItsNote_data()
    {
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<bool>("deletedHere");
        QTest::newRow("deleted from its row on Home") << u"n2"_s << true;
        QTest::newRow("found gone from the service") << u"n2"_s << false;
        QTest::newRow("another note deleted") << u"n3"_s << true;
    }

    // Deleting the note the player bar held left the bar on Home, and its ▶ then asked the service for the
    // audio of a note it no longer had ("Forbidden"). The bar closes with its note, deleted here or found
    // gone from the service: the player stops and holds no note. Another note's deletion leaves it playing.
    void thePlayerBarClosesWithItsNote()
    {
        QFETCH(QString, deleted);
        QFETCH(bool, deletedHere);
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()) {
            QSKIP("xdotool is needed to click as a user does");
        }
        LocalPlayer player(recorder().dependencies());
        const auto frame = homeWithThreeNotes(&player.manager);
        MainContainerView &container = frame->container();
        auto *list = qobject_cast<RecordingListView *>(container.detail());
        QVERIFY(list != nullptr);
        FakeHttpService &api = m_recording->api;
        // The note's audio, long enough to play on, in byte ranges as the service's storage serves it.
        const QString audio = player.folder.filePath(u"n2.m4a"_s);
        writeToneM4A(audio, 30.0);
        QFile tone(audio);
        QVERIFY(tone.open(QIODevice::ReadOnly));
        const QByteArray toneBytes = tone.readAll();
        api.route("GET", u"/api/recordings/n2/signed-url"_s)
            .respond(
                HttpResponse::json(QJsonObject { { u"url"_s, api.url(u"/media/n2.m4a?X-Signature=s"_s).toString() } }));
        api.route("GET", u"/media/n2.m4a"_s).respondWith([toneBytes](const RecordedRequest &request) {
            return answerForRange(request.headers.value("Range"), toneBytes, "audio/mp4");
        });

        const std::optional<QPoint> pill = pointOf(*list, u"n2"_s, RecordingRow::Target::pill);
        QVERIFY(pill);
        QVERIFY(clickAsUser(*list->viewport(), *pill));
        QTRY_VERIFY(player.manager.isPlaying());
        QCOMPARE(player.manager.currentRecordingId(), std::optional(u"n2"_s));
        AudioPlayerView *bar = container.playerBar();
        QVERIFY(bar->isVisible());

        if (deletedHere) {
            api.route("DELETE", u"/api/recordings/"_s + deleted).respond(HttpResponse::json(QJsonObject {}));
            const QRect row = *list->rowRect(deleted);
            QVERIFY(clickAsUser(*list->viewport(), list->row(deleted)->menuButtonRect(row, list->previews()).center()));
            QMenu *menu = nullptr;
            QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr);
            QAction *remove = menu->actions().constLast();
            QCOMPARE(remove->text(), u"Delete"_s);
            QVERIFY(clickAsUser(*menu, menu->actionGeometry(remove).center()));
            QTRY_VERIFY(list->deleteConfirmation() && list->deleteConfirmation()->isVisible());
            QAbstractButton *confirm = nullptr;
            for (QAbstractButton *button : list->deleteConfirmation()->buttons()) {
                if (button->text() == u"Delete"_s) {
                    confirm = button;
                }
            }
            QVERIFY(confirm != nullptr);
            QTRY_VERIFY(list->deleteConfirmation()->isActiveWindow());
            QVERIFY(clickAsUser(*confirm, confirm->rect().center()));
            QTRY_COMPARE(m_recording->apiRequests("DELETE", u"/api/recordings/"_s + deleted).size(), 1);
        } else {
            deleteOnTheService(deleted);
            waitForTask(m_recording->dependencies.recordingsRepository->checkNoteOnService(deleted));
        }
        QTRY_VERIFY(list->row(deleted) == nullptr);
        if (deleted != u"n2"_s) {
            QVERIFY(bar->isVisible());
            QVERIFY(player.manager.isPlaying());
            QCOMPARE(player.manager.currentRecordingId(), std::optional(u"n2"_s));
            player.manager.stop();
            return;
        }
        QTRY_VERIFY(!bar->isVisible());
        QVERIFY(!player.manager.showPlayer());
        QVERIFY(!player.manager.isPlaying());
        QCOMPARE(player.manager.currentRecordingId(), std::nullopt);
        QCOMPARE(m_recording->apiRequests("GET", u"/api/recordings/n2/signed-url"_s).size(), 1);
    }

    void opensSettingsOnRequest_data()
    {
        QTest::addColumn<std::optional<SettingsScreenTab>>("requested");
        QTest::addColumn<SettingsScreenTab>("opened");
        QTest::newRow("no tab") << std::optional<SettingsScreenTab>() << SettingsScreenTab::general;
        QTest::newRow("shortcuts") << std::optional(SettingsScreenTab::shortcuts) << SettingsScreenTab::shortcuts;
        QTest::newRow("account") << std::optional(SettingsScreenTab::account) << SettingsScreenTab::account;
    }

    void opensSettingsOnRequest()
    {
        QFETCH(std::optional<SettingsScreenTab>, requested);
        QFETCH(SettingsScreenTab, opened);
        const auto frame = makeFrame();
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        frame->showMinimized();
        SettingsShortcutRequests::shared().post(requested);
        const auto presentation = frame->container().navigationCoordinator().settingsPresentation();
        QVERIFY(presentation.has_value());
        QCOMPARE(presentation->initialTab, opened);
        QVERIFY(!frame->isMinimized());
        QVERIFY(frame->container().settingsSheet() != nullptr);
    }

    void settingsRequestWithoutAUserStartsSignIn()
    {
        AuthHarness signedOut;
        const auto auth = signedOut.makeViewModel();
        MainSplitView frame({ *auth, recorder(), *m_updates, m_recording->dependencies.recordingsRepository, nullptr,
            nullptr, m_shortcutSettingsStore, {}, {}, m_recording->pendingNoteEdits, {}, {},
            m_askAI->viewModelDependencies() });
        SettingsShortcutRequests::shared().post(SettingsScreenTab::general);
        QTRY_COMPARE(signedOut.openedURLs.size(), 1);
        QVERIFY(!frame.container().navigationCoordinator().settingsPresentation());
        QVERIFY(frame.container().settingsSheet() == nullptr);
    }

    // The window a signed-in user sees, on every route and with the sign-out guard, in both looks.
    void rendersTheSignedInWindow_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersTheSignedInWindow()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        const auto frame = makeFrame();
        MainContainerView &container = frame->container();
        for (const SideMenuDestination destination : allSideMenuDestinations) {
            container.selectSidebarDestination(destination);
            QImage image;
            QRect sidebar;
            QRect detail;
            const auto picture = [&] {
                image = renderScreen(*frame, appearance, u"main-"_s + rawValue(destination), windowSize);
                const qreal ratio = image.devicePixelRatio();
                sidebar = QRect(0, 0, int(MainContainerView::sidebarWidth * ratio), image.height());
                detail = QRect(sidebar.right() + 1, 0, image.width() - sidebar.width(), int(120 * ratio));
                return !image.isNull() && drawnShare(image, background, detail) > 0.005;
            };
            // The detail fills in once its data has come and it has been laid out, which a loaded machine
            // takes its time over: the picture is taken again until it has, and one that stays blank fails.
            QTRY_VERIFY2(picture(), qPrintable(u"the detail of %1 rendered blank"_s.arg(rawValue(destination))));
            QVERIFY2(drawnShare(image, background, sidebar) > 0.01, "the sidebar rendered blank");
        }

        // The window's smallest size still fits the sidebar and the widest detail.
        container.selectSidebarDestination(SideMenuDestination::dictation);
        const QImage smallest = renderScreen(*frame, appearance, u"main-smallest"_s, minimumWindowSize);
        QCOMPARE(smallest.deviceIndependentSize().toSize(), minimumWindowSize);
        QVERIFY(frame->minimumSizeHint().width() <= minimumWindowSize.width());

        m_recording->startRecording();
        const QImage note = renderScreen(*frame, appearance, u"main-note"_s, windowSize);
        QVERIFY2(drawnShare(note, background, QRect(0, 0, note.width(), int(120 * note.devicePixelRatio()))) > 0.005,
            "the note rendered blank");
        waitForTask(recorder().cancelRecording());
        m_recording->startRecording();

        container.selectSidebarDestination(SideMenuDestination::home);
        container.navigationCoordinator().setPath({});
        const QImage window = renderScreen(*frame, appearance, u"main-settings"_s, windowSize);
        container.sideMenu()->settingsIcon()->click();
        QTest::qWait(250);
        const QImage sheet = container.settingsSheet()->grab().toImage();
        QVERIFY2(drawnShare(sheet, background, sheet.rect()) > 0.005, "the settings sheet rendered blank");
        keepShot(withAlert(window, sheet), u"main-settings"_s, appearance);
        std::optional<SeenAlert> confirmation;
        std::optional<SeenAlert> alert;
        answerNextAlert(confirmation, u"Sign out"_s, [&alert] { answerNextAlert(alert); });
        container.settingsSheet()->screen().signOutButton()->click();
        QVERIFY(confirmation.has_value());
        QVERIFY(alert.has_value());
        QVERIFY2(drawnShare(alert->picture, background, alert->picture.rect()) > 0.01, "the alert rendered blank");
        keepShot(withAlert(window, alert->picture), u"main-signout-guard"_s, appearance);
    }

    // The player bar floats centred over the foot of the list page while the player has a note, and
    // goes with the list page when a note covers the frame.
    void placesThePlayerBarOverTheFootOfTheDetail()
    {
        const RecordingViewModel::Dependencies &services = recorder().dependencies();
        AudioPlaybackManager player({ { services.recordingService, services.recordingsRepository,
                                          services.activeRecordingSessionStore, nullptr },
            QString() });
        MainSplitView frame({ *m_auth, recorder(), *m_updates, m_recording->dependencies.recordingsRepository, nullptr,
            nullptr, m_shortcutSettingsStore, &player, {}, m_recording->pendingNoteEdits, {}, {},
            m_askAI->viewModelDependencies() });
        frame.resize(windowSize);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        MainContainerView &container = frame.container();
        AudioPlayerView *bar = container.playerBar();
        QVERIFY(bar != nullptr);
        QVERIFY(!bar->isVisible());

        // Shown from the moment the note is asked for, while its address is still being looked up.
        player.playRecording(u"note-1"_s);
        QVERIFY(bar->isVisible());
        const QRect card = QRect(bar->mapTo(&container, QPoint(0, 0)), bar->size())
                               .adjusted(AudioPlayerView::shadowMargin, AudioPlayerView::shadowMargin,
                                   -AudioPlayerView::shadowMargin, -AudioPlayerView::shadowMargin);
        QCOMPARE(card.width(), AudioPlayerView::barWidth);
        const int detailCentre
            = MainContainerView::sidebarWidth + (container.width() - MainContainerView::sidebarWidth) / 2;
        QVERIFY2(qAbs(card.center().x() - detailCentre) <= 1,
            qPrintable(u"card centre %1, detail centre %2"_s.arg(card.center().x()).arg(detailCentre)));
        // On Home it stands above the Ask AI dock, which keeps the foot.
        const int chatTop = container.askAIContainer()->askAIView()->mapTo(&container, QPoint(0, 0)).y();
        QCOMPARE(chatTop - (card.bottom() + 1), MainContainerView::playerBarBottomSpacing);

        Recording note(u"note-1"_s, QDateTime::currentDateTimeUtc());
        container.navigationCoordinator().pushNotes(note);
        QVERIFY(!bar->isVisibleTo(&frame));
        container.navigationCoordinator().setPath({});
        player.stop();
        QVERIFY(!bar->isVisible());
    }

    // The player bar and the Home screen's Ask AI chat stand clear of each other, so that neither
    // covers the other: the bar above the dock's field and record button, or above the open chat, at
    // the window's smallest size, its default size and the full width of the screen, in both looks.
    void thePlayerBarStandsClearOfTheAskAIChat_data()
    {
        QTest::addColumn<QString>("width");
        QTest::addColumn<bool>("chatOpen");
        QTest::addColumn<Appearance>("appearance");
        for (const char *width : { "smallest", "default", "full" }) {
            for (const bool chatOpen : { false, true }) {
                for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
                    QTest::addRow("%s, chat %s, %s", width, chatOpen ? "open" : "docked",
                        appearance == Appearance::dark ? "dark" : "light")
                        << QString::fromLatin1(width) << chatOpen << appearance;
                }
            }
        }
    }

    void thePlayerBarStandsClearOfTheAskAIChat()
    {
        QFETCH(QString, width);
        QFETCH(bool, chatOpen);
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        LocalPlayer player(recorder().dependencies());
        const auto frame = makeFrame(&player.manager);
        MainContainerView &container = frame->container();
        AskAIView *chat = container.askAIContainer()->askAIView();
        if (chatOpen) {
            chat->collapsedDock()->openButton()->click();
        }
        player.playPaused();
        const QSize size = width == u"full"_s
            ? QSize(QGuiApplication::primaryScreen()->availableGeometry().width(), windowSize.height())
            : width == u"default"_s ? windowSize
                                    : minimumWindowSize;
        const QImage image = renderScreen(
            *frame, appearance, u"main-player-bar-%1-%2"_s.arg(width, chatOpen ? u"open"_s : u"docked"_s), size);
        QCOMPARE(image.deviceIndependentSize().toSize(), size);

        AudioPlayerView *bar = container.playerBar();
        QVERIFY(bar != nullptr && bar->isVisible());
        const QRect card = playerCard(*bar);
        const QRect detail(
            MainContainerView::sidebarWidth, 0, frame->width() - MainContainerView::sidebarWidth, frame->height());
        QVERIFY(detail.contains(card));
        // What a click at the middle of the bar reaches is the bar, not something over it.
        QWidget *atCard = frame->childAt(card.center());
        QVERIFY(atCard == bar || bar->isAncestorOf(atCard));
        AskAICollapsedDockView *dock = chat->collapsedDock();
        const QList<QWidget *> others = chatOpen ? QList<QWidget *> { chat->panel() }
                                                 : QList<QWidget *> { dock->openButton(), dock->recordButton() };
        for (QWidget *other : others) {
            QVERIFY(other->isVisible());
            const QRect otherRect = inWindow(*other, other->rect());
            QVERIFY2(!card.intersects(otherRect),
                qPrintable(u"the bar's card %1,%2 %3×%4 meets the %5 at %6,%7 %8×%9"_s.arg(card.x())
                               .arg(card.y())
                               .arg(card.width())
                               .arg(card.height())
                               .arg(other->accessibleName().isEmpty() ? u"chat"_s : other->accessibleName())
                               .arg(otherRect.x())
                               .arg(otherRect.y())
                               .arg(otherRect.width())
                               .arg(otherRect.height())));
            QVERIFY(detail.contains(otherRect));
            QWidget *atOther = frame->childAt(otherRect.center());
            QVERIFY(atOther == other || other->isAncestorOf(atOther));
        }
        QVERIFY2(drawnShare(image, SemanticColors::forAppearance(appearance).windowBackground,
                     QRect(card.topLeft() * image.devicePixelRatio(), card.size() * image.devicePixelRatio()))
                > 0.05,
            "the player bar rendered blank");
    }

    // Where no chat is, the bar stands centred over the foot of the detail, beside the sidebar rather
    // than across it, from the first time the window shows.
    void thePlayerBarStandsOverTheDetailWhereNoChatIs_data()
    {
        QTest::addColumn<SideMenuDestination>("destination");
        QTest::addColumn<bool>("fullWidth");
        QTest::addColumn<Appearance>("appearance");
        for (const SideMenuDestination destination : { SideMenuDestination::dictation, SideMenuDestination::search }) {
            for (const bool fullWidth : { false, true }) {
                for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
                    QTest::addRow("%s, %s, %s", qPrintable(rawValue(destination)), fullWidth ? "full" : "smallest",
                        appearance == Appearance::dark ? "dark" : "light")
                        << destination << fullWidth << appearance;
                }
            }
        }
    }

    void thePlayerBarStandsOverTheDetailWhereNoChatIs()
    {
        QFETCH(SideMenuDestination, destination);
        QFETCH(bool, fullWidth);
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        LocalPlayer player(recorder().dependencies());
        const auto frame = makeFrame(&player.manager);
        MainContainerView &container = frame->container();
        container.selectSidebarDestination(destination);
        player.playPaused();
        const QSize size = fullWidth
            ? QSize(QGuiApplication::primaryScreen()->availableGeometry().width(), windowSize.height())
            : minimumWindowSize;
        const QImage image = renderScreen(*frame, appearance,
            u"main-player-bar-%1-%2"_s.arg(rawValue(destination), fullWidth ? u"full"_s : u"smallest"_s), size);

        AudioPlayerView *bar = container.playerBar();
        QVERIFY(bar != nullptr && bar->isVisible());
        const QRect card = playerCard(*bar);
        const QRect detail(
            MainContainerView::sidebarWidth, 0, frame->width() - MainContainerView::sidebarWidth, frame->height());
        QVERIFY2(qAbs(card.center().x() - detail.center().x()) <= 1,
            qPrintable(u"card centre %1, detail centre %2"_s.arg(card.center().x()).arg(detail.center().x())));
        QCOMPARE(detail.bottom() - card.bottom(), MainContainerView::playerBarBottomSpacing);
        QVERIFY2(drawnShare(image, SemanticColors::forAppearance(appearance).windowBackground,
                     QRect(card.topLeft() * image.devicePixelRatio(), card.size() * image.devicePixelRatio()))
                > 0.05,
            "the player bar rendered blank");
    }

    // Only the keyboard rings a sidebar row. Leaving Search with the mouse while its field has the
    // keyboard leaves no ring on Search, nor on the row clicked, and neither does a change of screen
    // that no click made while the user types there, nor closing the Ask AI chat from its field;
    // Shift+Tab then rings the row it reaches, until the next click.
    // From Home, keys alone reach the notes, open the second, come back to its row and open its actions
    // menu under its "…".
    void keysAloneOpenANoteAndComeBackToItsRow()
    {
        const auto frame = homeWithThreeNotes();
        MainContainerView &container = frame->container();
        auto *list = frame->findChild<RecordingListView *>();
        QWindow *keys = frame->windowHandle();
        tabToList(*keys, *list);
        QCOMPARE(QApplication::focusWidget(), list);

        QTest::keyClick(keys, Qt::Key_Down);
        QTest::keyClick(keys, Qt::Key_Return);
        QCOMPARE(container.navigationCoordinator().path().size(), 1);
        QCOMPARE(container.navigationCoordinator().path().constFirst().recording.id, u"n2"_s);
        QTRY_VERIFY(container.noteDetail() != nullptr && container.noteDetail()->isVisible());

        QTest::keyClick(keys, Qt::Key_Escape);
        QVERIFY(container.navigationCoordinator().path().isEmpty());
        QTRY_COMPARE(QApplication::focusWidget(), list);
        QVERIFY(list->showsFocusRing());
        QTest::keyClick(keys, Qt::Key_Menu);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu != nullptr);
        const QRect row = *list->rowRect(u"n2"_s);
        const QRect button = list->row(u"n2"_s)->menuButtonRect(row, list->previews());
        QCOMPARE(menu->pos(), list->viewport()->mapToGlobal(button.bottomLeft() + QPoint(0, 4)));
        menu->close();
    }

    void everyTabStopShowsWhereItIs_data() { rendersTheSignedInWindow_data(); }

    // Every Tab stop of Home and of a note's screen is on screen and shows that it has the keyboard; the
    // note's title rings itself, beyond the caret it shows.
    void everyTabStopShowsWhereItIs()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        const auto frame = homeWithThreeNotes();
        MainContainerView &container = frame->container();
        auto *list = frame->findChild<RecordingListView *>();
        QList<QWidget *> home;
        const QStringList homeFaults = invisibleStops(*frame, home);
        QVERIFY2(homeFaults.isEmpty(), qPrintable(homeFaults.join(u'\n')));
        QVERIFY(home.contains(list));

        container.navigationCoordinator().pushNotes(list->rows().at(1)->recording());
        QTRY_VERIFY(container.noteDetail() != nullptr && container.noteDetail()->isVisible());
        // The switch shows once the note's detail is in.
        auto *tabs = container.noteDetail()->findChild<MacNotesDetailTabs *>();
        QTRY_VERIFY(tabs->button(u"Transcript"_s) != nullptr && tabs->button(u"Transcript"_s)->isVisible());
        QList<QWidget *> note;
        const QStringList noteFaults = invisibleStops(*frame, note);
        QVERIFY2(noteFaults.isEmpty(), qPrintable(noteFaults.join(u'\n')));

        const auto title = std::find_if(
            note.begin(), note.end(), [](const QWidget *stop) { return stop->accessibleName() == u"Title"_s; });
        QVERIFY(title != note.end());
        QStringList names;
        for (const QWidget *stop : std::as_const(note)) {
            names.append(stop->accessibleName());
        }
        QVERIFY2(names.contains(u"Summary"_s) && names.contains(u"Transcript"_s), qPrintable(names.join(u", "_s)));
        QWidget &field = **title;
        const QRect inner(field.mapTo(frame.get(), QPoint()), field.size());
        field.setFocus(Qt::TabFocusReason);
        const QImage ringed = frame->grab().toImage();
        field.clearFocus();
        const QImage plain = frame->grab().toImage();
        const QRect band = inner.adjusted(-6, -6, 6, 6);
        QVERIFY2(changedShare(ringed, plain, QRect(band.left(), band.top(), band.width(), 6)) > 0.05,
            "the title shows no ring around it");
        keepShot(ringed, u"note-title-keyboard"_s, appearance);
    }

    void onlyKeyboardFocusRingsASidebarRow()
    {
        const auto frame = makeFrame();
        frame->resize(windowSize);
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame.get()));
        MainContainerView &container = frame->container();
        QAbstractButton *search = container.sideMenu()->row(SideMenuDestination::search);
        QAbstractButton *home = container.sideMenu()->row(SideMenuDestination::home);
        QAbstractButton *dictation = container.sideMenu()->row(SideMenuDestination::dictation);
        const QImage searchUnringed = search->grab().toImage();
        const QImage homeSelected = home->grab().toImage();

        QTest::mouseClick(search, Qt::LeftButton);
        QCOMPARE(container.selectedSidebarDestination(), SideMenuDestination::search);
        QTRY_VERIFY(container.detail()->isAncestorOf(QApplication::focusWidget()));
        QTest::mouseClick(home, Qt::LeftButton);
        QCOMPARE(container.selectedSidebarDestination(), SideMenuDestination::home);
        QTest::qWait(50);
        QCOMPARE(search->grab().toImage(), searchUnringed);
        QCOMPARE(home->grab().toImage(), homeSelected);

        QTest::mouseClick(search, Qt::LeftButton);
        QTRY_VERIFY(container.detail()->isAncestorOf(QApplication::focusWidget()));
        const QImage dictationUnringed = dictation->grab().toImage();
        QTest::keyClicks(QApplication::focusWidget(), u"standup"_s);
        container.selectSidebarDestination(SideMenuDestination::home);
        QTest::qWait(50);
        for (QAbstractButton *row : { search, dictation }) {
            QCOMPARE(row->grab().toImage(), row == search ? searchUnringed : dictationUnringed);
        }
        QCOMPARE(home->grab().toImage(), homeSelected);

        AskAIView *chat = container.askAIContainer()->askAIView();
        QTest::mouseClick(chat->collapsedDock()->openButton(), Qt::LeftButton);
        QTRY_VERIFY(chat->isAncestorOf(QApplication::focusWidget()));
        QTest::mouseClick(chat->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!chat->isExpanded());
        QTest::qWait(50);
        QCOMPARE(search->grab().toImage(), searchUnringed);
        QCOMPARE(dictation->grab().toImage(), dictationUnringed);

        home->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(home, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), search);
        QVERIFY2(search->grab().toImage() != searchUnringed, "Shift+Tab left no ring on the row it reached");
        // Back to the mouse: the ring goes with the focus to the row clicked, which shows none.
        QTest::mouseClick(home, Qt::LeftButton);
        QCOMPARE(search->grab().toImage(), searchUnringed);
        QCOMPARE(home->grab().toImage(), homeSelected);
    }

    // Every scrolling area of the window's screens, and of the panels and sheets they open, scrolls
    // with the kit's overlay scroller.
    void everyScrollingAreaUsesTheOverlayScroller_data()
    {
        QTest::addColumn<QString>("screen");
        for (const char *screen : { "home with the chat open", "meetings", "dictation", "search", "note",
                 "settings: account", "settings: general", "settings: shortcuts", "settings: team", "language picker",
                 "sign-in", "meeting panel chat" }) {
            QTest::newRow(screen) << QString::fromLatin1(screen);
        }
    }

    void everyScrollingAreaUsesTheOverlayScroller()
    {
        QFETCH(QString, screen);
        const auto frame = makeFrame();
        frame->resize(windowSize);
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        MainContainerView &container = frame->container();
        QWidget *root = frame.get();
        // The screens outside the frame, each after what it shows.
        std::unique_ptr<AuthHarness> signedOut;
        std::unique_ptr<AuthViewModel> signedOutAuth;
        std::unique_ptr<MeetingPanelAskAIViewModel> meetingChat;
        std::unique_ptr<QWidget> standalone;
        if (screen == u"home with the chat open") {
            container.askAIContainer()->askAIView()->collapsedDock()->openButton()->click();
        } else if (screen == u"meetings") {
            container.selectSidebarDestination(SideMenuDestination::meetings);
        } else if (screen == u"dictation") {
            container.selectSidebarDestination(SideMenuDestination::dictation);
        } else if (screen == u"search") {
            container.selectSidebarDestination(SideMenuDestination::search);
        } else if (screen == u"note") {
            Recording note(u"note-7"_s, QDateTime::currentDateTime());
            note.title = u"Standup"_s;
            note.isProcessed = true;
            container.navigationCoordinator().pushNotes(note);
        } else if (screen.startsWith(u"settings: "_s) || screen == u"language picker") {
            container.sideMenu()->settingsIcon()->click();
            SettingsSheet *sheet = container.settingsSheet();
            QVERIFY(sheet != nullptr);
            const QString tab = screen.mid(10);
            sheet->screen().selectTab(tab == u"account"_s ? SettingsScreenTab::account
                    : tab == u"shortcuts"_s               ? SettingsScreenTab::shortcuts
                    : tab == u"team"_s                    ? SettingsScreenTab::team
                                                          : SettingsScreenTab::general);
            root = sheet;
            if (screen == u"language picker") {
                auto *general = sheet->screen().findChild<SettingsGeneralTab *>();
                QVERIFY(general != nullptr);
                general->openLanguagePicker();
                root = general->languagePicker();
                QVERIFY(root != nullptr);
            }
        } else if (screen == u"sign-in") {
            signedOut = std::make_unique<AuthHarness>();
            signedOutAuth = signedOut->makeViewModel();
            standalone = std::make_unique<AuthLandingView>(*signedOutAuth);
            root = standalone.get();
        } else {
            m_askAI->service.route("POST", u"/api/ai-chat-thread/recording/ask"_s)
                .respond(HttpResponse::json(QJsonObject {
                    { u"id"_s, 42 }, { u"title"_s, u"Standup"_s }, { u"related_messages"_s, QJsonArray {} } }));
            const auto clock = std::make_shared<ManualClock>();
            meetingChat = std::make_unique<MeetingPanelAskAIViewModel>(
                MeetingPanelAskAIViewModel::Dependencies { m_askAI->chatService, clock });
            standalone = std::make_unique<MeetingPanelAskAIView>(
                *meetingChat, u"rec-1"_s, [] { return QString(); }, clock);
            standalone->resize(326, 380);
            root = standalone.get();
        }
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root->window()));
        QTest::qWait(100);
        QVERIFY(!root->findChildren<QAbstractScrollArea *>().isEmpty() || qobject_cast<QAbstractScrollArea *>(root));
        const QStringList faults = classicScrolling(*root);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // The frame's sidebar in the moment after signing out: the account button at its foot.
    void rendersTheSignedOutSidebar_data() { rendersTheSignedInWindow_data(); }

    void rendersTheSignedOutSidebar()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        AuthHarness signedOut;
        const auto auth = signedOut.makeViewModel();
        MainSplitView frame({ *auth, recorder(), *m_updates, m_recording->dependencies.recordingsRepository, nullptr,
            nullptr, m_shortcutSettingsStore, {}, {}, m_recording->pendingNoteEdits, {}, {},
            m_askAI->viewModelDependencies() });
        QVERIFY(frame.container().sideMenu() == nullptr);
        SettingsButton *button = frame.container().settingsButton();
        QVERIFY(button != nullptr);
        const QImage image = renderScreen(frame, appearance, u"main-signed-out"_s, windowSize);
        const qreal ratio = image.devicePixelRatio();
        QVERIFY(button->width() >= 220);
        const QRect foot = QRect(button->mapTo(&frame, QPoint()), button->size());
        QVERIFY2(drawnShare(image, SemanticColors::forAppearance(appearance).windowBackground,
                     QRect(foot.topLeft() * ratio, foot.size() * ratio))
                > 0.02,
            "the account button rendered blank");
    }
};

// The account button of the signed-out sidebar.
class SettingsButtonTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<RecordingSessionFixture> m_recording;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    void init()
    {
        m_recording = std::make_unique<RecordingSessionFixture>(*m_bus);
        static_cast<void>(m_recording->makeController());
    }

    void cleanup() { m_recording.reset(); }
    void cleanupTestCase() { m_bus.reset(); }

    void showsTheUserOrOffersSignIn_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("signed out") << false << std::optional<QString>() << u"Login"_s;
        QTest::newRow("name") << true << std::optional(u"Ada Lovelace"_s) << u"Ada Lovelace"_s;
        QTest::newRow("no name") << true << std::optional<QString>() << u"ada@example.com"_s;
        QTest::newRow("empty name") << true << std::optional(QString()) << QString();
    }

    void showsTheUserOrOffersSignIn()
    {
        QFETCH(bool, signedIn);
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, label);
        AuthHarness harness;
        if (signedIn) {
            harness.signInAs(userJSON(7, u"ada@example.com"_s, true, name));
        }
        const auto auth = harness.makeViewModel();
        int actions = 0;
        SettingsButton button(*auth, *m_recording->controller, [&actions] { ++actions; });
        QCOMPARE(button.labelText(), label);
        button.click();
        QCOMPARE(actions, signedIn ? 0 : 1);
        QCOMPARE(button.accountSheet() != nullptr, signedIn);
    }

    void cannotBeClickedWhileSigningIn()
    {
        AuthHarness harness;
        const auto auth = harness.makeViewModel();
        int actions = 0;
        SettingsButton button(*auth, *m_recording->controller, [&actions] { ++actions; });
        auth->signInWithBrowser();
        QVERIFY(auth->isLoading());
        QCOMPARE(button.labelText(), u"Logging in..."_s);
        QVERIFY(!button.isEnabled());
        button.click();
        QCOMPARE(actions, 0);
    }

    void accountSheetSignOutWaitsForTheRecording()
    {
        AuthHarness harness;
        harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s));
        const auto auth = harness.makeViewModel();
        SettingsButton button(*auth, *m_recording->controller, [] {});
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        button.click();
        QVERIFY(button.accountSheet() != nullptr);

        m_recording->startRecording();
        std::optional<SeenAlert> alert;
        answerNextAlert(alert);
        button.accountSheet()->logoutButton()->click();
        QVERIFY(alert.has_value());
        QCOMPARE(alert->text, u"Recording in Progress"_s);
        QVERIFY(auth->isAuthenticated());
        QVERIFY(button.accountSheet() != nullptr);

        waitForTask(m_recording->controller->cancelRecording());
        button.accountSheet()->logoutButton()->click();
        QVERIFY(!auth->isAuthenticated());
        QVERIFY(button.accountSheet() == nullptr);
        QCOMPARE(button.labelText(), u"Login"_s);
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(MainContainerViewTest)
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsButtonTest)
#include "MainContainerViewTest.moc"
