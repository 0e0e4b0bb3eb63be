/*
 * Takes the updater through whole update cycles against a feed and archives on loopback, with a
 * temporary install of version 1 and a host that answers each question at once. A test first sets
 * the rig's choices, configuration and routes, then makes and starts the updater, and runs a user
 * check until the host is told that the cycle has ended. It then compares the recorded calls, the
 * files in the install folder and the downloads the service counted. Faulty archives, releases
 * that are not newer, read-only installs and endless downloads must leave the installed version
 * alone. The last test covers configurations that start() has to refuse.
 */
#include "platform/update/Updater.h"
#include "loopback/FakeHttpService.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/update/Relaunch.h"
#include "platform/update/UpdateError.h"
#include "support/FloodingAnswer.h"
#include "support/HttpServiceThread.h"
#include "support/MainThreadWatch.h"
#include "support/TempDirFixture.h"
#include "support/TestMain.h"
#include "support/UpdateTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The driver and delegate of a host that answers every question with the choices it was given,
// and writes down what it was told.
class RecordingHost : public UpdateUserDriver, public UpdaterDelegate {
public:
    // Both answers default to install, so an untouched host carries an update through to its end.
    // Change them before the check runs.
    UpdateChoice foundChoice = UpdateChoice::install;
    UpdateChoice readyChoice = UpdateChoice::install;
    // One object is both driver and delegate, so this list also fixes the order between the calls
    // to the two interfaces.
    QStringList calls;
    std::optional<AppcastItem> offered;
    std::optional<UpdateError> abortError;
    // Empty until the updater hands over its handler; calling it before then would throw
    // std::bad_function_call.
    std::function<void()> immediateInstall;
    // A counter and not a flag, because one updater may run several cycles in a test.
    int cyclesEnded = 0;

    void showUpdatePermissionRequest(std::function<void(UpdatePermissionResponse)> reply) override
    {
        calls.append(u"permission"_s);
        // Declining automatic checks leaves the test's own checks as the cycles to reckon with.
        // The request comes while the updater starts, so "permission" precedes "userCheck" in the
        // list.
        reply({ .automaticUpdateChecks = false });
    }
    void showUserInitiatedUpdateCheck(UpdateCancellation) override { calls.append(u"userCheck"_s); }
    void showUpdateFound(const AppcastItem &item, UpdateChoiceReply reply) override
    {
        calls.append(u"found"_s);
        // Stored before the reply, because the reply is given inside this call and may carry the
        // cycle onwards at once.
        offered = item;
        reply(foundChoice);
    }
    void showDownloadInitiated(UpdateCancellation) override { calls.append(u"downloadInitiated"_s); }
    // Sizes and progress go unrecorded: how often they are reported depends on how the data
    // arrives, which would make exact comparisons of the list unstable.
    void showDownloadDidReceiveExpectedContentLength(qint64) override { }
    void showDownloadDidReceiveData(qint64) override { }
    void showDownloadDidStartExtractingUpdate() override { calls.append(u"extracting"_s); }
    void showExtractionReceivedProgress(double) override { }
    void showReadyToInstallAndRelaunch(UpdateChoiceReply reply) override
    {
        calls.append(u"ready"_s);
        reply(readyChoice);
    }
    void showUpdateNotFound(const UpdateError &, UpdateAcknowledgement acknowledgement) override
    {
        calls.append(u"notFound"_s);
        acknowledgement();
    }
    void showUpdaterError(const UpdateError &, UpdateAcknowledgement acknowledgement) override
    {
        calls.append(u"error"_s);
        acknowledgement();
    }
    void showInstallingUpdate(bool) override { calls.append(u"installing"_s); }
    void dismissUpdateInstallation() override { calls.append(u"dismissed"_s); }

