/*
 * Takes an update from the feed to replaced application files through coroutines and driver
 * replies. start checks the configuration and opens checking; a cycle then runs from beginCycle
 * through checkFeed, the answer to a found release, download and the answer to the staged one.
 * m_canCheck keeps cycles from overlapping, and each has an id that late replies and resumed
 * coroutines compare before they go on. The staged update lives in m_staged, outside the cycle, so
 * it can wait for the application to quit. finishCycle and abortCycle end a cycle and reopen
 * checking.
 */
#include "platform/update/Updater.h"

#include "platform/network/BoundedReplyBody.h"
#include "platform/update/UpdateError.h"
#include "platform/update/UpdateSignatureVerifier.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QDir>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

constexpr qint64 feedLimit = 4LL * 1024 * 1024;
// Applies only when the feed item names no length; otherwise that length is the cap.
constexpr qint64 archiveLimit = 1024LL * 1024 * 1024;

// HTTPS, or plain HTTP to this machine (a local test service).
bool isSecure(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == u"https"_s) {
        return true;
    }
    return url.scheme() == u"http"_s && (url.host() == u"localhost"_s || QHostAddress(url.host()).isLoopback());
}

} // namespace

QString updateCheckText(UpdateCheck check)
{
    return check == UpdateCheck::userInitiated ? u"user"_s : u"background"_s;
}

Updater::Updater(
    UpdaterConfiguration configuration, UpdateUserDriver &driver, UpdaterDelegate &delegate, QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_driver(driver)
    , m_delegate(delegate)
{
    m_automaticChecks.setInterval(m_configuration.automaticCheckInterval);
    connect(&m_automaticChecks, &QTimer::timeout, this, &Updater::checkForUpdatesInBackground);
    if (QCoreApplication *application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &Updater::installAtQuit);
    }
}

Updater::~Updater() = default;

// m_started is set only after everything that can throw, so a failed start may be tried again,
// while a call after a successful one does nothing.
void Updater::start()
{
    if (m_started) {
        return;
    }
    if (m_configuration.feedURL.isEmpty()) {
        throw UpdateError(UpdateError::Kind::notConfigured, u"no feed"_s);
    }
    if (!isSecure(m_configuration.feedURL)) {
        throw UpdateError(UpdateError::Kind::insecureAddress);
    }
    m_verifier = std::make_unique<UpdateSignatureVerifier>(m_configuration.publicKey);
    // An update staged by this process matches the leftovers' name pattern too and would be
    // deleted with them, hence the test of m_staged.
    if (m_configuration.installPrefix && !m_staged && updateinstaller::isWritable(*m_configuration.installPrefix)) {
        updateinstaller::discardLeftovers(*m_configuration.installPrefix);
    }
    m_started = true;
    setCanCheck(true);
    // The answer may come after the updater is gone, or more than once: the QPointer covers the
    // first, the running timer the second. The first check is queued so that it starts from the
    // event loop and not inside the driver's reply.
    m_driver.showUpdatePermissionRequest([self = QPointer(this)](UpdatePermissionResponse response) {
        if (!self || !response.automaticUpdateChecks || self->m_automaticChecks.isActive()) {
            return;
        }
        self->m_automaticChecks.start();
        QTimer::singleShot(0, self, &Updater::checkForUpdatesInBackground);
    });
}

void Updater::checkForUpdates()
{
    beginCycle(UpdateCheck::userInitiated);
}

void Updater::checkForUpdatesInBackground()
{
    beginCycle(UpdateCheck::background);
}

void Updater::beginCycle(UpdateCheck check)
{
    // A request during a running cycle is dropped, not queued; this holds for the timer's checks
    // as well.
    if (!m_canCheck) {
        return;
    }
    // Every cycle gets a fresh id, so a callback left over from cycle 4 finds that it is not
    // current once cycle 5 runs.
    const quint64 id = ++m_nextCycleId;
    m_cycle = Cycle { check, id, std::nullopt, nullptr };
    setCanCheck(false);
    if (check == UpdateCheck::userInitiated) {
        m_driver.showUserInitiatedUpdateCheck([self = QPointer(this), id] {
            // Cancelling works until a release is found; from then on the reply to that release
            // decides. The feed request itself runs on, and checkFeed drops its result when it
            // sees the stale id.
            if (self && self->isCurrent(id) && !self->m_cycle->item) {
                self->finishCycle(id, std::nullopt);
            }
        });
    }
    // A QCoro task starts at once and keeps running after its handle is dropped.
    [[maybe_unused]] const auto running = checkFeed(id);
}

