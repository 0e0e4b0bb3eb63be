#include "ui/shell/MainContainerView.h"
#include "accounts/AuthViewModel.h"
#include "dictation/DictationsRepository.h"
#include "dictation/ShortcutSettingsStore.h"
#include "foundation/APIClient.h"
#include "foundation/HTTPSession.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "notes/AudioPlaybackManager.h"
#include "notes/NavigationCoordinator.h"
#include "recordings/DatabaseManager.h"
#include "recordings/RecordingsDBRepositoryImpl.h"
#include "recordings/RecordingsRepository.h"
#include "support/AccountsTestHarness.h"
#include "support/AskAITestSupport.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/ScreenRendering.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "support/UpdateManagerRig.h"
#include "ui/askai/AskAIContainerView.h"
#include "ui/dictation/DictationListView.h"
#include "ui/notes/AudioPlayerView.h"
#include "ui/notes/MacSearchView.h"
#include "ui/notes/RecordingListView.h"
#include "ui/notes/detail/MacNotesDetailView.h"
#include "ui/settings/SettingsSheet.h"
#include "ui/settings/account/SettingsAccountSheetView.h"
#include "ui/shell/MainSplitView.h"
#include "ui/shell/SettingsButton.h"
#include "ui/shell/SettingsShortcutRequests.h"
#include "ui/shell/SideMenu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QMessageBox>
#include <QPainter>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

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

    [[nodiscard]] RecordingViewModel &recorder() { return *m_recording->controller; }
    [[nodiscard]] std::unique_ptr<MainSplitView> makeFrame()
    {
        return std::make_unique<MainSplitView>(MainContainerView::Dependencies { *m_auth, recorder(), *m_updates,
            m_recording->dependencies.recordingsRepository, nullptr,
            std::make_shared<RecordingsDBRepositoryImpl>(
                m_recording->databaseManager->databaseQueue(), nullptr, m_recording->log.logger()),
            m_shortcutSettingsStore, {}, {}, {}, {}, {}, m_askAI->viewModelDependencies() });
    }
    [[nodiscard]] qsizetype userRequests() const { return m_harness->requestsTo(u"/api/auth/me"_s).size(); }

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
            nullptr, m_shortcutSettingsStore, {}, {}, {}, {}, {}, m_askAI->viewModelDependencies() });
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
            const QImage image = renderScreen(*frame, appearance, u"main-"_s + rawValue(destination), windowSize);
            QVERIFY(!image.isNull());
            const qreal ratio = image.devicePixelRatio();
            const QRect sidebar(0, 0, int(MainContainerView::sidebarWidth * ratio), image.height());
            const QRect detail(sidebar.right() + 1, 0, image.width() - sidebar.width(), int(120 * ratio));
            QVERIFY2(drawnShare(image, background, sidebar) > 0.01, "the sidebar rendered blank");
            QVERIFY2(drawnShare(image, background, detail) > 0.005, "the detail rendered blank");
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
            nullptr, m_shortcutSettingsStore, &player, {}, {}, {}, {}, m_askAI->viewModelDependencies() });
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
        QCOMPARE(container.height() - (card.bottom() + 1), MainContainerView::playerBarBottomSpacing);

        Recording note(u"note-1"_s, QDateTime::currentDateTimeUtc());
        container.navigationCoordinator().pushNotes(note);
        QVERIFY(!bar->isVisibleTo(&frame));
        container.navigationCoordinator().setPath({});
        player.stop();
        QVERIFY(!bar->isVisible());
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
            nullptr, m_shortcutSettingsStore, {}, {}, {}, {}, {}, m_askAI->viewModelDependencies() });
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
