#include "support/AccountsTestHarness.h"

#include "accounts/KeychainTokenManager.h"
#include "askai/repository/AskAIChatRepository.h"
#include "askai/service/AIChatServiceImpl.h"
#include "dictation/DictationsRepository.h"
#include "foundation/Cancellation.h"
#include "foundation/UserDefaults.h"
#include "support/AskAITestSupport.h"
#include "support/ManualClock.h"
#include "support/PrivateSessionBus.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "ui/ListNotice.h"
#include "ui/dictation/DictationListView.h"
#include "ui/dictation/DictationsListViewModel.h"
#include "ui/notes/RecordingListView.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr const char *unansweringKeyringMarker = "KESTRELUNE_TEST_WITH_UNANSWERING_KEYRING";
constexpr int keyringPatience = 30000;

const QString keyringErrorMessage = u"Your sign-in could not be saved: no system keyring is available. Start or "
                                    u"unlock your keyring (Secret Service) and try again."_s;
const QString questionPath = u"/api/ai-chat-thread/v2/stream"_s;

// Lets every keyring call the model makes run into the time limit, checking on the way that none
// gives up a moment early, until `done` holds; false when it does not come to that.
bool outwaitKeyring(ManualClock &clock, const std::function<bool()> &done)
{
    for (int call = 0; call < 8; ++call) {
        if (!QTest::qWaitFor([&] { return done() || clock.pendingSleeps() > 0; }, keyringPatience)) {
            return false;
        }
        if (done()) {
            return true;
        }
        clock.advance(KeyringItem::answerTimeLimit - 1ms);
        if (clock.pendingSleeps() == 0 || done()) {
            qWarning("a keyring call ended before its time limit");
            return false;
        }
        clock.advance(1ms);
    }
    return QTest::qWaitFor(done, keyringPatience);
}

// The notes store of a list screen, over a database of its own, for a test that is not one of the
// store's own tests.
class NotesStore : public RecordingsRepositoryFixture {
public:
    NotesStore() { setUpFixture(); }
    ~NotesStore() { tearDownFixture(); }
    NotesStore(const NotesStore &) = delete;
    NotesStore &operator=(const NotesStore &) = delete;

    // The Meetings list of a repository that asks through `apiClient`.
    [[nodiscard]] std::unique_ptr<RecordingListView> meetingsList(
        std::shared_ptr<APIClientProtocol> apiClient, AuthViewModel &auth)
    {
        RecordingListView::Dependencies dependencies;
        dependencies.recordingsRepository = makeRepository(std::move(apiClient));
        dependencies.activeRecordingSessionStore = m_sessions;
        dependencies.recordingUploadHandoff = m_handoff;
        dependencies.appLogger = m_logger;
        dependencies.authViewModel = &auth;
        dependencies.clock = std::make_shared<ManualClock>();
        auto list = std::make_unique<RecordingListView>(std::move(dependencies), 2, u"Meetings"_s);
        list->resize(760, 600);
        return list;
    }
};

enum class ListKind { meetings, dictation };

// A list screen under test: the widget, its failure notice (null while none shows) and whether it
// shows the page the service gave.
struct ListScreen {
    std::unique_ptr<QWidget> widget;
    std::function<ListNotice *()> notice;
    std::function<bool()> showsPage;
};

// The one dictation the service holds.
Dictation dictation()
{
    Dictation dictation;
    dictation.id = u"3"_s;
    dictation.duration = 4000;
    dictation.transcript = u"Call the plumber about the kitchen sink."_s;
    dictation.model = u"soniox"_s;
    dictation.createdAt = QDateTime(QDate(2024, 5, 3), QTime(9, 5), Qt::UTC);
    return dictation;
}

ListScreen meetingsScreen(NotesStore &notes, AuthHarness &harness, AuthViewModel &auth)
{
    std::unique_ptr<RecordingListView> list = notes.meetingsList(harness.apiClient, auth);
    RecordingListView *view = list.get();
    return { std::move(list), [view] { return view->notice(); },
        [view] { return view->row(u"planning"_s) != nullptr; } };
}

