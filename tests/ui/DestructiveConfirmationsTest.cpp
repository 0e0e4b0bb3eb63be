#include "accounts/AuthViewModel.h"
#include "app/AppShortcutCoordinator.h"
#include "app/StopAndQuitFlow.h"
#include "dictation/DictationsRepository.h"
#include "dictation/ShortcutSettingsStore.h"
#include "foundation/APIClient.h"
#include "foundation/HTTPSession.h"
#include "foundation/UserDefaults.h"
#include "notes/NavigationCoordinator.h"
#include "platform/update/UpdateError.h"
#include "settings/service/SettingsRepository.h"
#include "settings/service/SettingsService.h"
#include "support/AccountsTestHarness.h"
#include "support/AlertFit.h"
#include "support/AskAITestSupport.h"
#include "support/ManualClock.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/ScreenRendering.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "ui/RevealFolder.h"
#include "ui/SymbolImage.h"
#include "ui/dictation/DictationListView.h"
#include "ui/dictation/DictationsListViewModel.h"
#include "ui/notes/RecordingListView.h"
#include "ui/notes/detail/MacNotesDetailView.h"
#include "ui/recording/PermissionGuidanceWindow.h"
#include "ui/settings/SettingsScreen.h"
#include "ui/shell/SignOutGuard.h"
#include "ui/update/UpdateAlertPresenter.h"
#include "update/AppUpdateManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What a confirmation showed, read the moment it was up.
struct SeenConfirmation {
    QMessageBox::ButtonRole defaultRole = QMessageBox::InvalidRole;
    QMessageBox::ButtonRole focusRole = QMessageBox::InvalidRole;
    QMessageBox::ButtonRole escapeRole = QMessageBox::InvalidRole;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QImage iconPicture;
    qreal iconRatio = 1;
    QImage picture;
    QStringList textFaults;
};

QMessageBox *shownMessageBox()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(window); box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// Answers the next alert that comes up, as a user would, with the key on the button that has the focus
// (or on the alert itself); alerts that block while they are up are answered from inside their loop.
void answerNextConfirmation(std::optional<SeenConfirmation> &seen, Qt::Key key)
{
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen, key] {
        QMessageBox *box = shownMessageBox();
        if (box == nullptr || !QTest::qWaitForWindowExposed(box)) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        QTest::qWait(50);
        SeenConfirmation shown;
        shown.defaultRole = box->defaultButton() ? box->buttonRole(box->defaultButton()) : QMessageBox::InvalidRole;
        if (auto *focused = qobject_cast<QAbstractButton *>(box->focusWidget())) {
            shown.focusRole = box->buttonRole(focused);
        }
        shown.escapeRole = box->escapeButton() ? box->buttonRole(box->escapeButton()) : QMessageBox::InvalidRole;
        shown.icon = box->icon();
        shown.iconPicture = box->iconPixmap().toImage();
        shown.iconRatio = box->iconPixmap().devicePixelRatio();
        shown.picture = box->grab().toImage();
        shown.textFaults = alertTextFaults(*box);
        seen = shown;
        QTest::keyClick(box->focusWidget() != nullptr ? box->focusWidget() : box, key);
    });
    poll->start();
}

QJsonObject memoJSON()
{
    QJsonObject memo = detailJSON(u"memo"_s, u"2024-05-03T09:05:00Z"_s, 15);
    memo.insert(u"is_processed"_s, true);
    memo.insert(u"recording_type"_s, 1);
    memo.insert(u"transcript"_s, u"Picked up the groceries and called the garage about the brakes."_s);
    return memo;
}

void trigger(QMenu *menu, const QString &entry)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == entry) {
            action->trigger();
            return;
        }
    }
    QFAIL(qPrintable(u"no entry "_s + entry));
}

} // namespace

