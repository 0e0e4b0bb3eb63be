/*
 * Drives AppUpdateManager in two ways and checks its published state, log, alerts and replies.
 * Some tests build it with the rig's makeDriven(), where the updater does not start, and call the
 * updater and driver callbacks by hand, so that the test decides each step. Others let a real
 * updater run against a served feed and wait for the event loop to carry its checks through, up to
 * an install and relaunch. CycleSteps turns step names into callbacks, so a table row can spell
 * out a whole cycle and the test body compares the state it ends in.
 */
#include "update/AppUpdateManager.h"
#include "app/ServiceRegistrations.h"
#include "foundation/AppInfo.h"
#include "foundation/AppPaths.h"
#include "foundation/DefaultsKeys.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "platform/update/UpdateError.h"
#include "support/TestMain.h"
#include "support/UpdateManagerRig.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// The build number 142 and the display version 1.4.2 differ, so a test can tell which of the two
// an alert, a log entry or the published state shows.
AppcastItem release()
{
    AppcastItem item;
    item.version = u"142"_s;
    item.displayVersion = u"1.4.2"_s;
    return item;
}

// Plays one step of an update cycle on the manager, as the updater or its driver would.
struct CycleSteps {
    AppUpdateManager &manager;
    QList<UpdateChoice> replies {};
    // Counts calls of the handler that installOnQuit hands over. That handler and the ready reply
    // capture this object, so it must stay in place while the manager may still call them.
    int handlerRuns = 0;

    void play(const QString &step)
    {
        const UpdateError error(UpdateError::Kind::downloadFailed, u"HTTP 500"_s);
        if (step == u"found"_s) {
            manager.updaterDidFindValidUpdate(release());
        } else if (step == u"willDownload"_s) {
            manager.updaterWillDownloadUpdate(release());
        } else if (step == u"didDownload"_s) {
            manager.updaterDidDownloadUpdate(release());
        } else if (step == u"downloadFailed"_s) {
            manager.updaterFailedToDownloadUpdate(release(), error);
        } else if (step == u"cancelled"_s) {
            manager.updaterUserDidCancelDownload();
        } else if (step == u"notFound"_s) {
            manager.updaterDidNotFindUpdate();
        } else if (step == u"installOnQuit"_s) {
            // The manager has to return true when it takes the handler. The handler is kept for
            // installUpdate() and not run here.
            QVERIFY(manager.updaterWillInstallUpdateOnQuit(release(), [this] { ++handlerRuns; }));
        } else if (step == u"ready"_s) {
            manager.userDriver().showReadyToInstallAndRelaunch([this](UpdateChoice choice) { replies.append(choice); });
        } else if (step == u"install"_s) {
            manager.installUpdate();
        } else if (step == u"abort"_s) {
            manager.updaterDidAbort(error);
        } else if (step == u"finishError"_s) {
            manager.updaterDidFinishUpdateCycle(UpdateCheck::background, error);
        } else if (step == u"finish"_s) {
            manager.updaterDidFinishUpdateCycle(UpdateCheck::background, std::nullopt);
        } else {
            // A misspelt step fails the test, but QFAIL returns only from play(), so a caller's
            // loop still goes on to the next step.
            QFAIL(qPrintable(u"unknown step "_s + step));
        }
    }
};

} // namespace

class AppUpdateManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the steps to play in order on a fresh manager and the state expected after
    // the last of them. The available column holds the display version, and an empty string means
    // that no release is published.
    void callbacksMoveThePublishedState_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("available");
        QTest::addColumn<bool>("downloading");
        QTest::addColumn<bool>("installing");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<int>("quitCompletely");
        QTest::addColumn<QString>("lastMessage");
        // quitCompletely: -1 never written, 0 false, 1 true.
        const QString none;
        QTest::newRow("found") << QStringList { u"found"_s } << u"1.4.2"_s << false << false << false << -1
                               << u"Update found"_s;
        QTest::newRow("downloading") << QStringList { u"found"_s, u"willDownload"_s } << u"1.4.2"_s << true << false
                                     << false << -1 << u"Started downloading update"_s;
        // No found step comes first here: the start of a download is enough to publish the
        // release, and it stays published once the download is over.
        QTest::newRow("downloaded") << QStringList { u"willDownload"_s, u"didDownload"_s } << u"1.4.2"_s << false
                                    << false << false << -1 << u"Finished downloading update"_s;
        QTest::newRow("download failed") << QStringList { u"willDownload"_s, u"downloadFailed"_s } << u"1.4.2"_s
                                         << false << false << false << -1 << u"Update download failed"_s;
        QTest::newRow("download cancelled") << QStringList { u"willDownload"_s, u"cancelled"_s } << u"1.4.2"_s << false
                                            << false << false << -1 << u"Update download canceled"_s;
        // A check that finds nothing withdraws the release found earlier and ends the download
        // state, provided no install is ready.
        QTest::newRow("nothing found") << QStringList { u"found"_s, u"willDownload"_s, u"notFound"_s } << none << false
                                       << false << false << -1 << u"No update found"_s;
        // With a reply held, the same callback leaves these values alone and logs nothing after
        // the ready step, whose message is still the last one.
        QTest::newRow("nothing found leaves a ready install alone")
            << QStringList { u"found"_s, u"ready"_s, u"notFound"_s } << u"1.4.2"_s << false << false << true << -1
            << u"Update ready to install from custom user driver"_s;
        QTest::newRow("ready on quit") << QStringList { u"found"_s, u"installOnQuit"_s } << u"1.4.2"_s << false << false
                                       << true << -1 << u"Update ready to install on quit"_s;
        // Answering a held reply uses it up, so ready falls to false, while the quit handler in
        // the next row can be run again and keeps ready true. Both ways ask for a complete quit,
        // which is recorded as 1.
        QTest::newRow("installing the held reply") << QStringList { u"found"_s, u"ready"_s, u"install"_s } << u"1.4.2"_s
                                                   << false << true << false << 1 << u"Installing update"_s;
        QTest::newRow("installing through the quit handler")
            << QStringList { u"found"_s, u"installOnQuit"_s, u"install"_s } << u"1.4.2"_s << false << true << true << 1
            << u"Installing update"_s;
        // An abort clears the release and the three flags and takes the quit request back by
        // writing false: the recorded value goes from 1 to 0.
        QTest::newRow("aborted after an install request")
            << QStringList { u"found"_s, u"ready"_s, u"install"_s, u"abort"_s } << none << false << false << false << 0
            << u"Update cycle aborted"_s;
        // Here no complete quit was asked for, yet the abort writes false all the same, giving 0
        // where the "ready on quit" row has -1.
        QTest::newRow("aborted while on quit") << QStringList { u"found"_s, u"installOnQuit"_s, u"abort"_s } << none
                                               << false << false << false << 0 << u"Update cycle aborted"_s;
        // Unlike an abort, finishing with an error keeps the release published. It writes false to
        // the quit request only when no install is ready: 0 in this row, -1 in the next.
        QTest::newRow("finished with an error")
            << QStringList { u"found"_s, u"willDownload"_s, u"finishError"_s } << u"1.4.2"_s << false << false << false
            << 0 << u"Update cycle finished with error"_s;
        QTest::newRow("finished with an error keeps a ready install")
            << QStringList { u"found"_s, u"installOnQuit"_s, u"finishError"_s } << u"1.4.2"_s << false << false << true
            << -1 << u"Update cycle finished with error"_s;
        // A normal finish ends the installing state but leaves the quit request at the 1 that the
        // install step wrote.
        QTest::newRow("finished while installing")
            << QStringList { u"found"_s, u"ready"_s, u"install"_s, u"finish"_s } << u"1.4.2"_s << false << false
            << false << 1 << u"Update cycle finished"_s;
        QTest::newRow("finished keeps a ready install")
            << QStringList { u"found"_s, u"installOnQuit"_s, u"finish"_s } << u"1.4.2"_s << false << false << true << -1
            << u"Update cycle finished"_s;
    }

    void callbacksMoveThePublishedState()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, available);
        QFETCH(bool, downloading);
        QFETCH(bool, installing);
        QFETCH(bool, ready);
        QFETCH(int, quitCompletely);
        QFETCH(QString, lastMessage);
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        // Attached after the manager is built, so only signals from the steps are counted.
        QSignalSpy changes(manager.get(), &AppUpdateManager::stateChanged);
        CycleSteps cycle { *manager };
        for (const QString &step : steps) {
            cycle.play(step);
        }

        QCOMPARE(manager->availableUpdate() ? manager->availableUpdate()->displayVersion : QString(), available);
        QCOMPARE(manager->isDownloadingUpdate(), downloading);
        QCOMPARE(manager->isInstallingUpdate(), installing);
        QCOMPARE(manager->hasReadyToInstallUpdate(), ready);
        QCOMPARE(rig.quitCompletelyRequested ? int(*rig.quitCompletelyRequested) : -1, quitCompletely);
        QCOMPARE(rig.messages().constLast(), lastMessage);
        QVERIFY(changes.count() > 0);
    }

    void logEntriesCarryTheReleaseAndTheError()
    {
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        CycleSteps cycle { *manager };
        cycle.play(u"downloadFailed"_s);
        cycle.play(u"finishError"_s);
        manager->installUpdate();

        const LoggedEntry failed = rig.logs.entriesWith(u"Update download failed"_s).at(0);
        QCOMPARE(failed.level, AppLogLevel::error);
        // The whole map is compared, so an extra key fails the test as well. The release supplies
        // version and build; the error supplies a sentence for the user under error and its
        // technical text under detail.
        QCOMPARE(failed.metadata,
            (AppLogMetadata { { u"version"_s, u"1.4.2"_s }, { u"build"_s, u"142"_s },
                { u"error"_s, u"The update could not be downloaded."_s }, { u"detail"_s, u"HTTP 500"_s } }));
        const LoggedEntry finished = rig.logs.entriesWith(u"Update cycle finished with error"_s).at(0);
        QCOMPARE(finished.metadata.value(u"check"_s), u"background"_s);
        QCOMPARE(rig.logs.entriesWith(u"Ignored install request because no update is ready"_s).size(), 1);
    }

    // The first call answers the held reply with install and lets go of it. The second finds
    // nothing ready, so the reply is not given twice and the refusal is logged.
    void aHeldReplyIsAnsweredOnce()
    {
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        CycleSteps cycle { *manager };
        cycle.play(u"found"_s);
        cycle.play(u"ready"_s);

        manager->installUpdate();
        manager->installUpdate();

        QCOMPARE(cycle.replies, QList<UpdateChoice> { UpdateChoice::install });
        QVERIFY(!manager->hasReadyToInstallUpdate());
        QCOMPARE(rig.logs.entriesWith(u"Installing update"_s).at(0).metadata.value(u"version"_s), u"1.4.2"_s);
        QCOMPARE(rig.logs.entriesWith(u"Ignored install request because no update is ready"_s).size(), 1);
    }

    // With both a held reply and a quit handler present, installUpdate() goes to the handler and
    // leaves the reply unanswered. The handler is not used up: two requests run it twice, and the
    // update still counts as ready.
    void theQuitHandlerRunsOnEachInstallAndStays()
    {
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        CycleSteps cycle { *manager };
        cycle.play(u"ready"_s);
        cycle.play(u"installOnQuit"_s);

        manager->installUpdate();
        manager->installUpdate();

        QCOMPARE(cycle.handlerRuns, 2);
        QVERIFY(cycle.replies.isEmpty());
        QVERIFY(manager->hasReadyToInstallUpdate());
        QVERIFY(manager->isInstallingUpdate());
    }

    // Only one reply is held at a time. A second request is dismissed at once instead of replacing
    // the first, which installUpdate() still answers with install.
    void aSecondReadyRequestIsDismissedWhileOneIsHeld()
    {
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        CycleSteps cycle { *manager };
        cycle.play(u"ready"_s);
        QList<UpdateChoice> second;
        manager->userDriver().showReadyToInstallAndRelaunch([&second](UpdateChoice choice) { second.append(choice); });

        QCOMPARE(second, QList<UpdateChoice> { UpdateChoice::dismiss });
        manager->installUpdate();
        QCOMPARE(cycle.replies, QList<UpdateChoice> { UpdateChoice::install });
    }

    // The reply waits for the alert: the list is empty while it is shown and gets install when
    // closeNext() closes it. The log entry for that carries the version alone, without the build
    // number.
    void theFoundAlertNamesTheDisplayVersionAndRepliesOnlyOnceClosed()
    {
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        QList<UpdateChoice> replies;
        manager->userDriver().showUpdateFound(release(), [&replies](UpdateChoice choice) { replies.append(choice); });

        QCOMPARE(rig.alerts->shown.size(), 1);
        QCOMPARE(rig.alerts->shown[0].message, u"Update Available"_s);
        QCOMPARE(rig.alerts->shown[0].informativeText, u"Kestrelune 1.4.2 will download in the background."_s);
        QVERIFY(replies.isEmpty());

        rig.alerts->closeNext();
        QCOMPARE(replies, QList<UpdateChoice> { UpdateChoice::install });
        QCOMPARE(rig.logs.entriesWith(u"User acknowledged background update download"_s).at(0).metadata,
            (AppLogMetadata { { u"version"_s, u"1.4.2"_s } }));
    }

    // The driver is still answered once the alert is closed, but with dismiss, and the wording
    // points to the package manager instead of promising a download.
    void aReleaseForThePackageManagerIsAnnouncedAndNotDownloaded()
    {
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        AppcastItem item = release();
        item.requiresPackageManager = true;
        QList<UpdateChoice> replies;
        manager->userDriver().showUpdateFound(item, [&replies](UpdateChoice choice) { replies.append(choice); });

        QCOMPARE(rig.alerts->shown.at(0).message, u"Update Available"_s);
        QCOMPARE(rig.alerts->shown.at(0).informativeText,
            u"Kestrelune 1.4.2 is available. Update it with your package manager."_s);
        rig.alerts->closeNext();
        QCOMPARE(replies, QList<UpdateChoice> { UpdateChoice::dismiss });
    }

    void anInformationOnlyReleaseIsDismissedWithoutAnAlert()
    {
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        AppcastItem item = release();
        item.informationOnly = true;
        QList<UpdateChoice> replies;
        manager->userDriver().showUpdateFound(item, [&replies](UpdateChoice choice) { replies.append(choice); });

        QCOMPARE(replies, QList<UpdateChoice> { UpdateChoice::dismiss });
        QVERIFY(rig.alerts->shown.isEmpty());
    }

    void theUpToDateTextNamesTheShortVersion_data()
    {
        QTest::addColumn<std::optional<QString>>("shortVersion");
        QTest::addColumn<QString>("text");
        QTest::newRow("version") << std::optional<QString>(u"1.0.0"_s)
                                 << u"Kestrelune 1.0.0 is currently the newest version available."_s;
        // A missing and an empty version both fall back to the wording without a number, which
        // avoids a gap in the sentence.
        QTest::newRow("missing") << std::optional<QString>() << u"Kestrelune is up to date."_s;
        QTest::newRow("empty") << std::optional<QString>(QString()) << u"Kestrelune is up to date."_s;
    }

    void theUpToDateTextNamesTheShortVersion()
    {
        QFETCH(std::optional<QString>, shortVersion);
        QFETCH(QString, text);
        QCOMPARE(AppUpdateManager::upToDateText(shortVersion), text);
    }

    void aUserCheckThatFindsNothingShowsUpToDate()
    {
        UpdateManagerRig rig;
        const auto manager = rig.make();
        QTRY_VERIFY(manager->canCheckForUpdates());
        // The automatic check that the start queued ends first, silently.
        QTRY_COMPARE(rig.logs.entriesWith(u"No update found during automatic check"_s).size(), 1);
        // Waited for again, because a user check made while the automatic one is still running
        // would join it instead of starting its own.
        QTRY_VERIFY(manager->canCheckForUpdates());
        QVERIFY(rig.alerts->shown.isEmpty());

        manager->checkForUpdates();

        QTRY_COMPARE(rig.alerts->shown.size(), 1);
        QCOMPARE(rig.alerts->shown[0].message, u"You're up to date."_s);
        QCOMPARE(
            rig.alerts->shown[0].informativeText, u"Kestrelune 1.0.0 is currently the newest version available."_s);
        QVERIFY(rig.messages().contains(u"User triggered update check"_s));
        // The automatic check logs a finish too, so only the latest entry is read. Without an
        // entry the result is empty, which lets the retrying comparison go on until it reads user.
        const auto lastCheck = [&rig] {
            const auto finished = rig.logs.entriesWith(u"Update cycle finished"_s);
            return finished.empty() ? QString() : finished.back().metadata.value(u"check"_s);
        };
        QTRY_COMPARE(lastCheck(), u"user"_s);
    }

    // The first manager stores the completed flag while it is still waiting, before the updater
    // has started. The second works with the same defaults, where the flag is now set, and starts
    // during its construction.
    void theFirstLaunchDelaysTheStart()
    {
        UpdateManagerRig rig;
        rig.firstLaunchDelay = std::chrono::milliseconds(50);
        const auto first = rig.make(true, true);

        QCOMPARE(rig.defaults->get(defaultskey::updaterFirstLaunchCompleted), std::optional<bool>(true));
        QVERIFY(!first->hasStartedUpdater());
        QVERIFY(rig.messages().contains(u"Delaying automatic updater start on first launch"_s));
        QTRY_VERIFY(first->hasStartedUpdater());
        QCOMPARE(rig.logs.entriesWith(u"Updater started"_s).size(), 1);

        const auto second = rig.make(true, true);
        QVERIFY(second->hasStartedUpdater());
        QCOMPARE(rig.logs.entriesWith(u"Starting updater automatically"_s).size(), 1);
    }

    // The published can-check value reaches the manager a turn of the event loop after the start; the
    // user's check must not be lost in between.
    void aUserCheckDuringTheDelayStartsTheUpdaterAndChecks()
    {
        UpdateManagerRig rig;
        const auto manager = rig.make(true, true);
        QVERIFY(!manager->hasStartedUpdater());

        manager->checkForUpdates();

        // The updater is started inside checkForUpdates(), before the event loop gets a turn, and
        // the check is logged after that. The alert arrives later, once the event loop has run the
        // check.
        QVERIFY(manager->hasStartedUpdater());
        QCOMPARE(rig.messages().constLast(), u"User triggered update check"_s);
        QTRY_COMPARE(rig.alerts->shown.size(), 1);
        QCOMPARE(rig.alerts->shown[0].message, u"You're up to date."_s);
        QCOMPARE(rig.logs.entriesWith(u"Updater started"_s).size(), 1);
    }

    // A user check while an automatic one runs waits for its outcome instead of being dropped.
    void aUserCheckDuringAnAutomaticOneGetsItsOutcome()
    {
        UpdateManagerRig rig;
        // The 300 ms delay keeps the automatic check's request open, so that the user's check
        // arrives while it runs. Waiting for the first request below makes sure that it has been
        // sent.
        rig.service.route("GET", u"/appcast.xml"_s)
            .respond(HttpResponse::of(200, appcastFeed({})).withDelay(std::chrono::milliseconds(300)));
        const auto manager = rig.make();
        QTRY_COMPARE(rig.service.requests().size(), 1);
        QVERIFY(rig.alerts->shown.isEmpty());

        manager->checkForUpdates();

        QCOMPARE(rig.messages().constLast(), u"User update check joined the running check"_s);
        QTRY_COMPARE(rig.alerts->shown.size(), 1);
        QCOMPARE(rig.alerts->shown[0].message, u"You're up to date."_s);
        // Still one request: its answer ends the automatic check and leads to the user's alert
        // too.
        QCOMPARE(rig.service.requests().size(), 1);
    }

    // However the build or the feed fails, a check the user asked for ends in an alert that says why in
    // the user's words, the technical detail left to the log; automatic checks stay silent.
    void aUserCheckThatCannotTellSaysWhy_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        // The test body keeps the rig's own feed address and key when these columns hold served
        // and key, and puts in other values as they are. An empty feed or key therefore removes
        // the rig's one.
        const QString served = u"served"_s;
        const QByteArray key = "key";
        const QByteArray emptyFeed = appcastFeed({});
        QTest::newRow("no feed") << QString() << key << 200 << emptyFeed
                                 << u"Updates aren’t available for this copy of Kestrelune."_s;
        QTest::newRow("no signing key") << served << QByteArray() << 200 << emptyFeed
                                        << u"Updates aren’t available for this copy of Kestrelune."_s;
        QTest::newRow("signing key not valid") << served << QByteArray("bm90IGEga2V5") << 200 << emptyFeed
                                               << u"This copy of Kestrelune can’t verify updates."_s;
        QTest::newRow("insecure feed") << u"http://updates.example.com/appcast.xml"_s << key << 200 << emptyFeed
                                       << u"Updates are only loaded over a secure connection."_s;
        // The last two rows separate a feed that cannot be fetched, with status 500, from one that
        // arrives with status 200 but holds a page that is no feed. Each has its own wording.
        QTest::newRow("feed fails to load")
            << served << key << 500 << QByteArray() << u"The list of updates could not be loaded."_s;
        QTest::newRow("feed cannot be read") << served << key << 200 << QByteArray("<html>maintenance</html>")
                                             << u"The list of updates could not be read."_s;
    }

    void aUserCheckThatCannotTellSaysWhy()
    {
        QFETCH(QString, feed);
        QFETCH(QByteArray, publicKey);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        UpdateManagerRig rig;
        rig.service.route("GET", u"/appcast.xml"_s).respond(HttpResponse::of(status, body));
        // The manager is built by hand below, so the flag is set here; without it the start would
        // be put off as on a first launch.
        rig.defaults->set(defaultskey::updaterFirstLaunchCompleted, true);
        AppUpdateManager::Dependencies dependencies = rig.dependencies();
        if (feed != u"served"_s) {
            dependencies.updater.feedURL = QUrl(feed);
        }
        if (publicKey != "key") {
            dependencies.updater.publicKey = publicKey;
        }
        const auto manager = std::make_unique<AppUpdateManager>(true, std::move(dependencies));
        // When the updater could not start, no automatic check was queued, and waiting for its log
        // entry would run into the timeout.
        if (manager->hasStartedUpdater()) {
            // The automatic check that the start queued fails first, silently.
            QTRY_COMPARE(rig.logs.entriesWith(u"Update cycle aborted"_s).size(), std::size_t(1));
            QTRY_VERIFY(manager->canCheckForUpdates());
        }
        QVERIFY(rig.alerts->shown.isEmpty());

        manager->checkForUpdates();

        QTRY_COMPARE(rig.alerts->shown.size(), 1);
        // The apostrophe is the curly one, while "You're up to date." is spelt with the straight
        // one; the comparison tells them apart.
        QCOMPARE(rig.alerts->shown[0].message, u"Couldn’t check for updates"_s);
        QCOMPARE(rig.alerts->shown[0].informativeText, reason);
        rig.alerts->closeNext();
    }

    // A manager from makeDriven() has no signing key, so its updater cannot start. One failure is
    // logged when it is built and another when checkForUpdates() tries again, which makes two.
    void aFailedStartIsLoggedAndTriedAgain()
    {
        UpdateManagerRig rig;
        const auto manager = rig.makeDriven();
        manager->checkForUpdates();

        const auto failures = rig.logs.entriesWith(u"Updater failed to start"_s);
        QCOMPARE(failures.size(), 2);
        QCOMPARE(failures[0].level, AppLogLevel::error);
        QCOMPARE(failures[0].metadata.value(u"error"_s), u"Updates aren’t available for this copy of Kestrelune."_s);
        QCOMPARE(failures[0].metadata.value(u"detail"_s), u"no signing key"_s);
        QVERIFY(!manager->hasStartedUpdater());
    }

    void withUpdatesOffEveryRequestOnlyLogs()
    {
        UpdateManagerRig rig;
        const auto manager = rig.make(false);
        manager->checkForUpdates();
        manager->installUpdate();
        // Gives the event loop a turn, so that work queued by the manager can show up in the log
        // or at the service before the checks.
        QTest::qWait(0);

        QVERIFY(manager->updater() == nullptr);
        QVERIFY(!manager->canCheckForUpdates());
        // The full log is compared in order: one entry from construction and one for each refused
        // request.
        QCOMPARE(rig.messages(),
            QStringList({ u"Updates are disabled for this run of the application"_s,
                u"Ignored update check because updates are disabled"_s,
                u"Ignored install request because updates are disabled"_s }));
        QVERIFY(rig.service.requests().isEmpty());
    }

    void theApplicationsDependenciesComeFromTheContainerAndTheInformationFile()
    {
        QTemporaryDir folder;
        ServiceContainer container;
        registerServices(container, AppPaths(folder.filePath(u"data"_s), folder.filePath(u"config"_s)));
        const auto alerts = std::make_shared<RecordedAlerts>();

        const auto dependencies = AppUpdateManager::Dependencies::standard(container, alerts, {}, nullptr);

        const AppInfo &info = AppInfo::main();
        QCOMPARE(dependencies.appLogger, container.resolve(servicekey::appLogger));
        QCOMPARE(dependencies.userDefaults, container.resolve(servicekey::userDefaults));
        // Dereferencing relies on the information file having a value for the key. The short
        // version below is compared as an optional, since a missing one is allowed.
        QCOMPARE(dependencies.updater.feedURL.toString(), *info.string(appinfokey::updateFeedURL));
        QCOMPARE(QString::fromLatin1(dependencies.updater.publicKey), *info.string(appinfokey::updatePublicKey));
        QCOMPARE(dependencies.updater.currentVersion, *info.string(appinfokey::buildNumber));
        QCOMPARE(dependencies.shortVersion, info.string(appinfokey::shortVersion));
        // The test program does not run from an install.
        QCOMPARE(dependencies.updater.installPrefix, std::optional<QString>());
        QVERIFY(dependencies.updater.relaunch);
    }

    // Goes through a whole cycle with a served release whose build is 2 and whose display version
    // is 1.1.0: the alert names 1.1.0, while the installed version is reported as the build and
    // goes from 1 to 2.
    void aFoundReleaseIsDownloadedInstalledAndRelaunchedOnRequest()
    {
        UpdateManagerRig rig;
        rig.publishUpdate(u"2"_s, u"1.1.0"_s);
        const auto manager = rig.make();

        QTRY_COMPARE(rig.alerts->shown.size(), 1);
        QCOMPARE(rig.alerts->shown[0].informativeText, u"Kestrelune 1.1.0 will download in the background."_s);
        // The manager answers the found release only when the alert closes, so the download waits
        // for this call.
        rig.alerts->closeNext();
        QTRY_VERIFY_WITH_TIMEOUT(manager->hasReadyToInstallUpdate(), 20000);
        QCOMPARE(manager->availableUpdate()->displayVersion, u"1.1.0"_s);
        // Being ready does not touch the installation: version 1 stays until installUpdate() is
        // called.
        QCOMPARE(rig.install.installedVersion(), u"1"_s);

        manager->installUpdate();

        // No waiting here: the new version is in place and the relaunch is requested before
        // installUpdate() returns.
        QCOMPARE(rig.install.installedVersion(), u"2"_s);
        QCOMPARE(rig.relaunched, QStringList { rig.install.prefix() + u"/bin/kestrelune"_s });
        QCOMPARE(rig.quitCompletelyRequested, std::optional<bool>(true));
        QVERIFY(rig.messages().contains(u"Installing update"_s));
    }
};

KESTRELUNE_TEST_CLASS(AppUpdateManagerTest)
#include "AppUpdateManagerTest.moc"