ListScreen dictationScreen(const QTemporaryDir &folder, AuthHarness &harness, AuthViewModel &auth)
{
    DictationsRepository::Dependencies dependencies;
    dependencies.apiClient = harness.apiClient;
    dependencies.defaults = std::make_shared<UserDefaults>(folder.filePath(u"dictations.json"_s));
    dependencies.deviceInfo = [] { return DeviceInfo {}; };
    auto list = std::make_unique<DictationListView>(
        new DictationsListViewModel(std::make_shared<DictationsRepository>(std::move(dependencies))), 0, 8,
        std::make_shared<ManualClock>());
    list->askAgainWhenKeyringAnswers(auth);
    list->resize(760, 600);
    DictationListView *view = list.get();
    return { std::move(list), [view] { return view->notice(); },
        [view] { return view->rowRect(dictation().id).has_value(); } };
}

} // namespace

Q_DECLARE_METATYPE(ListKind)

// A keyring that cannot be read. Mostly one that has hung: a stand-in owns the Secret Service's name
// and answers no call, or gnome-keyring stopped in its tracks. Nothing waits for it longer than the
// time limit, and only once for everything that wants the token meanwhile; the launch then says that
// the keyring could not be read rather than deciding that nobody is signed in, the sign-in flows say
// that the keyring did not keep the sign-in, a signed-in user's requests are held back, and the next
// attempt asks the keyring again. Also gnome-keyring with its collection locked, and gnome-keyring
// restarted between two tries. GDBus keeps the first bus connection of a process for its whole life,
// so each case runs in a child process of this test executable that starts a bus of its own before
// anything reaches for one.
class UnansweringKeyringTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void launchLeavesTheDecisionOpenOnceTheTimeLimitHasPassed()
    {
        if (!runsInChild()) {
            return;
        }
        QTemporaryDir folder;
        PrivateSessionBus bus;
        QVERIFY(bus.start(folder.path(), PrivateSessionBus::Keyring::unanswering));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        const auto clock = std::make_shared<ManualClock>();
        AuthHarness harness(
            std::make_shared<KeychainTokenManager>(u"auth_token"_s, u"com.kestrelune.app.auth"_s, clock));
        const QByteArray cache = QJsonDocument(userJSON(7, u"ada@example.com"_s)).toJson();
        harness.defaults->set(u"cached_current_user"_s, cache);
        harness.defaults->set(u"pending_verification_auth"_s, true);

        const auto model = harness.makeViewModel();
        QSignalSpy checked(model.get(), &AuthViewModel::storedTokenChecked);
        QVERIFY(!model->hasCheckedStoredToken());
        QVERIFY(outwaitKeyring(*clock, [&] { return model->hasCheckedStoredToken(); }));
        QCOMPARE(checked.count(), 1);
        QVERIFY(!model->isAuthenticated());
        QCOMPARE(model->currentUser(), std::nullopt);
        QCOMPARE(model->storedTokenError(), TokenStorageError(TokenStorageError::Kind::noAnswer));
        QVERIFY(!model->isCheckingStoredToken());
        QCOMPARE(harness.logEntries(u"No usable auth token on launch"_s).size(), 0);
        QCOMPARE(harness.logEntries(u"Stored auth token could not be read"_s).size(), 1);
        // Whatever the keyring holds may still belong to these: nothing of them is removed.
        QCOMPARE(harness.defaults->data(u"cached_current_user"_s), std::optional<QByteArray>(cache));
        QVERIFY(harness.defaults->contains(u"pending_verification_auth"_s));
    }

    // Every request wants the token. Those asked for while the keyring is being asked wait for that
    // one answer; once it has failed, the next ones go out at once, without it.
    void requestsShareOneTimeLimitAndDoNotWaitAgain()
    {
        if (!runsInChild()) {
            return;
        }
        QTemporaryDir folder;
        PrivateSessionBus bus;
        QVERIFY(bus.start(folder.path(), PrivateSessionBus::Keyring::unanswering));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        const auto clock = std::make_shared<ManualClock>();
        AuthHarness harness(
            std::make_shared<KeychainTokenManager>(u"auth_token"_s, u"com.kestrelune.app.auth"_s, clock));
        harness.service.route("POST", u"/api/auth/check-email"_s)
            .respond(HttpResponse::json(QJsonObject { { u"exists"_s, true } }));
        const auto model = harness.makeViewModel();
        const auto answered = std::make_shared<int>(0);
        const auto checkEmail = [&harness, answered] {
            startDetached([](std::shared_ptr<AuthService> service, std::shared_ptr<int> count) -> QCoro::Task<void> {
                const QString email = u"ada@example.com"_s;
                static_cast<void>(co_await service->checkEmail(email));
                ++*count;
            }(harness.authService, answered));
        };
        for (int request = 0; request < 3; ++request) {
            checkEmail();
        }
        QVERIFY(QTest::qWaitFor([&] { return clock->pendingSleeps() > 0; }, keyringPatience));
        QCOMPARE(clock->pendingSleeps(), 1);

        clock->advance(KeyringItem::answerTimeLimit);
        QTRY_COMPARE_WITH_TIMEOUT(*answered, 3, keyringPatience);
        QVERIFY(model->hasCheckedStoredToken());
        QCOMPARE(model->storedTokenError(), TokenStorageError(TokenStorageError::Kind::noAnswer));
        for (const RecordedRequest &request : harness.requestsTo(u"/api/auth/check-email"_s)) {
            QVERIFY(!request.headers.contains("Authorization"));
        }

        checkEmail();
        checkEmail();
        QTRY_COMPARE_WITH_TIMEOUT(*answered, 5, keyringPatience);
        QCOMPARE(clock->pendingSleeps(), 0);
    }

    // The token stays in a keyring that has hung; once it answers again, trying again signs in.
    void tryingAgainWithAKeyringThatNowAnswersSignsIn()
    {
        if (!runsInChild()) {
            return;
        }
        QTemporaryDir folder;
        PrivateSessionBus bus;
        QVERIFY(bus.start(folder.path()));
        // Stored by another program, so that this process first meets the keyring that has hung.
        QProcess store;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address);
        store.setProcessEnvironment(environment);
        store.start(u"secret-tool"_s,
            { u"store"_s, u"--label=token"_s, u"service"_s, u"com.kestrelune.app.auth"_s, u"account"_s,
                u"auth_token"_s });
        QVERIFY2(store.waitForStarted(10000), "secret-tool is needed");
        store.write("tok-kept");
        store.closeWriteChannel();
        QVERIFY(store.waitForFinished(keyringPatience));
        QCOMPARE(store.exitCode(), 0);
        QVERIFY(bus.replaceKeyring(PrivateSessionBus::Keyring::unanswering));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        const auto clock = std::make_shared<ManualClock>();
        AuthHarness harness(
            std::make_shared<KeychainTokenManager>(u"auth_token"_s, u"com.kestrelune.app.auth"_s, clock));
        harness.defaults->set(u"cached_current_user"_s, QJsonDocument(userJSON(7, u"ada@example.com"_s)).toJson());
        const auto model = harness.makeViewModel();
        QVERIFY(outwaitKeyring(*clock, [&] { return model->hasCheckedStoredToken(); }));
        QCOMPARE(model->storedTokenError(), TokenStorageError(TokenStorageError::Kind::noAnswer));

        QVERIFY(bus.replaceKeyring(PrivateSessionBus::Keyring::gnome));
        model->checkStoredTokenAgain();
        QVERIFY(model->isCheckingStoredToken());
        QTRY_VERIFY_WITH_TIMEOUT(model->isAuthenticated(), keyringPatience);
        QCOMPARE(model->currentUser()->id, 7);
        QCOMPARE(model->storedTokenError(), std::nullopt);
        QVERIFY(!model->isCheckingStoredToken());
        QCOMPARE(harness.logEntries(u"Existing auth token found on launch"_s).size(), 1);
    }

    // Gnome-keyring with its collection locked and the unlock prompt dismissed: the token is there,
    // the keyring just will not give it.
    void aLockedKeyringSaysSoInsteadOfSigningOut()
    {
        if (!runsInChild()) {
            return;
        }
        QTemporaryDir folder;
        PrivateSessionBus bus;
        QVERIFY(bus.start(folder.path()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        AuthHarness harness(std::make_shared<KeychainTokenManager>(u"auth_token"_s, u"com.kestrelune.app.auth"_s));
        waitForTask(harness.tokens->saveToken(u"tok-locked"_s));
        harness.defaults->set(u"cached_current_user"_s, QJsonDocument(userJSON(7, u"ada@example.com"_s)).toJson());
        QVERIFY(bus.lockKeyring());

        const auto model = harness.makeViewModel();
        QTRY_VERIFY_WITH_TIMEOUT(model->hasCheckedStoredToken(), keyringPatience);
        QCOMPARE(model->storedTokenError(), TokenStorageError(TokenStorageError::Kind::locked));
        QVERIFY(!model->isAuthenticated());
        QVERIFY(harness.defaults->contains(u"cached_current_user"_s));
        QCOMPARE(harness.logEntries(u"No usable auth token on launch"_s).size(), 0);
    }

    // The keyring daemon restarted between two tries, as a user does to get past a locked keyring: the
    // next try reaches the new daemon, and so does every read after a later restart.
    void tryingAgainAfterTheKeyringRestartedSignsIn()
    {
        if (!runsInChild()) {
            return;
        }
        QTemporaryDir folder;
        PrivateSessionBus bus;
        QVERIFY(bus.start(folder.path()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        AuthHarness harness(std::make_shared<KeychainTokenManager>(u"auth_token"_s, u"com.kestrelune.app.auth"_s));
        waitForTask(harness.tokens->saveToken(u"tok-kept"_s));
        harness.defaults->set(u"cached_current_user"_s, QJsonDocument(userJSON(7, u"ada@example.com"_s)).toJson());
        QVERIFY(bus.lockKeyring());
        const auto model = harness.makeViewModel();
        QTRY_VERIFY_WITH_TIMEOUT(model->hasCheckedStoredToken(), keyringPatience);
        QCOMPARE(model->storedTokenError(), TokenStorageError(TokenStorageError::Kind::locked));

        // The new daemon unlocks the same keyring as it starts.
        QVERIFY(bus.replaceKeyring(PrivateSessionBus::Keyring::gnome));
        model->checkStoredTokenAgain();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isCheckingStoredToken(), keyringPatience);
        QCOMPARE(model->storedTokenError(), std::nullopt);
        QVERIFY(model->isAuthenticated());
        QCOMPARE(model->currentUser()->id, 7);

        QVERIFY(bus.replaceKeyring(PrivateSessionBus::Keyring::gnome));
        QCOMPARE(waitForTask(harness.tokens->lookupToken()), (TokenLookup { u"tok-kept"_s, std::nullopt }));
    }

    // The keyring hangs while a user is signed in. A question to Ask AI waits for it once, up to the time
    // limit, and is then not sent: without its token the service would refuse it. The question says why,
    // the window shows the keyring's message as at launch, and later questions are held back at once.
    // Once the keyring answers again, trying again lets the next question go out with the token.
    void aKeyringThatHangsWhileSignedInHoldsBackTheRequestsThatNeedTheToken()
    {
        if (!runsInChild()) {
            return;
        }
        QTemporaryDir folder;
        PrivateSessionBus bus;
        QVERIFY(bus.start(folder.path()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        const auto clock = std::make_shared<ManualClock>();
        AuthHarness harness(
            std::make_shared<KeychainTokenManager>(u"auth_token"_s, u"com.kestrelune.app.auth"_s, clock));
        harness.signInAs(userJSON(7, u"ada@example.com"_s));
        harness.service.route("POST", questionPath)
            .respond(HttpResponse::of(
                200, contentBlock(u"Ten."_s) + statusBlock(u"finished"_s, 42, 7), "text/event-stream"));
        const auto model = harness.makeViewModel();
        QTRY_VERIFY_WITH_TIMEOUT(model->isAuthenticated(), keyringPatience);
        AskAIChatRepository chat(std::make_shared<AIChatServiceImpl>(harness.apiClient));
        const auto ask = [&chat] {
            chat.activateThread(std::nullopt);
            const QString thread = chat.activeThreadId().value().value_or(QString());
            startDetached(chat.sendMessage(u"Totals?"_s, std::nullopt, false, false, u"all_time"_s));
            return thread;
        };
        const auto answer = [&chat](const QString &thread) {
            const QList<AIChatMessage> entries = chat.threadStates().value().value(thread).entries;
            return entries.isEmpty() || entries.first().isStreaming ? std::optional<QString>() : entries.first().answer;
        };
        const QString keyringAnswer
            = u"Error: "_s + TokenStorageError(TokenStorageError::Kind::noAnswer).errorDescription();

        QVERIFY(bus.suspendKeyring());
        const QString first = ask();
        QVERIFY(outwaitKeyring(*clock, [&] { return answer(first).has_value(); }));
        QCOMPARE(answer(first), std::optional(keyringAnswer));
        QVERIFY(model->isAuthenticated());
        QCOMPARE(model->storedTokenError(), TokenStorageError(TokenStorageError::Kind::noAnswer));

        const QString second = ask();
        QTRY_COMPARE_WITH_TIMEOUT(answer(second), std::optional(keyringAnswer), keyringPatience);
        QCOMPARE(clock->pendingSleeps(), 0);
        for (const RecordedRequest &request : harness.service.requests()) {
            QVERIFY2(request.headers.value("Authorization") == "Bearer stored-token", request.target.constData());
        }
        QCOMPARE(harness.requestsTo(questionPath).size(), 0);

        QVERIFY(bus.resumeKeyring());
        model->checkStoredTokenAgain();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isCheckingStoredToken(), keyringPatience);
        QCOMPARE(model->storedTokenError(), std::nullopt);
        QVERIFY(model->isAuthenticated());
        const QString third = ask();
        QTRY_COMPARE_WITH_TIMEOUT(answer(third), std::optional(u"Ten."_s), keyringPatience);
        QCOMPARE(harness.requestsTo(questionPath).size(), 1);
        QCOMPARE(harness.requestsTo(questionPath).first().headers.value("Authorization"), "Bearer stored-token");
    }

    void aListWhosePageTheKeyringHeldBackAsksAgainOnceTheKeyringAnswers_data()
    {
        QTest::addColumn<ListKind>("kind");
        QTest::addColumn<QString>("pagePath");
        QTest::addColumn<QString>("noticeTitle");
        QTest::newRow("meetings") << ListKind::meetings << u"/api/recordings"_s << u"Couldn’t update your meetings"_s;
        QTest::newRow("dictation") << ListKind::dictation << u"/api/dictations"_s << u"Couldn’t load your dictations"_s;
    }

    // The keyring hangs while a list asks for its first page: the page is held back, and the list says
    // that the keyring did not answer rather than blaming the connection. Once the keyring answers
    // again after its Try again, the list asks for the page once more, by itself.
    void aListWhosePageTheKeyringHeldBackAsksAgainOnceTheKeyringAnswers()
    {
        if (!runsInChild()) {
            return;
        }
        QFETCH(ListKind, kind);
        QFETCH(QString, pagePath);
        QFETCH(QString, noticeTitle);
        QTemporaryDir folder;
        PrivateSessionBus bus;
        QVERIFY(bus.start(folder.path()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        const auto clock = std::make_shared<ManualClock>();
        AuthHarness harness(
            std::make_shared<KeychainTokenManager>(u"auth_token"_s, u"com.kestrelune.app.auth"_s, clock));
        harness.signInAs(userJSON(7, u"ada@example.com"_s));
        QJsonObject meeting = detailJSON(u"planning"_s, u"2024-05-03T09:05:00Z"_s);
        meeting.insert(u"recording_type"_s, 2);
        harness.service.route("GET", u"/api/recordings"_s).respond(jsonBody(page({ meeting }, false, 1)));
        harness.service.route("GET", u"/api/recordings/all"_s).respond(HttpResponse::json(QJsonArray { meeting }));
        harness.service.route("GET", u"/api/dictations"_s)
            .respond(HttpResponse::json(QJsonObject { { u"data"_s, QJsonArray { dictation().toJSON() } },
                { u"meta"_s, QJsonObject { { u"has_more"_s, false }, { u"last_id"_s, 3 } } } }));
        harness.service.route("GET", u"/api/dictations/stats"_s)
            .respond(HttpResponse::json(QJsonObject { { u"total_word_count"_s, 6 }, { u"dictation_wpm"_s, 120 } }));
        const auto model = harness.makeViewModel();
        QTRY_VERIFY_WITH_TIMEOUT(model->isAuthenticated(), keyringPatience);
        NotesStore notes;
        const ListScreen list = kind == ListKind::meetings ? meetingsScreen(notes, harness, *model)
                                                           : dictationScreen(folder, harness, *model);

        QVERIFY(bus.suspendKeyring());
        list.widget->show();
        // A list asks for its page again whenever the app becomes active. Here that happens while the
        // keyring hangs, not whenever the display gets round to it, so it cannot add a request later.
        list.widget->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(list.widget.get()));
        QVERIFY(outwaitKeyring(*clock, [&] { return list.notice() != nullptr; }));
        QCOMPARE(model->storedTokenError(), TokenStorageError(TokenStorageError::Kind::noAnswer));
        QCOMPARE(list.notice()->title(), noticeTitle);
        QCOMPARE(list.notice()->detail(), TokenStorageError(TokenStorageError::Kind::noAnswer).errorDescription());
        QCOMPARE(harness.requestsTo(pagePath).size(), 0);

        QVERIFY(bus.resumeKeyring());
        model->checkStoredTokenAgain();
        // The copy of every note, held back with the page, may list the meeting from this computer
        // under the notice before the page asked again arrives: only the page takes the notice away.
        QTRY_VERIFY_WITH_TIMEOUT(list.showsPage() && list.notice() == nullptr, keyringPatience);
        QCOMPARE(model->storedTokenError(), std::nullopt);
        QCOMPARE(harness.requestsTo(pagePath).size(), 1);
        QCOMPARE(harness.requestsTo(pagePath).first().headers.value("Authorization"), "Bearer stored-token");
    }

    void emailSignInShowsTheKeyringErrorAndTheNextAttemptAsksAgain()
    {
        if (!runsInChild()) {
            return;
        }
        QTemporaryDir folder;
        PrivateSessionBus bus;
        QVERIFY(bus.start(folder.path(), PrivateSessionBus::Keyring::unanswering));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        const auto clock = std::make_shared<ManualClock>();
        AuthHarness harness(
            std::make_shared<KeychainTokenManager>(u"auth_token"_s, u"com.kestrelune.app.auth"_s, clock));
        harness.service.route("POST", u"/api/auth/login"_s)
            .respond(authAnswer(u"tok-kept-later"_s, userJSON(7, u"ada@example.com"_s, true)));
        const auto model = harness.makeViewModel();
        QVERIFY(outwaitKeyring(*clock, [&] { return model->hasCheckedStoredToken(); }));

        model->setEmail(u"ada@example.com"_s);
        model->setPassword(u"secret"_s);
        model->signIn();
        QVERIFY(outwaitKeyring(*clock, [&] { return model->errorMessage().has_value(); }));
        QCOMPARE(model->errorMessage(), std::optional<QString>(keyringErrorMessage));
        QVERIFY(!model->isAuthenticated());
        QVERIFY(!model->isLoading());
        QCOMPARE(harness.requestsTo(u"/api/auth/login"_s).size(), 1);

        // The keyring is back: the same sign-in asks it again and keeps the token.
        QVERIFY(bus.replaceKeyring(PrivateSessionBus::Keyring::gnome));
        model->signIn();
        QTRY_VERIFY_WITH_TIMEOUT(model->isAuthenticated(), keyringPatience);
        QCOMPARE(model->errorMessage(), std::nullopt);
        QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(u"tok-kept-later"_s));
    }

    void browserCallbackShowsTheKeyringError()
    {
        if (!runsInChild()) {
            return;
        }
        QTemporaryDir folder;
        PrivateSessionBus bus;
        QVERIFY(bus.start(folder.path(), PrivateSessionBus::Keyring::unanswering));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        const auto clock = std::make_shared<ManualClock>();
        AuthHarness harness(
            std::make_shared<KeychainTokenManager>(u"auth_token"_s, u"com.kestrelune.app.auth"_s, clock));
        const auto model = harness.makeViewModel();
        QVERIFY(outwaitKeyring(*clock, [&] { return model->hasCheckedStoredToken(); }));
        model->signInWithBrowser();
        const QString state = harness.webAuthService->pendingState().value_or(QString());

        const auto accepted = std::make_shared<std::optional<bool>>();
        startDetached(
            [](QCoro::Task<bool> handling, std::shared_ptr<std::optional<bool>> result) -> QCoro::Task<void> {
                *result = co_await std::move(handling);
            }(harness.webAuthService->handleCallback(QUrl(u"kestrelune://callback?token=tok-browser&state="_s + state,
                                                                                            QUrl::StrictMode)),
                                                                                            accepted));
        QVERIFY(outwaitKeyring(*clock, [&] { return accepted->has_value(); }));
        QCOMPARE(*accepted, std::optional<bool>(false));
        QCOMPARE(model->errorMessage(), std::optional<QString>(keyringErrorMessage));
        QVERIFY(!model->isAuthenticated());
        QVERIFY(!model->isBrowserLoading());
    }

private:
    // In the parent: runs the current test function in a child and checks it passed; gives false. In
    // the child: gives true, and the test function does its work.
    bool runsInChild()
    {
        if (qEnvironmentVariableIsSet(unansweringKeyringMarker)) {
            return true;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(unansweringKeyringMarker), u"1"_s);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // A row of a table runs alone.
        QString function = QString::fromLatin1(QTest::currentTestFunction());
        if (const char *row = QTest::currentDataTag()) {
            function += u':' + QString::fromLatin1(row);
        }
        child.start(QCoreApplication::applicationFilePath(), { u"UnansweringKeyringTest"_s, function });
        const bool finished = child.waitForFinished(120000);
        const QByteArray report = child.readAll();
        if (!finished) {
            child.kill();
        }
        [&] {
            QVERIFY2(finished, report.constData());
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, report.constData());
        }();
        return false;
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(UnansweringKeyringTest)

#include "UnansweringKeyringTest.moc"