// Every question asked before something that cannot be undone, on its own screen over the loopback
// service: Return and Escape both leave things as they were, the safe button is the default, and the
// alert shows the application's icon rather than one of the toolkit's. With the other alerts of the
// application, each shows its title and message whole.
class DestructiveConfirmationsTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

    // A recording under way, for the alerts that ask about one: made the first time one is needed.
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<RecordingSessionFixture> m_recording;
    std::unique_ptr<StopAndQuitFlow> m_stopAndQuit;
    std::unique_ptr<UpdateAlertPresenter> m_updateAlerts;
    std::unique_ptr<PermissionManagerV2> m_permissions;

    std::unique_ptr<AuthHarness> m_harness;
    std::unique_ptr<AuthViewModel> m_auth;
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<NavigationCoordinator> m_navigation;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QWidget> m_screen;
    AskAIConversationRig m_askAI;
    int m_logouts = 0;
    int m_recordingCancels = 0;

    void showScreen(QWidget *screen, QSize size)
    {
        m_screen.reset(screen);
        screen->resize(size);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen));
    }

    // Opens the named confirmation on its screen; answers how many harmful requests or acts followed.
    [[nodiscard]] std::function<qsizetype()> openConfirmation(const QString &confirmation)
    {
        if (confirmation == u"note in the list"_s) {
            RecordingListView::Dependencies dependencies;
            dependencies.recordingsRepository = m_repository;
            dependencies.activeRecordingSessionStore = m_sessions;
            dependencies.recordingUploadHandoff = m_handoff;
            dependencies.authViewModel = m_auth.get();
            dependencies.navigationCoordinator = m_navigation.get();
            dependencies.clock = m_clock;
            auto *list = new RecordingListView(std::move(dependencies), std::nullopt, u"Home"_s);
            showScreen(list, QSize(760, 600));
            [&] { QTRY_VERIFY(list->row(u"memo"_s) != nullptr); }();
            std::unique_ptr<QMenu> menu(list->makeActionsMenu(*list->row(u"memo"_s)));
            trigger(menu.get(), u"Delete"_s);
            return [this] { return requests("DELETE", u"/api/recordings/memo"_s).size(); };
        }
        if (confirmation == u"note screen"_s) {
            const Recording note = repository().recordings().constFirst();
            m_navigation->pushNotes(note);
            MacNotesDetailView::Dependencies dependencies;
            dependencies.authViewModel = m_auth.get();
            dependencies.navigationCoordinator = m_navigation.get();
            dependencies.recordingsRepository = m_repository;
            dependencies.activeRecordingSessionStore = m_sessions;
            dependencies.pendingNoteEdits = m_pendingNoteEdits;
            dependencies.clock = m_clock;
            dependencies.askAI = m_askAI.viewModelDependencies();
            auto *screen = new MacNotesDetailView(note, std::move(dependencies));
            showScreen(screen, QSize(1000, 720));
            std::unique_ptr<QMenu> menu(screen->makeActionsMenu());
            trigger(menu.get(), u"Delete"_s);
            return [this] {
                return requests("DELETE", u"/api/recordings/memo"_s).size() + (m_navigation->path().isEmpty() ? 1 : 0);
            };
        }
        if (confirmation == u"dictation"_s) {
            DictationsRepository::Dependencies dependencies;
            dependencies.apiClient
                = std::make_shared<APIClient>(m_api->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                    []() -> QCoro::Task<std::optional<QString>> { co_return u"b"_s; });
            dependencies.defaults = std::make_shared<UserDefaults>(m_folder->filePath(u"defaults.json"_s));
            dependencies.deviceInfo = [] { return DeviceInfo {}; };
            auto *view = new DictationListView(
                new DictationsListViewModel(std::make_shared<DictationsRepository>(std::move(dependencies))), 0, 8,
                m_clock);
            showScreen(view, QSize(960, 640));
            [&] { QTRY_COMPARE(view->viewModel().dictations().size(), 1); }();
            view->requestDeletion(view->viewModel().dictations().constFirst());
            return [this] { return requests("DELETE", u"/api/dictations/2"_s).size(); };
        }
        if (confirmation == u"sign out"_s) {
            const auto defaults = std::make_shared<UserDefaults>(m_folder->filePath(u"settings.json"_s));
            SettingsScreen::Dependencies dependencies { .authViewModel = *m_auth,
                .shortcutSettingsStore = std::make_shared<ShortcutSettingsStore>(defaults, u"shortcuts"_s),
                .imageLoader = nullptr,
                .paths = AppPaths(m_folder->filePath(u"support"_s), m_folder->filePath(u"config"_s)),
                .appInfo = AppInfo(QJsonObject { { u"WebAppURL"_s, u"https://app.kestrelune.test"_s } }),
                .openURL = [](const QUrl &) { return true; },
                .displayName = std::nullopt,
                .settingsRepository = std::make_shared<SettingsRepository>(
                    std::make_shared<SettingsService>(m_harness->apiClient, QString())) };
            auto *settings = new SettingsScreen(
                std::move(dependencies), *m_auth->currentUser(), SettingsScreenTab::general, [] {},
                [this] { ++m_logouts; });
            showScreen(settings, settings->size());
            settings->signOutButton()->click();
            return [this] { return qsizetype(m_logouts); };
        }
        m_recordingCancels += presentCancelRecordingConfirmation() ? 1 : 0;
        return [this] { return qsizetype(m_recordingCancels); };
    }

    // Opens the named alert, or the named question, as the application shows it.
    void openAlert(const QString &alert)
    {
        const QStringList confirmations
            = { u"note in the list"_s, u"note screen"_s, u"dictation"_s, u"sign out"_s, u"cancel recording"_s };
        if (confirmations.contains(alert)) {
            static_cast<void>(openConfirmation(alert));
            return;
        }
        auto *window = new QWidget;
        showScreen(window, QSize(1000, 720));
        if (alert == u"recording in progress"_s) {
            if (!m_bus) {
                m_bus = std::make_unique<PrivateSystemBus>();
                QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
            }
            m_recording = std::make_unique<RecordingSessionFixture>(*m_bus);
            static_cast<void>(m_recording->makeController());
            m_recording->startRecording();
            m_stopAndQuit = std::make_unique<StopAndQuitFlow>(
                *m_recording->controller, *window, StopAndQuitFlow::Dependencies { [] {}, [] {} });
            m_stopAndQuit->quitCompletely();
        } else if (alert == u"sign-out blocked"_s) {
            showSignOutBlockedAlert(window);
        } else if (alert == u"folder not opened"_s) {
            makeFolderNotOpenedAlert(m_folder->filePath(u"Kestrelune/RecordingRecovery"_s))->show();
        } else if (alert.startsWith(u"update"_s)) {
            m_updateAlerts = std::make_unique<UpdateAlertPresenter>(window);
            AppcastItem release;
            release.displayVersion = u"1.4.2"_s;
            if (alert == u"update available"_s) {
                m_updateAlerts->showAlert(u"Update Available"_s, AppUpdateManager::updateAvailableText(release), {});
            } else if (alert == u"update not found"_s) {
                m_updateAlerts->showAlert(u"You're up to date."_s, AppUpdateManager::upToDateText(u"1.0.0"_s), {});
            } else {
                m_updateAlerts->showAlert(u"Couldn’t check for updates"_s,
                    UpdateError(UpdateError::Kind::feedUnavailable).errorDescription(), {});
            }
        } else if (alert == u"dictation failed"_s) {
            static_cast<void>(openConfirmation(u"dictation"_s));
        } else if (alert == u"permission guidance"_s) {
            m_permissions = std::make_unique<PermissionManagerV2>(
                PermissionManagerV2::Probes { [] { return true; }, [] { return false; }, [] { return true; } });
            new PermissionGuidanceWindow(*m_permissions);
            m_permissions->openSystemSettings(PermissionManagerV2::PermissionKind::screenRecording);
        }
    }

