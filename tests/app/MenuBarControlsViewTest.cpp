/*
 * Checks the tray icon's menu: which items it lists, whether they can be chosen, where they lead
 * and how the menu and the folder alert look when rendered. One private bus serves the whole
 * class, while each test gets a new recording fixture and builds its own sign-in state, update
 * manager and Menu. The Menu struct wires the view to counters and a list of folders, so a test
 * triggers an action and reads what arrived. Tests that change the sign-in, recording or update
 * state do so through the real objects and then read the view's actions.
 */
#include "app/MenuBarControlsView.h"
#include "accounts/AuthViewModel.h"
#include "foundation/AppLogger.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/UserDefaults.h"
#include "platform/desktop/FileManager.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "support/AccountsTestHarness.h"
#include "support/AlertFit.h"
#include "support/NoDocumentLauncher.h"
#include "support/PrivateSystemBus.h"
#include "support/RecordingSessionFixture.h"
#include "support/ScreenRendering.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"
#include "support/UpdateManagerRig.h"
#include "ui/RevealFolder.h"
#include "update/AppUpdateManager.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTest>
#include <QTextDocument>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// The build number is the same for each release made here; the tests vary no more than the version
// shown to the user.
AppcastItem release(const QString &displayVersion)
{
    AppcastItem item;
    item.version = u"142"_s;
    item.displayVersion = displayVersion;
    return item;
}

// The tests call this before makeViewModel, so the sign-in is in place when the view model is
// made.
void signIn(AuthHarness &harness)
{
    harness.signInAs(userJSON(7, u"ada@example.com"_s, true, u"Ada"_s));
}

// One visible entry of the menu: its title ("—" for a separator), whether it can be chosen.
QStringList visibleItems(const QMenu &menu)
{
    QStringList items;
    for (const QAction *action : menu.actions()) {
        // A hidden action stays in the menu's list, so it must be skipped here. That is how a
        // missing "Start Recording" shows up when signed out.
        if (!action->isVisible()) {
            continue;
        }
        if (action->isSeparator()) {
            items.append(u"—"_s);
        } else {
            // The suffix puts title and state in one string, so a single list comparison covers
            // both.
            items.append(action->text() + (action->isEnabled() ? QString() : u" (disabled)"_s));
        }
    }
    return items;
}

// The title must match in full, which keeps "Quit" apart from "Quit completely". Hidden actions
// are found too, and null means that no action has the title.
QAction *actionNamed(const QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == title) {
            return action;
        }
    }
    return nullptr;
}

// The alert on screen, if any.
QMessageBox *shownAlert()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // The top-level list also holds hidden windows, such as an alert closed but not yet
        // deleted, hence the check for visibility.
        if (auto *alert = qobject_cast<QMessageBox *>(window); alert != nullptr && alert->isVisible()) {
            return alert;
        }
    }
    return nullptr;
}

QPushButton *buttonNamed(const QMessageBox &alert, const QString &title)
{
    for (QAbstractButton *button : alert.buttons()) {
        if (button->text() == title) {
            return qobject_cast<QPushButton *>(button);
        }
    }
    return nullptr;
}

// What a label shows of rich text, with the invisible break points and unbreakable spaces read as the
// characters they stand for.
QString shownText(const QString &html)
{
    // Loading the text into a document resolves tags and entities, so the result can be compared
    // with a plain path.
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText().remove(QChar(0x200B)).replace(QChar(0x00A0), u' ');
}

// The journal stays out of the tests.
class NoSystemLog final : public SystemLogWriter {
public:
    void write(const SystemLogRecord & /*record*/) override { }
};

} // namespace

// The tray icon's menu over a real sign-in state, a real recording controller and a real update manager.
class MenuBarControlsViewTest : public QObject {
    Q_OBJECT

