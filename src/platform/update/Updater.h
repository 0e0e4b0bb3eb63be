#pragma once

#include "platform/update/AppcastItem.h"
#include "platform/update/UpdateInstaller.h"
#include "platform/update/UpdateUserDriver.h"
#include "platform/update/UpdaterDelegate.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QNetworkReply;

namespace kestrelune {

class UpdateSignatureVerifier;

struct UpdaterConfiguration {
    QUrl feedURL;
    // The Ed25519 public key of the release signatures, in base64.
    QByteArray publicKey;
    // The running build, compared with the feed's versions.
    QString currentVersion;
    // Where the application is installed; nothing when it does not run from an install.
    std::optional<QString> installPrefix;
    std::chrono::milliseconds automaticCheckInterval = std::chrono::hours(24);
    // Starts the freshly installed program; the host first lets go of what the new process must take
    // over (the single-instance socket) and then quits.
    std::function<void(const QString &program)> relaunch;
};

// The application's updater: reads the feed, offers the newest release through the user driver,
// downloads its archive over HTTPS, checks its Ed25519 signature before anything is unpacked, unpacks
// it beside the installed files and, on request or when the application quits, moves it into place.
// Never installs a version that is not newer than the running one. A prefix this process cannot
// write to (a system-wide install) only gets the release announced, for the package manager.
// Main thread; the driver and delegate must outlive the updater.
class Updater : public QObject {
    Q_OBJECT

public:
    Updater(UpdaterConfiguration configuration, UpdateUserDriver &driver, UpdaterDelegate &delegate,
        QObject *parent = nullptr);
    ~Updater() override;

    // Checks the set-up and begins the automatic checks (the first one at once). Throws UpdateError
    // when the build has no feed or signing key, or names an insecure feed. Idempotent.
    void start();
    [[nodiscard]] bool hasStarted() const { return m_started; }

    // True while started and no cycle runs.
    [[nodiscard]] bool canCheckForUpdates() const { return m_canCheck; }
    // Ignored unless `canCheckForUpdates`.
    void checkForUpdates();
    void checkForUpdatesInBackground();

    // The downloaded update waiting to be installed.
    [[nodiscard]] const std::optional<StagedUpdate> &stagedUpdate() const { return m_staged; }

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    struct Cycle {
        UpdateCheck check;
        quint64 id;
        std::optional<AppcastItem> item;
        QPointer<QNetworkReply> download;
        bool downloadCancelled = false;
    };

    void beginCycle(UpdateCheck check);
    QCoro::Task<void> checkFeed(quint64 id);
    QCoro::Task<void> download(quint64 id);
    void foundUpdateAnswered(quint64 id, UpdateChoice choice);
    void readyToInstallAnswered(quint64 id, UpdateChoice choice);
    // Installs the staged update; true on success. A failure is reported as an aborted cycle.
    bool installStaged(bool relaunch);
    void installAtQuit();
    [[nodiscard]] bool isCurrent(quint64 id) const;
    void finishCycle(quint64 id, const std::optional<UpdateError> &error);
    void abortCycle(quint64 id, const UpdateError &error);
    void setCanCheck(bool canCheck);
    [[nodiscard]] UpdateChoiceReply replyFor(quint64 id, void (Updater::*handler)(quint64, UpdateChoice));
    // Writes the body to `destination` as it arrives; throws `UpdateError` (downloadFailed) for a
    // failed exchange, a body past `limit` or a write that failed.
    QCoro::Task<void> fetch(QUrl url, qint64 limit, bool reportProgress, QIODevice &destination);

    UpdaterConfiguration m_configuration;
    UpdateUserDriver &m_driver;
    UpdaterDelegate &m_delegate;
    QNetworkAccessManager m_network;
    std::unique_ptr<UpdateSignatureVerifier> m_verifier;
    QTimer m_automaticChecks;
    bool m_started = false;
    bool m_canCheck = false;
    quint64 m_nextCycleId = 0;
    std::optional<Cycle> m_cycle;
    std::optional<StagedUpdate> m_staged;
};

} // namespace kestrelune