QCoro::Task<void> Updater::checkFeed(quint64 id)
{
    // While a co_await is pending the updater can go away or the cycle can end, so after each one
    // self is tested first and isCurrent second, before members are used.
    const QPointer self(this);
    QBuffer feed;
    feed.open(QIODevice::WriteOnly);
    try {
        co_await fetch(m_configuration.feedURL, feedLimit, false, feed);
    } catch (const UpdateError &error) {
        if (self && isCurrent(id)) {
            // Whatever made the fetch fail, an oversized feed included, becomes feedUnavailable;
            // only the detail is carried over.
            abortCycle(id, UpdateError(UpdateError::Kind::feedUnavailable, error.detail()));
        }
        co_return;
    }
    if (!self || !isCurrent(id)) {
        co_return;
    }
    std::optional<AppcastItem> found;
    try {
        // A staged update raises the bar, so a later check never offers the same release again.
        const QString baseline = m_staged && compareVersions(m_staged->version, m_configuration.currentVersion) > 0
            ? m_staged->version
            : m_configuration.currentVersion;
        // With 1.4 running and 1.5 staged, the baseline is 1.5: a feed that ends at 1.5 yields
        // nothing, one that lists 1.6 yields 1.6.
        found = newestUpdate(parseAppcast(feed.data()), baseline);
    } catch (const UpdateError &error) {
        abortCycle(id, error);
        co_return;
    }
    if (!found) {
        m_delegate.updaterDidNotFindUpdate();
        // The delegate runs host code, which may have ended the cycle in the meantime. The cycle
        // then stays open until the driver acknowledges, and new checks are refused until it does.
        if (isCurrent(id)) {
            m_driver.showUpdateNotFound(UpdateError(UpdateError::Kind::noUpdate), [self, id] {
                if (self) {
                    self->finishCycle(id, std::nullopt);
                }
            });
        }
        co_return;
    }
    // Without a known, writable prefix this process cannot replace the files. The mark makes
    // foundUpdateAnswered end the cycle instead of downloading.
    if (!found->informationOnly
        && (!m_configuration.installPrefix || !updateinstaller::isWritable(*m_configuration.installPrefix))) {
        found->requiresPackageManager = true;
    }
    // Stored before the driver is asked, because the reply may come at once and its handler reads
    // the item from the cycle.
    m_cycle->item = found;
    m_delegate.updaterDidFindValidUpdate(*found);
    if (isCurrent(id)) {
        m_driver.showUpdateFound(*found, replyFor(id, &Updater::foundUpdateAnswered));
    }
}

void Updater::foundUpdateAnswered(quint64 id, UpdateChoice choice)
{
    // This refers into the cycle, which finishCycle destroys, so it must not be read after that
    // call.
    const AppcastItem &item = *m_cycle->item;
    if (choice == UpdateChoice::dismiss || item.informationOnly || item.requiresPackageManager) {
        m_driver.dismissUpdateInstallation();
        finishCycle(id, std::nullopt);
        return;
    }
    [[maybe_unused]] const auto running = download(id);
}