    void updaterDidFindValidUpdate(const AppcastItem &) override { calls.append(u"didFind"_s); }
    void updaterWillDownloadUpdate(const AppcastItem &) override { calls.append(u"willDownload"_s); }
    void updaterDidDownloadUpdate(const AppcastItem &) override { calls.append(u"didDownload"_s); }
    void updaterFailedToDownloadUpdate(const AppcastItem &, const UpdateError &) override
    {
        calls.append(u"downloadFailed"_s);
    }
    void updaterUserDidCancelDownload() override { calls.append(u"downloadCancelled"_s); }
    void updaterDidNotFindUpdate() override { calls.append(u"didNotFind"_s); }
    // Returning true goes with keeping the handler: the update stays staged and the test installs
    // it later through immediateInstall.
    bool updaterWillInstallUpdateOnQuit(const AppcastItem &, std::function<void()> handler) override
    {
        calls.append(u"installOnQuit"_s);
        immediateInstall = std::move(handler);
        return true;
    }
    void updaterDidAbort(const UpdateError &error) override
    {
        calls.append(u"aborted"_s);
        abortError = error;
        ++cyclesEnded;
    }
    void updaterDidFinishUpdateCycle(UpdateCheck check, const std::optional<UpdateError> &) override
    {
        // The kind of check becomes part of the entry, as in "finished:user" for a check the user
        // asked for.
        calls.append(u"finished:"_s + updateCheckText(check));
        ++cyclesEnded;
    }
};

// A feed on loopback listing one release, an install of version 1 and a host.
struct UpdateRig {
    // The version given to the install and the one in the configuration have to agree, as the
    // updater is told the one while the tests read the other from disk.
    UpdateRig()
        : install(u"1"_s)
    {
        configuration.feedURL = service.url(u"/appcast.xml"_s);
        configuration.publicKey = key.publicKeyBase64();
        configuration.currentVersion = u"1"_s;
        configuration.installPrefix = install.prefix();
        // Records the program instead of starting it. The lambda points to this rig, so a rig must
        // stay where it was built.
        configuration.relaunch = [this](const QString &program) { relaunched.append(program); };
    }

    void publish(const QList<FeedEntry> &entries)
    {
        service.route("GET", u"/appcast.xml"_s)
            .respond(HttpResponse::of(200, appcastFeed(entries), "application/rss+xml"));
    }

    // Publishes `archive` as version `version`, signed with `signer`.
    void publishArchive(const QString &version, const QByteArray &archive, const UpdateSigningKey &signer)
    {
        // Version 2 is served as /kestrelune-2.tar.gz and shown as 1.2. The signature and the
        // listed length are both taken from the very bytes that are served, so the entry is
        // consistent unless another key signs it.
        service.route("GET", u"/kestrelune-"_s + version + u".tar.gz"_s).respond(HttpResponse::of(200, archive));
        publish({ { version, u"1."_s + version, service.url(u"/kestrelune-"_s + version + u".tar.gz"_s),
            signer.sign(archive), archive.size() } });
    }

    // The one host is passed as driver and as delegate. Changes to the configuration have to come
    // before this call, and start() throws if it refuses them.
    std::unique_ptr<Updater> makeUpdater()
    {
        auto updater = std::make_unique<Updater>(configuration, host, host);
        updater->start();
        return updater;
    }

    // Runs one user check to its end.
    bool runCheck(Updater &updater)
    {
        // Read before the check starts, so that a cycle which ends within checkForUpdates() is
        // noticed too. The result is false if no cycle has ended after 20 seconds.
        const int ended = host.cyclesEnded;
        updater.checkForUpdates();
        return QTest::qWaitFor([&] { return host.cyclesEnded > ended; }, 20000);
    }

    [[nodiscard]] int downloads() const
    {
        int count = 0;
        for (const RecordedRequest &request : service.requests()) {
            // Counts archive requests by their ending, which covers each archive name used here
            // and leaves out the feed.
            count += request.path.endsWith(u".tar.gz"_s) ? 1 : 0;
        }
        return count;
    }

    FakeHttpService service;
    UpdateSigningKey key;
    TestInstall install;
    RecordingHost host;
    UpdaterConfiguration configuration;
    QStringList relaunched;
};

} // namespace