private Q_SLOTS:
    void init()
    {
        setUpFixture();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_harness = std::make_unique<AuthHarness>();
        m_harness->signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada Lovelace"_s));
        m_auth = m_harness->makeViewModel();
        m_clock = std::make_shared<ManualClock>();
        m_navigation = std::make_unique<NavigationCoordinator>();
        m_folder = std::make_unique<QTemporaryDir>();
        m_logouts = 0;
        m_recordingCancels = 0;
        m_api->route("GET", u"/api/recordings/all"_s).respond(HttpResponse::json(QJsonArray {}));
        m_pages.insert(1, page({ memoJSON() }, false, 1));
        loadFirstPage();
        m_api->route("DELETE", u"/api/recordings/memo"_s).respond(HttpResponse::json(QJsonObject {}));
        Dictation dictation;
        dictation.id = u"2"_s;
        dictation.duration = 4000;
        dictation.transcript = u"Remind me to send the quarterly numbers to Priya."_s;
        dictation.createdAt = QDateTime::currentDateTimeUtc().addSecs(-600);
        m_api->route("GET", u"/api/dictations"_s)
            .respond(HttpResponse::json(QJsonObject { { u"data"_s, QJsonArray { dictation.toJSON() } },
                { u"meta"_s, QJsonObject { { u"has_more"_s, false } } } }));
        m_api->route("GET", u"/api/dictations/stats"_s)
            .respond(HttpResponse::json(QJsonObject { { u"total_word_count"_s, 12 }, { u"dictation_wpm"_s, 90 } }));
        m_api->route("DELETE", u"/api/dictations/2"_s).respond(HttpResponse::of(204));
    }

    void cleanup()
    {
        QApplication::setPalette(paletteFor(Appearance::light));
        m_permissions.reset();
        m_updateAlerts.reset();
        m_stopAndQuit.reset();
        if (m_recording) {
            waitForTask(m_recording->controller->cancelRecording());
            m_recording.reset();
        }
        m_screen.reset();
        m_folder.reset();
        m_navigation.reset();
        m_auth.reset();
        m_harness.reset();
        tearDownFixture();
    }

    void returnAndEscapeLeaveThingsAsTheyWere_data()
    {
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Appearance>("appearance");
        for (const QString &confirmation :
            { u"note in the list"_s, u"note screen"_s, u"dictation"_s, u"sign out"_s, u"cancel recording"_s }) {
            QTest::newRow(qPrintable(confirmation + u", Return, light"_s))
                << confirmation << Qt::Key_Return << Appearance::light;
            QTest::newRow(qPrintable(confirmation + u", Escape, dark"_s))
                << confirmation << Qt::Key_Escape << Appearance::dark;
        }
    }

    void returnAndEscapeLeaveThingsAsTheyWere()
    {
        QFETCH(QString, confirmation);
        QFETCH(Qt::Key, key);
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        std::optional<SeenConfirmation> seen;
        answerNextConfirmation(seen, key);
        const std::function<qsizetype()> harm = openConfirmation(confirmation);
        QTRY_VERIFY(seen.has_value());
        QTRY_VERIFY(shownMessageBox() == nullptr);
        QTest::qWait(150);
        QCOMPARE(harm(), 0);

        QCOMPARE(seen->defaultRole, QMessageBox::RejectRole);
        QCOMPARE(seen->focusRole, QMessageBox::RejectRole);
        QCOMPARE(seen->escapeRole, QMessageBox::RejectRole);
        QCOMPARE(seen->icon, QMessageBox::NoIcon);
        QVERIFY(!seen->iconPicture.isNull());
        const QSize iconSize = (QSizeF(seen->iconPicture.size()) / seen->iconRatio).toSize();
        QCOMPARE(seen->iconPicture, renderSymbol(u"ic_app_logo"_s, iconSize, std::nullopt, seen->iconRatio).toImage());

        const QString name = u"confirmation-"_s + QString(confirmation).replace(u' ', u'-') + u'-'
            + (appearance == Appearance::dark ? u"dark"_s : u"light"_s);
        const QString folder = QCoreApplication::applicationDirPath() + u"/screens"_s;
        QDir().mkpath(folder);
        seen->picture.save(folder + u'/' + name + u".png"_s);
        QVERIFY2(
            drawnShare(seen->picture, SemanticColors::forAppearance(appearance).windowBackground, seen->picture.rect())
                > 0.01,
            "the confirmation rendered blank");
    }

    // Every question and alert of the application is wide enough for its title, on its frame and in
    // the alert, on one line, and for its message on one line up to the kit's measure, beyond which it
    // wraps at the measure.
    void everyAlertShowsItsTitleAndMessageWhole_data()
    {
        QTest::addColumn<QString>("alert");
        QTest::addColumn<Appearance>("appearance");
        Appearance appearance = Appearance::light;
        for (const QString &alert :
            { u"note in the list"_s, u"note screen"_s, u"dictation"_s, u"sign out"_s, u"cancel recording"_s,
                u"recording in progress"_s, u"sign-out blocked"_s, u"folder not opened"_s, u"update available"_s,
                u"update not found"_s, u"update check failed"_s, u"dictation failed"_s, u"permission guidance"_s }) {
            QTest::newRow(qPrintable(alert)) << alert << appearance;
            appearance = appearance == Appearance::light ? Appearance::dark : Appearance::light;
        }
    }

    void everyAlertShowsItsTitleAndMessageWhole()
    {
        QFETCH(QString, alert);
        QFETCH(Appearance, appearance);
        if (alert == u"recording in progress"_s && QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        QApplication::setPalette(paletteFor(appearance));
        std::optional<SeenConfirmation> seen;
        answerNextConfirmation(seen, Qt::Key_Escape);
        openAlert(alert);
        if (alert == u"dictation failed"_s) {
            // The question is answered; the deletion then fails.
            QTRY_VERIFY(seen.has_value());
            seen.reset();
            answerNextConfirmation(seen, Qt::Key_Escape);
            qobject_cast<DictationListView *>(m_screen.get())->viewModel().setErrorMessage(QString());
        }
        QTRY_VERIFY(seen.has_value());
        QTRY_VERIFY(shownMessageBox() == nullptr);

        const QString folder = QCoreApplication::applicationDirPath() + u"/screens"_s;
        QDir().mkpath(folder);
        seen->picture.save(u"%1/alert-%2-%3.png"_s.arg(
            folder, QString(alert).replace(u' ', u'-'), appearance == Appearance::dark ? u"dark"_s : u"light"_s));
        QVERIFY2(
            drawnShare(seen->picture, SemanticColors::forAppearance(appearance).windowBackground, seen->picture.rect())
                > 0.01,
            "the alert rendered blank");
        QVERIFY2(seen->textFaults.isEmpty(), qPrintable(seen->textFaults.join(u'\n')));
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(DestructiveConfirmationsTest)
#include "DestructiveConfirmationsTest.moc"