QCoro::Task<void> Updater::download(quint64 id)
{
    const QPointer self(this);
    // A copy, since the cycle may end while this coroutine is suspended.
    const AppcastItem item = *m_cycle->item;
    m_delegate.updaterWillDownloadUpdate(item);
    if (!isCurrent(id)) {
        co_return;
    }
    m_driver.showDownloadInitiated([self, id] {
        // fetch puts the reply into the cycle. Aborting it makes fetch throw, and the flag tells
        // the catch block below that the user wanted this, so it is not reported as an error.
        if (self && self->isCurrent(id) && self->m_cycle->download) {
            self->m_cycle->downloadCancelled = true;
            self->m_cycle->download->abort();
        }
    });
    // Written to disk as it arrives: an archive never has to fit in memory.
    QTemporaryFile archive(QDir::tempPath() + u"/kestrelune-update-XXXXXX.tar.gz"_s);
    try {
        if (!isSecure(item.downloadURL)) {
            throw UpdateError(UpdateError::Kind::insecureAddress);
        }
        // The file is deleted together with this object, whichever way the coroutine ends.
        if (!archive.open()) {
            throw UpdateError(UpdateError::Kind::downloadFailed, archive.errorString());
        }
        // The listed length is also the cap: with 1000 bytes listed, 1200 fail inside fetch and
        // 900 fail at the size check below.
        co_await fetch(item.downloadURL, item.length.value_or(archiveLimit), true, archive);
        if (!self || !isCurrent(id)) {
            co_return;
        }
        // Bytes still in the write buffer must reach the file before the verifier maps it and tar
        // opens it by name.
        if (!archive.flush()) {
            throw UpdateError(UpdateError::Kind::downloadFailed, archive.errorString());
        }
        if (item.length && archive.size() != *item.length) {
            throw UpdateError(UpdateError::Kind::downloadFailed, u"unexpected size"_s);
        }
    } catch (const UpdateError &error) {
        if (!self || !isCurrent(id)) {
            co_return;
        }
        if (m_cycle->downloadCancelled) {
            m_delegate.updaterUserDidCancelDownload();
            m_driver.dismissUpdateInstallation();
            finishCycle(id, std::nullopt);
            co_return;
        }
        m_delegate.updaterFailedToDownloadUpdate(item, error);
        abortCycle(id, error);
        co_return;
    }
    // Nothing of an archive is unpacked before its signature holds.
    if (!m_verifier->verify(archive, item.signature)) {
        abortCycle(id, UpdateError(UpdateError::Kind::invalidSignature));
        co_return;
    }
    m_delegate.updaterDidDownloadUpdate(item);
    if (!isCurrent(id)) {
        co_return;
    }
    m_driver.showDownloadDidStartExtractingUpdate();
    StagedUpdate staged;
    try {
        staged = co_await updateinstaller::stage(
            archive.fileName(), *m_configuration.installPrefix, item.version, m_configuration.currentVersion);
    } catch (const UpdateError &error) {
        if (self && isCurrent(id)) {
            abortCycle(id, error);
        }
        co_return;
    }
    // stage has handed over its folder, so with no cycle left to use it, it has to be removed
    // here.
    if (!self || !isCurrent(id)) {
        updateinstaller::discard(staged);
        co_return;
    }
    m_driver.showExtractionReceivedProgress(1.0);
    // An earlier staged update is dropped only now that its successor is complete; had a step
    // above failed, it would still be there to install.
    if (m_staged) {
        updateinstaller::discard(*m_staged);
    }
    m_staged = staged;
    m_driver.showReadyToInstallAndRelaunch(replyFor(id, &Updater::readyToInstallAnswered));
}

void Updater::readyToInstallAnswered(quint64 id, UpdateChoice choice)
{
    if (choice == UpdateChoice::install) {
        // When the install itself fails, installStaged has already ended the cycle through
        // abortCycle, so only success finishes it here.
        if (installStaged(true)) {
            finishCycle(id, std::nullopt);
        }
        return;
    }
    const QPointer self(this);
    // m_staged stays set, so quitting installs it unless the delegate calls this handler sooner.
    // The item is handed over before finishCycle clears the cycle.
    m_delegate.updaterWillInstallUpdateOnQuit(*m_cycle->item, [self] {
        if (self) {
            self->installStaged(true);
        }
    });
    finishCycle(id, std::nullopt);
}

bool Updater::installStaged(bool relaunch)
{
    if (!m_staged) {
        return false;
    }
    // Emptied before the install, so that a quit set off by the relaunch finds nothing left to
    // install a second time.
    const StagedUpdate staged = *std::exchange(m_staged, std::nullopt);
    try {
        updateinstaller::install(staged);
    } catch (const UpdateError &error) {
        // A failed install leaves its staging folder behind. With m_staged already empty, the
        // release has to be downloaded again.
        updateinstaller::discard(staged);
        // Installs at quit or through the delegate's handler can happen with no cycle running; the
        // error is then reported directly.
        if (m_cycle) {
            abortCycle(m_cycle->id, error);
        } else {
            m_driver.showUpdaterError(error, [] {});
            m_delegate.updaterDidAbort(error);
        }
        return false;
    }
    // The running build is replaced: from now on nothing at or below it is an update.
    m_configuration.currentVersion = staged.version;
    if (relaunch && m_configuration.relaunch) {
        m_configuration.relaunch(updateinstaller::programPath(staged.prefix));
    }
    return true;
}

// The install runs synchronously, so it completes within aboutToQuit and needs no event loop. It
// does not relaunch, because the application is quitting.
void Updater::installAtQuit()
{
    if (m_staged) {
        m_driver.showInstallingUpdate(true);
        installStaged(false);
    }
}