// Each updater is a local declared after its host, so it is destroyed before the host it was
// given.
class UpdaterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void installsANewerSignedArchiveAndRelaunchesIntoIt()
    {
        TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        UpdateRig rig;
        SingleInstance instance(u"kestrelune-update-test"_s);
        QVERIFY(instance.claim());
        const QString marker = fixture.root() + u"/relaunched"_s;
        // Replaces the rig's recorder with a real relaunch. It is handed the claimed instance
        // because the new program has to find the socket free, which the program itself writes
        // into the marker file.
        rig.configuration.relaunch
            = [&instance](const QString &program) { QVERIFY(relaunchApplication(&instance, program)); };
        rig.publishArchive(u"2"_s,
            makeUpdateArchive({ u"2"_s, markerProgram(u"version-2"_s, marker, instance.socketPath()) }), rig.key);
        auto updater = rig.makeUpdater();

        QVERIFY(rig.runCheck(*updater));

        // The list is compared whole, so an additional call, such as "dismissed" or "error", would
        // fail the test as well.
        QCOMPARE(rig.host.calls,
            QStringList({ u"permission"_s, u"userCheck"_s, u"didFind"_s, u"found"_s, u"willDownload"_s,
                u"downloadInitiated"_s, u"didDownload"_s, u"extracting"_s, u"ready"_s, u"finished:user"_s }));
        QCOMPARE(rig.install.installedVersion(), u"2"_s);
        QVERIFY(rig.install.fileContents(u"bin/kestrelune"_s).contains("version-2"));
        // An archive brings more than the program; its other files have to arrive too.
        QCOMPARE(rig.install.fileContents(u"share/applications/kestrelune.desktop"_s),
            QByteArray("[Desktop Entry]\nName=Kestrelune\n"));
        QCOMPARE(rig.install.leftovers(), QStringList());
        // Gives an empty array while the file does not exist yet, so the wait below simply goes
        // on.
        const auto written = [&marker] {
            QFile file(marker);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // The marker is written by a separate process, which may still be starting when the cycle
        // has ended.
        QTRY_COMPARE_WITH_TIMEOUT(written(), QByteArray("version-2 socket-free"), 10000);
        QVERIFY(!rig.host.offered->requiresPackageManager);
    }

    void refusesAnArchiveThatFailsItsChecks_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("kind");
        QTest::newRow("one byte changed after signing") << u"tampered"_s << int(UpdateError::Kind::invalidSignature);
        QTest::newRow("signed by another key") << u"foreign key"_s << int(UpdateError::Kind::invalidSignature);
        QTest::newRow("holds a link") << u"link"_s << int(UpdateError::Kind::invalidArchive);
        // The feed says 2 in both of these rows. An archive holding 1 counts as a downgrade, while
        // one holding 3 is invalid although it is newer, because it is not the release that was
        // announced.
        QTest::newRow("holds an older version than the feed says")
            << u"older inside"_s << int(UpdateError::Kind::downgrade);
        QTest::newRow("holds another version than the feed says")
            << u"other inside"_s << int(UpdateError::Kind::invalidArchive);
    }

    void refusesAnArchiveThatFailsItsChecks()
    {
        QFETCH(QString, fault);
        QFETCH(int, kind);
        UpdateRig rig;
        const QByteArray oldProgram = rig.install.fileContents(u"bin/kestrelune"_s);
        UpdateArchiveContent content { u"2"_s, "#!/bin/sh\necho new\n" };
        content.withLink = fault == u"link"_s;
        if (fault == u"older inside"_s) {
            content.version = u"1"_s;
        } else if (fault == u"other inside"_s) {
            content.version = u"3"_s;
        }
        const QByteArray archive = makeUpdateArchive(content);
        const UpdateSigningKey foreign;
        // Signed before any tampering. In the rows with a link or another version the signature is
        // valid, so those archives get past it and must be stopped by what they contain.
        const QByteArray signature = (fault == u"foreign key"_s ? foreign : rig.key).sign(archive);
        QByteArray served = archive;
        if (fault == u"tampered"_s) {
            // Flips the lowest bit of the middle byte. The length stays the same, so the size
            // listed in the feed still fits and the signature has to reveal the change.
            served[served.size() / 2] = static_cast<char>(served[served.size() / 2] ^ 0x01);
        }
        rig.service.route("GET", u"/update.tar.gz"_s).respond(HttpResponse::of(200, served));
        rig.publish({ { u"2"_s, u"1.2"_s, rig.service.url(u"/update.tar.gz"_s), signature, served.size() } });
        auto updater = rig.makeUpdater();

        QVERIFY(rig.runCheck(*updater));

        QVERIFY(rig.host.abortError);
        QCOMPARE(int(rig.host.abortError->kind()), kind);
        // The user must never be asked to install an archive that failed a check.
        QVERIFY(!rig.host.calls.contains(u"ready"_s));
        QCOMPARE(rig.install.installedVersion(), u"1"_s);
        QCOMPARE(rig.install.fileContents(u"bin/kestrelune"_s), oldProgram);
        QCOMPARE(rig.install.leftovers(), QStringList());
        QVERIFY(!updater->stagedUpdate());
        QVERIFY(rig.relaunched.isEmpty());
        // An aborted cycle must not block the next one.
        QVERIFY(updater->canCheckForUpdates());
    }

    void ignoresReleasesThatAreNotNewer_data()
    {
        QTest::addColumn<QStringList>("versions");
        QTest::newRow("older") << QStringList { u"0.9"_s };
        QTest::newRow("the same") << QStringList { u"1"_s };
        // Missing parts count as zero, so 1.0.0 equals the installed 1 and is no update.
        QTest::newRow("the same, written longer") << QStringList { u"1.0.0"_s };
        QTest::newRow("several, none newer") << QStringList { u"0.5"_s, u"1"_s, u"0.10"_s };
    }

    void ignoresReleasesThatAreNotNewer()
    {
        QFETCH(QStringList, versions);
        UpdateRig rig;
        QList<FeedEntry> entries;
        for (const QString &version : versions) {
            // The signature is filler and the address has no route. Neither matters as long as
            // nothing is downloaded, which the count below confirms.
            entries.append({ version, version, rig.service.url(u"/old.tar.gz"_s), QByteArray(64, 'x'), 10 });
        }
        rig.publish(entries);
        auto updater = rig.makeUpdater();

        QVERIFY(rig.runCheck(*updater));

        // Skips "permission" and "userCheck", the two calls that open the list in each first
        // check.
        QCOMPARE(rig.host.calls.mid(2), QStringList({ u"didNotFind"_s, u"notFound"_s, u"finished:user"_s }));
        QCOMPARE(rig.downloads(), 0);
        QCOMPARE(rig.install.installedVersion(), u"1"_s);
    }

    void offersTheNewestOfSeveralReleases()
    {
        UpdateRig rig;
        // Dismissing the offer ends the cycle before a download, so the filler signatures are
        // never put to use.
        rig.host.foundChoice = UpdateChoice::dismiss;
        const QUrl url = rig.service.url(u"/u.tar.gz"_s);
        // The newest stands in the middle, so taking the first or the last entry would fail. So
        // would comparing as text, which puts 1.9 above 1.10; number by number, 10 is above 9.
        rig.publish({ { u"1.9"_s, u"1.9"_s, url, QByteArray(64, 'x'), 10 },
            { u"1.10"_s, u"1.10"_s, url, QByteArray(64, 'x'), 10 },
            { u"1.2"_s, u"1.2"_s, url, QByteArray(64, 'x'), 10 } });
        auto updater = rig.makeUpdater();

        QVERIFY(rig.runCheck(*updater));

        QCOMPARE(rig.host.offered->version, u"1.10"_s);
        QCOMPARE(rig.downloads(), 0);
    }

    void announcesAnInformationOnlyReleaseWithoutDownloading()
    {
        UpdateRig rig;
        // The entry has no address, signature or length, only the mark that it is for information.
        // The host still answers install, and the cycle has to end without a download all the
        // same.
        rig.publish({ { u"2"_s, u"2.0"_s, {}, {}, std::nullopt, true } });
        auto updater = rig.makeUpdater();

        QVERIFY(rig.runCheck(*updater));

        QVERIFY(rig.host.offered->informationOnly);
        QCOMPARE(rig.host.calls.mid(2), QStringList({ u"didFind"_s, u"found"_s, u"dismissed"_s, u"finished:user"_s }));
        QCOMPARE(rig.downloads(), 0);
    }

    void leavesASystemWideInstallToThePackageManager()
    {
        UpdateRig rig;
        // A process with enough rights can write in spite of the permissions, and the case cannot
        // be set up then.
        if (!rig.install.makeReadOnly()) {
            QSKIP("This file system lets the process write to any folder");
        }
        // The release is newer and properly signed, so only the read-only folder can be what keeps
        // it from being installed.
        rig.publishArchive(u"2"_s, makeUpdateArchive({ u"2"_s, "#!/bin/sh\n" }), rig.key);
        auto updater = rig.makeUpdater();

        QVERIFY(rig.runCheck(*updater));

        QVERIFY(rig.host.offered->requiresPackageManager);
        QCOMPARE(rig.host.calls.mid(2), QStringList({ u"didFind"_s, u"found"_s, u"dismissed"_s, u"finished:user"_s }));
        QCOMPARE(rig.downloads(), 0);
        QCOMPARE(rig.install.installedVersion(), u"1"_s);
    }

    void aDismissedReadyUpdateInstallsThroughTheHandlerAndIsNotOfferedAgain()
    {
        UpdateRig rig;
        // The offer is accepted and only the final question is dismissed, so the update is
        // downloaded and checked but not yet installed.
        rig.host.readyChoice = UpdateChoice::dismiss;
        rig.publishArchive(u"2"_s, makeUpdateArchive({ u"2"_s, "#!/bin/sh\necho two\n" }), rig.key);
        auto updater = rig.makeUpdater();

        QVERIFY(rig.runCheck(*updater));
        QCOMPARE(rig.host.calls.mid(rig.host.calls.size() - 3),
            QStringList({ u"ready"_s, u"installOnQuit"_s, u"finished:user"_s }));
        QVERIFY(updater->stagedUpdate());
        QCOMPARE(rig.install.installedVersion(), u"1"_s);

        // The feed still lists 2 and the disk still holds 1, yet the staged update must not be
        // offered a second time.
        QVERIFY(rig.runCheck(*updater));
        QCOMPARE(rig.host.calls.mid(rig.host.calls.size() - 3),
            QStringList({ u"didNotFind"_s, u"notFound"_s, u"finished:user"_s }));

        // The handler has to finish the install before it returns, since the checks below do not
        // wait. It also asks for the relaunch, which the rig records.
        rig.host.immediateInstall();
        QCOMPARE(rig.install.installedVersion(), u"2"_s);
        QCOMPARE(rig.relaunched, QStringList { rig.install.prefix() + u"/bin/kestrelune"_s });
        QCOMPARE(rig.install.leftovers(), QStringList());
    }

    void startRemovesWhatAnEarlierRunLeftUnpacked()
    {
        UpdateRig rig;
        // Shaped like an unpacking folder with subfolders, so the clean-up has to remove a whole
        // tree and not just an empty folder.
        const QString leftover = rig.install.prefix() + u"/share/kestrelune/update-AbC123/files/bin"_s;
        QVERIFY(QDir().mkpath(leftover));
        // Shows that leftovers() recognises the folder; otherwise the empty list below would prove
        // nothing.
        QCOMPARE(rig.install.leftovers().size(), 1);

        auto updater = rig.makeUpdater();

        QCOMPARE(rig.install.leftovers(), QStringList());
        QCOMPARE(rig.install.installedVersion(), u"1"_s);
    }

    void aFeedThatCannotBeLoadedAbortsTheCycle()
    {
        UpdateRig rig;
        rig.service.route("GET", u"/appcast.xml"_s).respond(HttpResponse::of(500));
        auto updater = rig.makeUpdater();

        QVERIFY(rig.runCheck(*updater));

        QCOMPARE(int(rig.host.abortError->kind()), int(UpdateError::Kind::feedUnavailable));
        QVERIFY(updater->canCheckForUpdates());
    }

    // Feed and archive are bounded as they arrive, the archive written to disk as it goes: a download
    // without end is abandoned at its limit, never held, and the window stays responsive meanwhile.
    void boundsAFloodingDownloadAsItArrives_data()
    {
        QTest::addColumn<QString>("download");
        QTest::addColumn<int>("kind");
        // The bytes the updater may read before it gives up. In the archive row the same number is
        // also the length that the feed lists.
        QTest::addColumn<qint64>("limit");
        // A feed is read up to 4 MB, an archive up to the length its feed lists.
        QTest::newRow("feed") << u"feed"_s << int(UpdateError::Kind::feedUnavailable) << 4LL * 1024 * 1024;
        QTest::newRow("archive past its listed length")
            << u"archive"_s << int(UpdateError::Kind::downloadFailed) << 1024LL * 1024;
    }

    void boundsAFloodingDownloadAsItArrives()
    {
        QFETCH(QString, download);
        QFETCH(int, kind);
        QFETCH(qint64, limit);
        UpdateRig rig;
        // The first feed is whole and lists no releases, so the warm-up check ends without an
        // offer. Closing its connection keeps it out of the later count of open connections.
        const HttpServiceThread service([](FakeHttpService &fake) {
            fake.route("GET", u"/appcast.xml"_s)
                .respond(
                    HttpResponse::of(200, appcastFeed({}), "application/rss+xml").withHeader("Connection", "close"));
        });
        rig.configuration.feedURL = service.url(u"/appcast.xml"_s);
        auto updater = rig.makeUpdater();
        // The first check starts the network layer's threads; that cost is not the download's.
        QVERIFY(rig.runCheck(*updater));
        const QUrl archiveURL = service.url(u"/update.tar.gz"_s);
        const FloodingAnswer flood('1');
        // In the feed row the feed itself never ends, and the early return leaves the archive
        // without a route. In the archive row the feed is complete and sends the updater on to an
        // endless archive.
        service.run([&download, &archiveURL, &flood, limit](FakeHttpService &fake) {
            if (download == u"feed"_s) {
                fake.route("GET", u"/appcast.xml"_s).respond(flood.response());
                return;
            }
            fake.route("GET", u"/update.tar.gz"_s).respond(flood.response());
            // The filler signature is not reached: the download has to fail at its listed length
            // first, hence downloadFailed and not invalidSignature.
            fake.route("GET", u"/appcast.xml"_s)
                .respond(
                    HttpResponse::of(200, appcastFeed({ { u"2"_s, u"1.2"_s, archiveURL, QByteArray(64, 'x'), limit } }),
                        "application/rss+xml")
                        .withHeader("Connection", "close"));
        });

        // Created after the warm-up check, so that its stalls and memory do not count here.
        MainThreadWatch watch;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(rig.runCheck(*updater));
        const auto elapsed = std::chrono::milliseconds(clock.elapsed());

        QVERIFY(rig.host.abortError);
        QCOMPARE(int(rig.host.abortError->kind()), kind);
        // Once the updater has hung up the fake sends no more.
        QTRY_COMPARE_WITH_TIMEOUT(service.openConnectionCount(), 0, FloodingAnswer::hangUpPatienceMs);
        const qint64 growth = watch.residentGrowth();
        qInfo("abandoned after %lld KB in %lld ms, main thread stalled at most %lld ms, resident size grew %lld KB",
            static_cast<long long>(flood.bytesSent() / 1024), static_cast<long long>(elapsed.count()),
            static_cast<long long>(watch.longestStall().count()), static_cast<long long>(growth / 1024));
        // The download's limit came, and what the connection holds beyond it, never the rest.
        QVERIFY(flood.bytesSent() < limit + FloodingAnswer::inFlight());
        QVERIFY(watch.longestStall() <= 100ms);
        QVERIFY(growth < 20LL * 1024 * 1024);
        QCOMPARE(rig.install.installedVersion(), u"1"_s);
        // What had already been written to disk has to be gone as well.
        QCOMPARE(rig.install.leftovers(), QStringList());
    }

    void startRefusesAnIncompleteOrInsecureSetUp_data()
    {
        QTest::addColumn<QUrl>("feed");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("kind");
        // A valid key for the rows whose fault lies in the feed address, so that they cannot be
        // refused because of the key.
        const QByteArray key = UpdateSigningKey().publicKeyBase64();
        QTest::newRow("no key") << QUrl(u"https://cdn.kestrelune.app/appcast.xml"_s) << QByteArray()
                                << int(UpdateError::Kind::notConfigured);
        // Four Base64 characters carry just three bytes.
        QTest::newRow("key too short") << QUrl(u"https://cdn.kestrelune.app/appcast.xml"_s) << QByteArray("AAAA")
                                       << int(UpdateError::Kind::invalidPublicKey);
        QTest::newRow("no feed") << QUrl() << key << int(UpdateError::Kind::notConfigured);
        QTest::newRow("plain HTTP to another host")
            << QUrl(u"http://cdn.kestrelune.app/appcast.xml"_s) << key << int(UpdateError::Kind::insecureAddress);
    }

    void startRefusesAnIncompleteOrInsecureSetUp()
    {
        QFETCH(QUrl, feed);
        QFETCH(QByteArray, key);
        QFETCH(int, kind);
        RecordingHost host;
        UpdaterConfiguration configuration;
        configuration.feedURL = feed;
        configuration.publicKey = key;
        configuration.currentVersion = u"1"_s;
        Updater updater(configuration, host, host);
        try {
            updater.start();
            // QFAIL leaves the test function, so the checks after the catch block are reached only
            // when start() has thrown an UpdateError.
            QFAIL("started");
        } catch (const UpdateError &error) {
            QCOMPARE(int(error.kind()), kind);
        }
        // A refused start must leave the updater as if it had not been called: not started, and
        // unwilling to check.
        QVERIFY(!updater.hasStarted());
        QVERIFY(!updater.canCheckForUpdates());
    }
};

KESTRELUNE_TEST_CLASS(UpdaterTest)
#include "UpdaterTest.moc"