    struct Menu {
        // Without a way to reveal folders, the folders asked for are only noted.
        Menu(AuthViewModel &auth, RecordingViewModel &recording, AppUpdateManager &updates,
            const std::shared_ptr<AppLogger> &logger, std::function<void(const QString &)> revealFolder = {})
        {
            // The callbacks capture this, so a Menu must stay at the address where it was built
            // for as long as its view lives.
            MenuBarControlsView::Dependencies dependencies;
            dependencies.appLogger = logger;
            dependencies.openMainWindow = [this] { ++opened; };
            dependencies.onQuitCompletely = [this] { ++quitCompletely; };
            dependencies.hideToMenuBar = [this] { ++hidden; };
            // An empty function counts as false, and the folder is then noted in the list. The
            // explicit std::function gives both branches of the conditional the same type.
            dependencies.revealFolder = revealFolder
                ? std::move(revealFolder)
                : std::function<void(const QString &)>([this](const QString &folder) { revealed.append(folder); });
            view = std::make_unique<MenuBarControlsView>(auth, recording, updates, std::move(dependencies));
        }
        std::unique_ptr<MenuBarControlsView> view;
        int opened = 0;
        int quitCompletely = 0;
        int hidden = 0;
        QStringList revealed;
    };

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
            // A skip in initTestCase skips all the tests of the class, since the fixture of each
            // one needs the bus.
            QSKIP("dbus-daemon is not installed");
        }
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    void init()
    {
        m_recording = std::make_unique<RecordingSessionFixture>(*m_bus);
        m_recording->answerUploads();
        // The returned value isn't needed, as the tests reach the controller through the fixture.
        static_cast<void>(m_recording->makeController());
    }

    void cleanup()
    {
        // A test may end while still recording, as the one that logs out can. The session is reset
        // while the fixture that serves it still exists.
        if (m_recording->controller->recordingState() != RecordingViewState::idle) {
            m_recording->controller->resetRecordingSession();
        }
        m_recording.reset();
    }

    // By now cleanup has released the last fixture, which was built on this bus, so the bus can
    // go.
    void cleanupTestCase() { m_bus.reset(); }

    void listsItsItemsInEachRecordingState_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("items");
        // These seven entries end the list in each row; the rows differ in what comes before them.
        const QStringList foot { u"—"_s, u"Check for updates"_s, u"Get logs"_s, u"Open Recovery Folder"_s, u"—"_s,
            u"Quit"_s, u"Quit completely"_s };
        const auto with = [&foot](const QStringList &head) { return head + foot; };
        // Signed out, the recording item is missing altogether rather than disabled.
        QTest::newRow("signed out") << false << u"idle"_s
                                    << with({ u"Open Kestrelune"_s, u"Hide from screen share (disabled)"_s });
        QTest::newRow("idle") << true << u"idle"_s
                              << with({ u"Open Kestrelune"_s, u"Start Recording"_s,
                                     u"Hide from screen share (disabled)"_s });
        QTest::newRow("recording") << true << u"recording"_s
                                   << with({ u"Open Kestrelune"_s, u"Stop Recording"_s,
                                          u"Hide from screen share (disabled)"_s });
        // A paused recording can still be stopped, so the list equals the one for recording.
        QTest::newRow("paused") << true << u"paused"_s
                                << with({ u"Open Kestrelune"_s, u"Stop Recording"_s,
                                       u"Hide from screen share (disabled)"_s });
        QTest::newRow("stopping") << true << u"stopping"_s
                                  << with({ u"Open Kestrelune"_s, u"Stopping Recording... (disabled)"_s,
                                         u"Hide from screen share (disabled)"_s });
    }

    void listsItsItemsInEachRecordingState()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, state);
        QFETCH(QStringList, items);
        AuthHarness harness;
        if (signedIn) {
            signIn(harness);
        }
        const auto auth = harness.makeViewModel();
        UpdateManagerRig rig;
        const auto updates = rig.makeDriven();
        Menu menu(*auth, *m_recording->controller, *updates, harness.logger);
        RecordingViewModel &recording = *m_recording->controller;
        // Holds the unfinished stop, so that the menu can be read while it is under way. It stays
        // empty in the other states.
        std::optional<QCoro::Task<bool>> stopping;
        if (state != u"idle"_s) {
            // The stop holds at the blank recording, which the service answers late.
            m_recording->api.route("POST", u"/api/recordings/new-blank"_s)
                .respond(HttpResponse::json(QJsonObject { { u"recording"_s,
                                                QJsonObject { { u"id"_s, u"rec-42"_s }, { u"duration"_s, 0 },
                                                    { u"created_at"_s, u"2024-06-01T12:00:00Z"_s } } } })
                             .withDelay(std::chrono::milliseconds(state == u"stopping"_s ? 400 : 0)));
            // Pausing and stopping need a running recording, so the start is waited for first.
            waitForTask(recording.startRecording(std::nullopt, std::nullopt));
        }
        if (state == u"paused"_s) {
            recording.pauseRecording();
        } else if (state == u"stopping"_s) {
            // Not waited for here: the stop runs up to its first wait and returns, and the delayed
            // answer of 400 ms leaves time to read the menu in between.
            stopping = recording.stopRecording(false);
        }

        QCOMPARE(visibleItems(*menu.view), items);
        QCOMPARE(actionNamed(*menu.view, u"Hide from screen share"_s)->toolTip(), u"Not available on Linux"_s);
        // The stop must finish before the menu, the view model and the other locals it may still
        // touch go away, and it must report success.
        if (stopping) {
            QVERIFY(waitForTask(std::move(*stopping)));
        }
    }

    // Sign-in and the recording change the menu while it exists.
    void followsSignInAndTheRecording()
    {
        AuthHarness harness;
        signIn(harness);
        const auto auth = harness.makeViewModel();
        UpdateManagerRig rig;
        const auto updates = rig.makeDriven();
        Menu menu(*auth, *m_recording->controller, *updates, harness.logger);

        menu.view->recordingAction()->trigger();
        // The start goes on after trigger() returns, so the state is polled.
        QTRY_COMPARE(m_recording->controller->recordingState(), RecordingViewState::recording);
        QCOMPARE(menu.view->recordingAction()->text(), u"Stop Recording"_s);
        // One trigger must start the engine once.
        QCOMPARE(m_recording->scriptedEngine->startedPaths.size(), 1);

        // Logging out hides the item even though a recording was started from it.
        auth->logout();
        QTRY_VERIFY(!menu.view->recordingAction()->isVisible());
    }

    void theUpdateItemFollowsTheManager_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("updater not started") << u"none"_s << u"Check for updates"_s << true;
        QTest::newRow("started, no check possible yet") << u"started"_s << u"Check for updates"_s << false;
        QTest::newRow("downloading") << u"downloading"_s << u"Downloading..."_s << false;
        QTest::newRow("ready") << u"ready"_s << u"Update app now"_s << true;
    }

    void theUpdateItemFollowsTheManager()
    {
        QFETCH(QString, step);
        QFETCH(QString, title);
        QFETCH(bool, enabled);
        AuthHarness harness;
        const auto auth = harness.makeViewModel();
        UpdateManagerRig rig;
        // The "none" row takes the manager from makeDriven, the others from make. That alone
        // separates the first two rows: same title, but enabled in one and disabled in the other.
        const auto updates = step == u"none"_s ? rig.makeDriven() : rig.make();
        Menu menu(*auth, *m_recording->controller, *updates, harness.logger);
        if (step == u"downloading"_s) {
            updates->updaterWillDownloadUpdate(release(u"1.4.2"_s));
        }
        QList<UpdateChoice> replies;
        if (step == u"ready"_s) {
            updates->updaterDidFindValidUpdate(release(u"1.4.2"_s));
            // Follows the updater's order: the update is found first, then reported ready together
            // with the callback for the user's choice.
            updates->userDriver().showReadyToInstallAndRelaunch(
                [&replies](UpdateChoice choice) { replies.append(choice); });
        }

        QCOMPARE(menu.view->updateAction()->text(), title);
        QCOMPARE(menu.view->updateAction()->isEnabled(), enabled);
        if (step == u"ready"_s) {
            menu.view->updateAction()->trigger();
            // The choice must be sent once, and the manager must know by the time trigger()
            // returns that it is installing.
            QCOMPARE(replies, QList<UpdateChoice> { UpdateChoice::install });
            QVERIFY(updates->isInstallingUpdate());
        }
    }

    void itsActionsReachTheirTargets()
    {
        AuthHarness harness;
        const auto auth = harness.makeViewModel();
        UpdateManagerRig rig;
        const auto updates = rig.makeDriven();
        Menu menu(*auth, *m_recording->controller, *updates, harness.logger);

        actionNamed(*menu.view, u"Open Kestrelune"_s)->trigger();
        // "Quit" is expected to hide the application to the menu bar and "Quit completely" to end
        // it, so each has a counter of its own.
        actionNamed(*menu.view, u"Quit"_s)->trigger();
        actionNamed(*menu.view, u"Quit completely"_s)->trigger();
        actionNamed(*menu.view, u"Open Recovery Folder"_s)->trigger();

        QCOMPARE(menu.opened, 1);
        QCOMPARE(menu.hidden, 1);
        QCOMPARE(menu.quitCompletely, 1);
        const QString root = m_recording->dependencies.recordingRecoveryStore->recoveryRootDirectory().toLocalFile();
        QCOMPARE(menu.revealed, QStringList { root });
        // The path alone isn't enough: the directory must exist on disk by the time it has been
        // asked for.
        QVERIFY(QFileInfo(root).isDir());
    }

    void aFolderNoFileManagerOpensShowsItsPath_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("logs") << u"Get logs"_s;
        QTest::newRow("recovery") << u"Open Recovery Folder"_s;
    }

    // No file viewer on the session bus and no program for folders: the user still gets the path, and
    // copying it says so while the alert stays.
    void aFolderNoFileManagerOpensShowsItsPath()
    {
        QFETCH(QString, item);
        QTemporaryDir folder;
        const FileManager files(m_bus->connection());
        // One function serves both rows: the logs item reaches it through the logger's options,
        // the recovery item through the menu's dependencies.
        const auto reveal = [&files](const QString &path) { revealFolderOrShowPath(files, path); };
        AppLogger::Options options;
        options.logsFolder = folder.filePath(u"Logs"_s);
        options.subsystem = u"test"_s;
        options.systemLog = std::make_shared<NoSystemLog>();
        options.revealFolder = reveal;
        const auto logger = std::make_shared<AppLogger>(std::move(options));
        AuthHarness harness;
        const auto auth = harness.makeViewModel();
        UpdateManagerRig rig;
        const auto updates = rig.makeDriven();
        Menu menu(*auth, *m_recording->controller, *updates, logger, reveal);
        const QString path = item == u"Get logs"_s
            ? folder.filePath(u"Logs"_s)
            : m_recording->dependencies.recordingRecoveryStore->recoveryRootDirectory().toLocalFile();
        const NoDocumentLauncher noLauncher;

        actionNamed(*menu.view, item)->trigger();

        // The alert must not block trigger(), or the test would never get this far to press its
        // buttons.
        QTRY_VERIFY(shownAlert() != nullptr);
        QMessageBox *alert = shownAlert();
        QVERIFY(alert->text().contains(u"Couldn’t open the folder"_s));
        QVERIFY(shownText(alert->informativeText()).contains(path));
        QPushButton *copy = buttonNamed(*alert, u"Copy Path"_s);
        QVERIFY(copy != nullptr);
        // With OK as the default, the Return key closes the alert instead of copying.
        QCOMPARE(alert->defaultButton(), buttonNamed(*alert, u"OK"_s));
        // Emptied first, so that a path left by an earlier row can't pass for this one's copy.
        QApplication::clipboard()->clear();
        // The pointer turns null if the alert is deleted, so the check after the wait doesn't
        // touch a dead object.
        const QPointer<QMessageBox> stays(alert);
        copy->click();
        QCOMPARE(QApplication::clipboard()->text(), path);
        // Gives a close or a deletion queued by the click time to happen before the alert is
        // checked.
        QTest::qWait(100);
        QVERIFY2(stays && stays->isVisible(), "copying the path closed the alert");
        QCOMPARE(copy->text(), u"Copied"_s);
        buttonNamed(*alert, u"OK"_s)->click();
        // The alert must be gone before the next row, where shownAlert would otherwise find this
        // one.
        QTRY_VERIFY(shownAlert() == nullptr);
    }

    void rendersTheFolderAlert_data()
    {
        QTest::addColumn<int>("appearance");
        QTest::addColumn<QString>("folder");
        const QString usual = u"/home/ada/.local/share/Kestrelune/RecordingRecovery"_s;
        // Longer than the alert's measure, with a space in a folder's name.
        const QString deep = u"/home/ada.lovelace-byron/.local/share/Kestrelune/RecordingRecovery/Meeting notes"_s;
        QTest::newRow("light") << int(Appearance::light) << usual;
        QTest::newRow("dark") << int(Appearance::dark) << usual;
        QTest::newRow("long path, light") << int(Appearance::light) << deep;
        QTest::newRow("long path, dark") << int(Appearance::dark) << deep;
    }

    // The path shows whole, every line within the alert, broken only after a separator.
    void rendersTheFolderAlert()
    {
        QFETCH(int, appearance);
        QFETCH(QString, folder);
        QMessageBox *alert = makeFolderNotOpenedAlert(folder);
        alert->setPalette(paletteFor(Appearance(appearance)));
        // The usual path has 51 characters and the deep one 80, so the limit of 60 separates them
        // and the two pictures get different names.
        const QString name = u"folder-not-opened-alert%1"_s.arg(folder.size() > 60 ? u"-long-path"_s : QString());
        const QImage image = renderPanel(*alert, Appearance(appearance), name);
        const QStringList faults = alertTextFaults(*alert);
        const QString shown = shownText(alert->informativeText());
        // The text and its faults are read before the close, as the alert may not outlive it. The
        // checks come after it, so a failing one leaves no alert open.
        alert->close();
        const QColor background = SemanticColors::forAppearance(Appearance(appearance)).windowBackground;
        // A low bar of 2 percent: it catches an empty picture, not a wrong one.
        QVERIFY2(drawnShare(image, background, image.rect()) > 0.02, "the alert rendered blank");
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u"; "_s)));
        // With the break points taken out, the text must equal the path character for character,
        // so a shortened path fails.
        QCOMPARE(shown, folder);
    }

    // No window can be kept out of a screen share here: the item must not claim the stored "on".
    void theScreenShareItemIsOffAndSaysWhy()
    {
        AuthHarness harness;
        const auto auth = harness.makeViewModel();
        UpdateManagerRig rig;
        const auto updates = rig.makeDriven();
        RecordingViewModel &recording = *m_recording->controller;
        // Set before the menu is built, so the item must resist the stored value from the start.
        recording.setHideFromScreenShare(true);
        Menu menu(*auth, recording, *updates, harness.logger);
        QAction *item = actionNamed(*menu.view, u"Hide from screen share"_s);

        // The menu isn't opened here, so the signal is sent by hand to run whatever refreshes the
        // items on opening.
        Q_EMIT menu.view->aboutToShow();
        QVERIFY(!item->isChecked());
        QVERIFY(!item->isEnabled());
        QCOMPARE(item->toolTip(), u"Not available on Linux"_s);
        // Triggering a disabled action does nothing, so the preference must still be on, both in
        // the controller and in the stored defaults.
        item->trigger();
        QVERIFY(recording.hideFromScreenShare());
        QCOMPARE(m_recording->defaults->get(defaultskey::hideFromScreenShare), std::optional(true));

        // A change of the preference elsewhere leaves the item off all the same.
        recording.setHideFromScreenShare(false);
        // Going through off first makes this a real change to on, the one that could tick the
        // item.
        recording.setHideFromScreenShare(true);
        QVERIFY(!item->isChecked());
    }

    void theIconKeepsItsProportionsAtTheTrayHeight_data()
    {
        QTest::addColumn<QSizeF>("asset");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("36 × 18") << QSizeF(36, 18) << QSize(36, 18);
        // The height is brought to 18 and the width follows: 20 × 18 / 40 = 9.
        QTest::newRow("20 × 40") << QSizeF(20, 40) << QSize(9, 18);
        QTest::newRow("18 × 18") << QSizeF(18, 18) << QSize(18, 18);
    }

    void theIconKeepsItsProportionsAtTheTrayHeight()
    {
        QFETCH(QSizeF, asset);
        QFETCH(QSize, shown);
        QTemporaryDir folder;
        const QString path = folder.filePath(u"icon.svg"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each placeholder appears twice and one arg() call fills both places, so the drawing and
        // its rectangle have the same size.
        file.write(QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" width="%1" height="%2">)"
                                  R"(<rect width="%1" height="%2" fill="#333"/></svg>)")
                       .arg(asset.width())
                       .arg(asset.height())
                       .toUtf8());
        // Closing writes out the buffered text before the icon is read from the same path.
        file.close();

        const QIcon icon = MenuBarControlsView::menuBarIcon(path);
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes().first(), shown);
        // A missing file must give a null icon, which a caller can tell from a drawn one.
        QVERIFY(MenuBarControlsView::menuBarIcon(folder.filePath(u"missing.svg"_s)).isNull());
    }

    void theApplicationsIconIsThere()
    {
        const QIcon icon = MenuBarControlsView::menuBarIcon(u":/icons/menuBarIcon.svg"_s);
        // The path points into the resources built into the program, so this fails if the icon is
        // dropped from them or renamed.
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes().first().height(), MenuBarControlsView::iconHeight);
    }

    void rendersTheMenu_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("appearance");
        // Two sign-in states and two appearances give four rows.
        for (const bool signedIn : { false, true }) {
            for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
                QTest::addRow(
                    "%s, %s", signedIn ? "signed in" : "signed out", appearance == Appearance::light ? "light" : "dark")
                    << signedIn << int(appearance);
            }
        }
    }

    void rendersTheMenu()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, appearance);
        AuthHarness harness;
        if (signedIn) {
            signIn(harness);
        }
        const auto auth = harness.makeViewModel();
        UpdateManagerRig rig;
        const auto updates = rig.makeDriven();
        Menu menu(*auth, *m_recording->controller, *updates, harness.logger);
        // The application's palette, as the application sets it for the appearance.
        menu.view->setPalette(paletteFor(Appearance(appearance)));

        const QImage image = renderPanel(*menu.view, Appearance(appearance),
            signedIn ? u"menu-bar-controls-signed-in"_s : u"menu-bar-controls-signed-out"_s);
        // The background must come from the same appearance as the palette, or the plain surface
        // itself would count as drawn.
        const QColor background = SemanticColors::forAppearance(Appearance(appearance)).windowBackground;
        QVERIFY(drawnShare(image, background, image.rect()) > 0.02);
    }

private:
    // Declared before the fixture and so destroyed after it, since the fixture is built on the
    // bus.
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<RecordingSessionFixture> m_recording;
};

// The folder alert copies through the display's clipboard.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(MenuBarControlsViewTest)
#include "MenuBarControlsViewTest.moc"