bool Updater::isCurrent(quint64 id) const
{
    return m_cycle && m_cycle->id == id;
}

void Updater::finishCycle(quint64 id, const std::optional<UpdateError> &error)
{
    if (!isCurrent(id)) {
        return;
    }
    // Copied out because reset destroys the cycle. Checking is reopened before the delegate hears
    // of it, so the delegate can start a new check from its callback.
    const UpdateCheck check = m_cycle->check;
    m_cycle.reset();
    setCanCheck(true);
    m_delegate.updaterDidFinishUpdateCycle(check, error);
}

// Ends a cycle with an error shown to the user. The acknowledgement is empty because the cycle is
// already over when the driver shows the error.
void Updater::abortCycle(quint64 id, const UpdateError &error)
{
    if (!isCurrent(id)) {
        return;
    }
    m_cycle.reset();
    setCanCheck(true);
    m_driver.showUpdaterError(error, [] {});
    m_delegate.updaterDidAbort(error);
}

void Updater::setCanCheck(bool canCheck)
{
    if (m_canCheck != canCheck) {
        m_canCheck = canCheck;
        Q_EMIT canCheckForUpdatesChanged(canCheck);
    }
}

UpdateChoiceReply Updater::replyFor(quint64 id, void (Updater::*handler)(quint64, UpdateChoice))
{
    // A std::function can be copied, so the flag is shared by the copies, and the first answer
    // through one of them uses up the others. An answer for an ended cycle is ignored.
    auto answered = std::make_shared<bool>(false);
    return [self = QPointer(this), id, handler, answered](UpdateChoice choice) {
        if (*answered) {
            return;
        }
        *answered = true;
        if (self && self->isCurrent(id)) {
            (self.data()->*handler)(id, choice);
        }
    };
}

QCoro::Task<void> Updater::fetch(QUrl url, qint64 limit, bool reportProgress, QIODevice &destination)
{
    QNetworkRequest request(url);
    // Redirects are followed, but not from HTTPS down to plain HTTP, which would undo what
    // isSecure checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(60000);
    // The manager owns the reply until it finishes: should the updater go first, the manager takes
    // the reply with it and this task is never resumed.
    const QPointer<QNetworkReply> pending = m_network.get(request);
    // Only the archive's reply is stored, for the driver's cancellation to abort.
    if (reportProgress && m_cycle) {
        m_cycle->download = pending;
    }
    const QPointer self(this);
    QNetworkReply *raw = pending.data();
    // The destination lives in the awaiting frame, which outlasts the reply: the manager takes an
    // unfinished reply with it before that frame could go.
    BoundedReplyBody body(
        raw, limit, [&destination](const QByteArray &piece) { return destination.write(piece) == piece.size(); });
    // The amounts passed on are running totals, not increments: 300 bytes and then 500 more are
    // reported as 300 and 800. The expected length is announced only by a signal with nothing
    // received yet and a known total.
    connect(raw, &QNetworkReply::downloadProgress, raw, [self, reportProgress](qint64 received, qint64 total) {
        if (self && reportProgress && received == 0 && total > 0) {
            self->m_driver.showDownloadDidReceiveExpectedContentLength(total);
        } else if (self && reportProgress && received > 0) {
            self->m_driver.showDownloadDidReceiveData(received);
        }
    });
    co_await qCoro(raw).waitForFinished();
    if (!pending) {
        throw UpdateError(UpdateError::Kind::downloadFailed, u"cancelled"_s);
    }
    const OwnedReply reply(pending.data());
    body.finish();
    // The limit and the sink are asked before the network error, so that the more exact reason is
    // the one reported.
    if (body.exceededLimit()) {
        throw UpdateError(UpdateError::Kind::downloadFailed, u"larger than expected"_s);
    }
    if (body.sinkFailed()) {
        throw UpdateError(UpdateError::Kind::downloadFailed, destination.errorString());
    }
    if (reply->error() != QNetworkReply::NoError) {
        // The status is 0 when no HTTP response came, so a missing page gives "HTTP 404" and a
        // refused connection "network error 1". Qt's own error text can contain the address, which
        // descriptions must not carry.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        throw UpdateError(UpdateError::Kind::downloadFailed,
            status != 0 ? u"HTTP %1"_s.arg(status) : u"network error %1"_s.arg(static_cast<int>(reply->error())));
    }
}

} // namespace kestrelune
